#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "velmora/common/value.h"

namespace velmora::execution {

class RegexCache;

// The binary operators of expressions.
enum class BinaryOp : uint8_t {
  Eq = 0, Ne, Lt, Le, Gt, Ge, And, Or, Xor, Add, Sub, Mul, Div, Mod,
  StartsWith, EndsWith, Contains, In, Regex, Pow
};

// The unary operators of expressions.
enum class UnaryOp : uint8_t { Not = 0, IsNull, IsNotNull, Neg };

// The equality of expressions (=, <>, IN, CASE with an operand): Null
// equals Null; numbers equal within an absolute epsilon of 2^-52 (an infinity
// equals the infinity of its sign, NaN equals nothing); texts by bytes; timestamps by microseconds; bytes, lists and maps
// structurally; different kinds never.
bool values_equal(const common::Value& a, const common::Value& b);

// The ordering of expressions: numbers (Int64 exactly, mixed in Float64),
// texts byte-wise, timestamps by microseconds; none for every other pair.
std::optional<std::weak_ordering> compare_values(const common::Value& a,
                                                        const common::Value& b);

// Applies a binary operator to two present operands; none when it does not
// apply (wrong kinds, integer overflow, division by zero, a bad pattern).
// `In` gives none: membership is evaluated by the expression evaluator.
std::optional<common::Value> eval_binary_op(const common::Value& left, BinaryOp op,
                                            const common::Value& right, RegexCache* regexes = nullptr);

// Applies a unary operator to an operand that may be absent.
std::optional<common::Value> eval_unary_op(UnaryOp op, std::optional<common::Value> operand);

}  // namespace velmora::execution
