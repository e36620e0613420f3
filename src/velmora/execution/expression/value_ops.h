#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/common/error.h"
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
// texts byte-wise, timestamps by microseconds, booleans false before true;
// none for every other pair.
std::optional<std::weak_ordering> compare_values(const common::Value& a,
                                                        const common::Value& b);

// Where the arithmetic operators report an integer result that does not fit
// in 64 bits, which ends the statement: the operator's symbol ("+", "-",
// "*", "/", "unary -") of the first overflow met; empty while there is none.
using OverflowNote = std::string_view;

// "Integer overflow in {symbol}", the error of a statement that met one.
common::Error integer_overflow(std::string_view symbol);

// Applies a binary operator to two present operands; none when it does not
// apply (wrong kinds, division by zero, a bad pattern) or overflows, which
// is also noted in `overflow` when given. `In` gives none: membership is
// evaluated by the expression evaluator.
std::optional<common::Value> eval_binary_op(const common::Value& left, BinaryOp op,
                                            const common::Value& right, RegexCache* regexes = nullptr,
                                            OverflowNote* overflow = nullptr);

// Applies a unary operator to an operand that may be absent; an overflow of
// negation as in eval_binary_op.
std::optional<common::Value> eval_unary_op(UnaryOp op, std::optional<common::Value> operand,
                                           OverflowNote* overflow = nullptr);

}  // namespace velmora::execution
