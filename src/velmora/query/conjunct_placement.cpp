#include "velmora/query/conjunct_placement.h"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velmora/query/conjuncts.h"
#include "velmora/query/logical_plan_names.h"
#include "velmora/query/logical_plan_parts.h"
#include "velmora/query/logical_plan_variables.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;
using Kind = LogicalOperator::Kind;

struct Conjunct {
  E expression;
  NameSet names;
};

Conjunct conjunct(E e) {
  Conjunct c{std::move(e), {}};
  collect_variables(c.expression, c.names);
  return c;
}

bool names_any(const Conjunct& c, const NameSet& names) {
  for (const auto& name : c.names) {
    if (names.contains(name)) return true;
  }
  return false;
}

// Whether the part names something `only` binds and `other` does not.
bool names_only_in(const Conjunct& c, const NameSet& only, const NameSet& other) {
  for (const auto& name : c.names) {
    if (only.contains(name) && !other.contains(name)) return true;
  }
  return false;
}

// Whether every name of the part reaches the rows above the projection as
// the same column: the last item of that name passes the variable on.
bool passes_projection(const Conjunct& c, const ProjectOp& p) {
  for (const auto& name : c.names) {
    const Projection* last = nullptr;
    for (const auto& item : p.projections) {
      if ((item.alias ? *item.alias : default_column_name(item.expression)) == name) last = &item;
    }
    const auto* v = last ? std::get_if<E::Variable>(&last->expression.data) : nullptr;
    if (!v || v->name != name) return false;
  }
  return true;
}

constexpr int kStays = -1;

// Where the parts arriving at one operator go: the index of the child (in
// for_each_part order) each part sinks into, or kStays.
class Router {
 public:
  explicit Router(const LogicalOperator& op) : op_(op) {}

  int route(const Conjunct& c) {
    switch (op_.kind()) {
      case Kind::Expand: {
        const auto& e = std::get<ExpandOp>(op_.data);
        const bool binds = c.names.contains(e.to_variable) || (e.edge_variable && c.names.contains(*e.edge_variable));
        return binds ? kStays : 0;
      }
      case Kind::NodeScan: {
        const auto& s = std::get<NodeScanOp>(op_.data);
        return s.input && !c.names.contains(s.variable) ? 0 : kStays;
      }
      case Kind::Project: return passes_projection(c, std::get<ProjectOp>(op_.data)) ? 0 : kStays;
      case Kind::Distinct: return 0;
      case Kind::Join: {
        const auto& j = std::get<JoinOp>(op_.data);
        if ((j.join_type != JoinType::Inner && j.join_type != JoinType::Cross) || !sides()) return kStays;
        if (!names_only_in(c, right_, left_)) return 0;
        if (!names_any(c, left_)) return 1;
        return kStays;
      }
      case Kind::LeftJoin:
        // Never into the optional side: there a part would decide which rows
        // match, not which rows stay.
        if (!sides()) return kStays;
        return names_only_in(c, right_, left_) ? kStays : 0;
      default: return kStays;
    }
  }

  // The names of the two sides of a join, when known.
  bool sides() {
    if (!sides_known_) {
      const OperatorPtr* left = nullptr;
      const OperatorPtr* right = nullptr;
      if (const auto* j = std::get_if<JoinOp>(&op_.data)) {
        left = &j->left;
        right = &j->right;
      } else if (const auto* l = std::get_if<LeftJoinOp>(&op_.data)) {
        left = &l->left;
        right = &l->right;
      }
      if (left && *left && right && *right) {
        auto l = output_names(**left);
        auto r = output_names(**right);
        has_sides_ = l && r;
        if (has_sides_) {
          left_ = std::move(*l);
          right_ = std::move(*r);
        }
      }
      sides_known_ = true;
    }
    return has_sides_;
  }
  const NameSet& left() const { return left_; }
  const NameSet& right() const { return right_; }

 private:
  const LogicalOperator& op_;
  bool sides_known_ = false;
  bool has_sides_ = false;
  NameSet left_;
  NameSet right_;
};

// Whether some part could land elsewhere than where it stands: a filter over
// anything but a plain scan (or over other filters on one), or a left join's
// condition. Most small plans have neither and are left as they are.
bool may_move(const LogicalOperator& root) {
  absl::InlinedVector<const LogicalOperator*, 16> work{&root};
  while (!work.empty()) {
    const LogicalOperator* op = work.back();
    work.pop_back();
    if (const auto* filter = std::get_if<FilterOp>(&op->data)) {
      const LogicalOperator* below = filter->input.get();
      while (const auto* f = std::get_if<FilterOp>(&below->data)) below = f->input.get();
      const auto* scan = std::get_if<NodeScanOp>(&below->data);
      if (!scan || scan->input) return true;
      continue;
    }
    if (const auto* join = std::get_if<LeftJoinOp>(&op->data); join && join->condition) return true;
    for_each_part(*op, [&](const LogicalOperator& child) { work.push_back(&child); }, [](const E&) {});
  }
  return false;
}

// The walk down the plan. Parts are kept in one list and handed down by
// their positions in it; every operator is rewritten where it stands.
class Placement {
 public:
  using Parts = absl::InlinedVector<uint32_t, 4>;

  void place(LogicalOperator& op, Parts arriving) {
    // Filters met on the way down add their parts ahead of the ones
    // arriving from above, which stood higher.
    while (auto* filter = std::get_if<FilterOp>(&op.data)) {
      Parts parts = split(std::move(filter->predicate));
      parts.insert(parts.end(), arriving.begin(), arriving.end());
      arriving = std::move(parts);
      LogicalOperator input = std::move(*filter->input);
      op = std::move(input);
    }

    absl::InlinedVector<LogicalOperator*, 2> children;
    for_each_part(op, [&](LogicalOperator& child) { children.push_back(&child); }, [](E&) {});
    absl::InlinedVector<Parts, 2> down(children.size());
    Parts stays;
    Router router(op);
    if (auto* join = std::get_if<LeftJoinOp>(&op.data); join && join->condition && router.sides()) {
      // The condition's parts that need no left-only name filter the optional side.
      std::vector<E> kept;
      for (uint32_t k : split(std::move(*join->condition))) {
        if (names_only_in(parts_[k], router.left(), router.right())) {
          kept.push_back(std::move(parts_[k].expression));
        } else {
          down[1].push_back(k);
        }
      }
      join->condition.reset();
      if (!kept.empty()) join->condition = conjunction(std::move(kept));
    }
    for (uint32_t k : arriving) {
      const int to = router.route(parts_[k]);
      if (to == kStays || static_cast<size_t>(to) >= children.size()) {
        stays.push_back(k);
      } else {
        down[static_cast<size_t>(to)].push_back(k);
      }
    }
    for (size_t c = 0; c < children.size(); ++c) place(*children[c], std::move(down[c]));
    if (stays.empty()) return;
    std::vector<E> here;
    here.reserve(stays.size());
    for (uint32_t k : stays) here.push_back(std::move(parts_[k].expression));
    op = FilterOp{conjunction(std::move(here)), box(std::move(op))};
  }

 private:
  Parts split(E condition) {
    Parts out;
    for (E& e : take_conjuncts(std::move(condition))) {
      out.push_back(static_cast<uint32_t>(parts_.size()));
      parts_.push_back(conjunct(std::move(e)));
    }
    return out;
  }

  std::deque<Conjunct> parts_;  // stable: parts are moved out only when placed
};

}  // namespace

LogicalOperator place_conjuncts(LogicalOperator root) {
  if (may_move(root)) Placement().place(root, {});
  return root;
}

}  // namespace velmora::query
