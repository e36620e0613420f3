/*
 * Splits conditions at AND and builds them back. conjuncts_of walks the tree with an explicit
 * stack; conjunct_parts reuses that walk for changing parts in place, and take_conjuncts repeats
 * it to move the parts out. conjunction rebuilds an AND from a list, and the last helpers make or
 * recognise the tests 'L' IN labels(v) and labels(v) IS NOT NULL.
 */
#include "velmora/query/conjuncts.h"

#include <utility>

#include "absl/container/inlined_vector.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

// An AND missing either side counts as a plain part, so the walks never follow a null child.
const E::Binary* as_and(const E& e) {
  const auto* b = std::get_if<E::Binary>(&e.data);
  return b && b->op == BinaryOp::And && b->left && b->right ? b : nullptr;
}

}  // namespace

Conjuncts conjuncts_of(const E& condition) {
  Conjuncts out;
  absl::InlinedVector<const E*, 8> work{&condition};  // right parts wait below left ones
  while (!work.empty()) {
    const E* e = work.back();
    work.pop_back();
    if (const E::Binary* b = as_and(*e)) {
      // The right side goes on first so the left one is popped first: for (a AND b) AND c the
      // parts come out a, b, c.
      work.push_back(b->right.get());
      work.push_back(b->left.get());
    } else {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<E*> conjunct_parts(E& condition) {
  std::vector<E*> out;
  for (const E* part : conjuncts_of(condition)) out.push_back(const_cast<E*>(part));  // parts of a non-const tree
  return out;
}

std::vector<E> take_conjuncts(E condition) {
  std::vector<E> out;
  // Each part moves once; the ANDs above them go with `condition`.
  std::vector<E*> work{&condition};
  while (!work.empty()) {
    E* e = work.back();
    work.pop_back();
    if (as_and(*e)) {
      auto& b = std::get<E::Binary>(e->data);
      work.push_back(b.right.get());
      work.push_back(b.left.get());
    } else {
      out.push_back(std::move(*e));
    }
  }
  return out;
}

E conjunction(std::vector<E> parts) {
  // Pairwise rounds keep the tree's height logarithmic in the number of parts.
  while (parts.size() > 1) {
    std::vector<E> next;
    next.reserve((parts.size() + 1) / 2);
    // With five parts, round one gives (p0 AND p1), (p2 AND p3), p4; round two gives ((p0 AND p1)
    // AND (p2 AND p3)), p4; round three joins those two, keeping left-to-right order.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
      next.push_back(E::binary(std::move(parts[i]), BinaryOp::And, std::move(parts[i + 1])));
    }
    if (parts.size() % 2) next.push_back(std::move(parts.back()));
    parts = std::move(next);
  }
  return std::move(parts.front());
}

std::optional<PatternLabel> pattern_label(const E& e) {
  const auto* b = std::get_if<E::Binary>(&e.data);
  // Only a string literal IN labels(v) is recognised; the operands reversed, or a literal of
  // another kind, give nullopt.
  if (!b || b->op != BinaryOp::In || !b->left || !b->right) return std::nullopt;
  const auto* literal = std::get_if<E::Literal>(&b->left->data);
  const auto* labels = std::get_if<E::Labels>(&b->right->data);
  if (!literal || !labels || !literal->value.is(common::Value::Kind::String)) return std::nullopt;
  return PatternLabel{labels->variable, std::string(literal->value.as_string())};
}

E label_test(const std::string& variable, const std::string& label) {
  return E::binary(E::literal(common::Value::string(label)), BinaryOp::In, E(E::Labels{variable}));
}

E node_test(const std::string& variable) { return E::unary(UnaryOp::IsNotNull, E(E::Labels{variable})); }

}  // namespace velmora::query
