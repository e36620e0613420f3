#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/common/value.h"

namespace velmora::execution {

// Value conversions and text helpers of the expression functions.

// The plain text of a value: 42, 1.5, true, the string itself; composite and
// binary values by their debug text. Null has none.
std::optional<std::string> plain_text(const common::Value& v);

// toint: Int64 unchanged; Float64 truncated toward zero, saturating, NaN 0;
// String as an optionally signed decimal integer in range; else none.
std::optional<int64_t> to_int(const common::Value& v);
// tofloat: Int64 converted; Float64 unchanged; String as a decimal float
// (also inf/infinity/nan); out-of-range texts round to infinity or zero.
std::optional<double> to_float(const common::Value& v);
// tobool: Bool unchanged; String "true"/"false" in any case; else none.
std::optional<bool> to_bool(const common::Value& v);

// Characters (Unicode scalar values) of UTF-8 text.
size_t utf8_length(std::string_view text) noexcept;
// Byte offset of character `index` (the text's size when index == length).
size_t utf8_offset(std::string_view text, size_t index) noexcept;

// ASCII lower-casing (function names and boolean texts are ASCII).
std::string ascii_lower(std::string_view text);

}  // namespace velmora::execution
