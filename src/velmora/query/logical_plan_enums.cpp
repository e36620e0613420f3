/*
 * Maps each small plan enumeration to its display name by using the value's number as an index
 * into a table laid out in declaration order, and flips an expansion direction for walking edges
 * from their other end.
 */
#include "velmora/query/logical_plan_enums.h"

#include <array>

namespace velmora::query {

namespace {

// Looks a value up by its underlying number; a number past the table, such as a UnaryOp cast from
// 7 against four names, yields "?" instead of reading out of bounds.
template <size_t N, class E>
std::string_view pick(const std::array<std::string_view, N>& names, E value) noexcept {
  const auto i = static_cast<size_t>(value);
  return i < N ? names[i] : std::string_view("?");
}

}  // namespace

std::string_view name_of(UnaryOp op) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"Not", "Neg", "IsNull", "IsNotNull"};
  return pick(kNames, op);
}

std::string_view name_of(BinaryOp op) noexcept {
  // Twenty-two names, one per BinaryOp enumerator in the same order; a new operator's name must go
  // at its enumerator's position or every later name shifts.
  static constexpr std::array<std::string_view, 22> kNames = {
      "Eq",  "Ne",  "Lt",  "Le",     "Gt",         "Ge",       "And",      "Or",
      "Xor", "Add", "Sub", "Mul",    "Div",        "Mod",      "Concat",   "StartsWith",
      "EndsWith", "Contains", "In", "Like", "Regex", "Pow"};
  return pick(kNames, op);
}

std::string_view name_of(JoinType type) noexcept {
  static constexpr std::array<std::string_view, 7> kNames = {"Inner", "Left", "Right", "Full",
                                                             "Cross", "Semi", "Anti"};
  return pick(kNames, type);
}

std::string_view name_of(ExpandDirection direction) noexcept {
  static constexpr std::array<std::string_view, 3> kNames = {"Outgoing", "Incoming", "Both"};
  return pick(kNames, direction);
}

std::string_view name_of(AggregateFunction function) noexcept {
  static constexpr std::array<std::string_view, 6> kNames = {"Count", "Sum", "Avg",
                                                             "Min",   "Max", "Collect"};
  return pick(kNames, function);
}

std::string_view name_of(SortOrder order) noexcept {
  static constexpr std::array<std::string_view, 2> kNames = {"Ascending", "Descending"};
  return pick(kNames, order);
}

ExpandDirection reversed(ExpandDirection direction) noexcept {
  switch (direction) {
    case ExpandDirection::Outgoing: return ExpandDirection::Incoming;
    case ExpandDirection::Incoming: return ExpandDirection::Outgoing;
    case ExpandDirection::Both: break;
  }
  // Both, and any number outside the three enumerators, ends here and comes back as Both.
  return ExpandDirection::Both;
}

}  // namespace velmora::query
