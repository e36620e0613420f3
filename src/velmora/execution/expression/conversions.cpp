/*
 * Converts expression values to text, integers, floats and booleans, and measures UTF-8 text by
 * characters. Each public conversion switches on the value's kind. String input goes through local
 * parsers built on std::from_chars, which reject a doubled sign and any text that is not consumed
 * in full. When float text is out of range, overflows() estimates its decimal magnitude to choose
 * between infinity and zero.
 */
#include "velmora/execution/expression/conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "velmora/common/text.h"

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;

std::optional<std::string> plain_text(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return std::nullopt;
    case Kind::Bool: return std::string(v.as_bool() ? "true" : "false");
    case Kind::Int64: return std::to_string(v.as_int64());
    case Kind::Float64: return common::format_float(v.as_float64());
    case Kind::String: return std::string(v.as_string());
    default: return v.debug_string();
  }
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// std::from_chars does not accept a leading '+', so it is stripped here; "+-5" is refused so that
// a sign cannot be doubled.
std::optional<int64_t> parse_int(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  // A digit, or '-' followed by a digit, must come first: "", "-" and " 5" all fail before
  // from_chars runs.
  if (s.empty() || !(is_digit(s.front()) || (s.front() == '-' && s.size() > 1 && is_digit(s[1]))))
    return std::nullopt;
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Trailing characters ("12abc") and values outside int64 give no value rather than a partial or
  // clamped number.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return out;
}

// Whether the decimal number in `s` (already accepted by from_chars) lies
// above 1 in magnitude: decides between infinity and zero on out-of-range.
bool overflows(std::string_view s) {
  // Worked example: "123.4e2" counts the digits before the point to reach 3, and the exponent adds
  // 2, so 5 > 0 means overflow. "0.001e-400" gives -2 from the zeros after the point, and the
  // exponent makes it -402, so the result is zero.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  int64_t magnitude = 0;  // position of the leading digit relative to the point
  bool seen_nonzero = false, after_point = false;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') { after_point = true; continue; }
    if (!seen_nonzero) {
      if (s[i] != '0') {
        seen_nonzero = true;
        if (!after_point) magnitude = 1;
      } else if (after_point) {
        --magnitude;
      }
    } else if (!after_point) {
      // The cap stops a very long run of digits from growing the count without bound, and the
      // clamp on the exponent below keeps the sum within int64.
      if (magnitude < 100000) ++magnitude;
    }
  }
  int64_t exponent = 0;
  if (i < s.size()) {
    std::string_view e = s.substr(i + 1);
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(e.data(), e.data() + e.size(), exponent);
    // An exponent too large for int64 falls back to a huge bound whose sign is taken from the
    // exponent text.
    if (ec == std::errc::result_out_of_range) exponent = e.front() == '-' ? -100000000 : 100000000;
    exponent = std::clamp<int64_t>(exponent, -100000000, 100000000);
  }
  return magnitude + exponent > 0;
}

std::optional<double> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // "++1" and "+-1" are refused once the single allowed plus has been stripped.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  // Text holding '(' is refused, so the "nan(...)" form that from_chars accepts gives no value.
  if (s.empty() || s.find('(') != std::string_view::npos) return std::nullopt;
  double out = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  // On out_of_range, from_chars leaves `out` unset, so the result is rebuilt from the sign:
  // "1e400" gives +inf and "-1e-400" gives -0.0.
  if (ec == std::errc::result_out_of_range) {
    bool negative = s.front() == '-';
    double magnitude = overflows(s) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (ec != std::errc()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<int64_t> to_int(const Value& v) {
  switch (v.kind()) {
    case Kind::Int64: return v.as_int64();
    case Kind::Float64: {
      double d = v.as_float64();
      // NaN has no integer, so it maps to 0.
      if (std::isnan(d)) return 0;
      // 2^63 is exact as a double. Casting it or anything above it would overflow, so those values
      // saturate. Values below -2^63 saturate the same way, while -2^63 itself casts exactly.
      if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
      if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      // The cast truncates toward zero: -2.7 becomes -2.
      return static_cast<int64_t>(d);
    }
    case Kind::String: return parse_int(v.as_string());
    default: return std::nullopt;
  }
}

std::optional<double> to_float(const Value& v) {
  switch (v.kind()) {
    case Kind::Int64: return static_cast<double>(v.as_int64());
    case Kind::Float64: return v.as_float64();
    case Kind::String: return parse_float(v.as_string());
    default: return std::nullopt;
  }
}

std::optional<bool> to_bool(const Value& v) {
  if (v.is(Kind::Bool)) return v.as_bool();
  if (!v.is(Kind::String)) return std::nullopt;
  // Matching ignores case, so "TRUE" and "False" are accepted, but " true" with a space is not.
  std::string lower = ascii_lower(v.as_string());
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

size_t utf8_length(std::string_view text) noexcept {
  size_t n = 0;
  // Only bytes that are not continuation bytes (10xxxxxx) are counted, so the two bytes of "é"
  // count as one character.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

size_t utf8_offset(std::string_view text, size_t index) noexcept {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Returns the byte index of the index-th lead byte. An index equal to the length falls
      // through to the text's size, which callers use as a slice end.
      if (chars == index) return i;
      ++chars;
    }
  }
  return text.size();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A-Z change, so the bytes of multibyte characters are left untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace velmora::execution
