#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::query {

// The small enumerations of the logical plan. The declaration order is the
// numbering used wherever a later stage maps a value to a code.

enum class UnaryOp : uint8_t { Not, Neg, IsNull, IsNotNull };

enum class BinaryOp : uint8_t {
  Eq, Ne, Lt, Le, Gt, Ge, And, Or, Xor, Add, Sub, Mul, Div, Mod, Concat, StartsWith, EndsWith,
  Contains, In, Like, Regex, Pow
};

enum class JoinType : uint8_t { Inner, Left, Right, Full, Cross, Semi, Anti };

enum class ExpandDirection : uint8_t { Outgoing, Incoming, Both };

enum class AggregateFunction : uint8_t { Count, Sum, Avg, Min, Max, Collect };

enum class SortOrder : uint8_t { Ascending, Descending };

// The bare names of the values, as the plan display prints them: "Not",
// "Eq", "Cross", "Outgoing", "Count", "Descending", ...
std::string_view name_of(UnaryOp op) noexcept;
std::string_view name_of(BinaryOp op) noexcept;
std::string_view name_of(JoinType type) noexcept;
std::string_view name_of(ExpandDirection direction) noexcept;
std::string_view name_of(AggregateFunction function) noexcept;
std::string_view name_of(SortOrder order) noexcept;

// The direction of the same edges walked from their other end: outgoing and
// incoming swap, both stays.
ExpandDirection reversed(ExpandDirection direction) noexcept;

}  // namespace velmora::query
