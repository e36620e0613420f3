/*
 * Recognises conditions on node or edge identity: id_argument finds the variable an id read names,
 * and id_equality finds an equality with such a read on either side and returns that variable with
 * the other side.
 */
#include "velmora/query/id_condition.h"

namespace velmora::query {

namespace {
using E = LogicalExpression;

bool is_id_name(const std::string& name) {
  // Exactly two letters, each in either case: id, Id, iD and ID all match.
  return name.size() == 2 && (name[0] == 'i' || name[0] == 'I') && (name[1] == 'd' || name[1] == 'D');
}
}  // namespace

const std::string* id_argument(const E& e) {
  if (const auto* id = std::get_if<E::Id>(&e.data)) return &id->variable;
  const auto* call = std::get_if<E::FunctionCall>(&e.data);
  if (!call || call->args.size() != 1 || !is_id_name(call->name)) return nullptr;
  const auto* v = std::get_if<E::Variable>(&call->args[0].data);
  return v ? &v->name : nullptr;
}

std::optional<IdEquality> id_equality(const E& condition) {
  const auto* b = std::get_if<E::Binary>(&condition.data);
  if (!b || b->op != BinaryOp::Eq || !b->left || !b->right) return std::nullopt;
  // The left side is tried first, so for id(a) = id(b) the variable is a and the value is id(b).
  for (const auto& [side, other] : {std::pair{b->left.get(), b->right.get()}, std::pair{b->right.get(), b->left.get()}}) {
    const std::string* variable = id_argument(*side);
    if (variable) return IdEquality{variable, other};
  }
  return std::nullopt;
}

}  // namespace velmora::query
