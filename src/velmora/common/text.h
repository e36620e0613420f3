#pragma once

#include <string>
#include <string_view>

namespace velmora::common {

// The shortest decimal digits that read back as `v`, laid out positionally
// with no exponent: 1.0 -> "1", 1e20 -> "100000000000000000000", -0.0 -> "-0",
// NaN -> "NaN", infinities -> "inf" / "-inf".
void append_float(std::string& out, double v);
std::string format_float(double v);

// Double-quoted text with backslash escapes: \" \\ \t \r \n \0, and \u{hex}
// for characters that are not printable or are combining marks.
// A byte that is not part of valid UTF-8 shows as U+FFFD.
void append_quoted(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Decodes the character at byte `i` (which must be before the end) and moves
// `i` past it. A byte that does not start a valid UTF-8 sequence decodes as
// U+FFFD and advances by that one byte.
char32_t decode_utf8(std::string_view s, size_t& i) noexcept;

// True for the code points the quoted form writes as \u{hex}: those of the
// general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs (except U+0020), and
// the grapheme extenders.
// Looked up in a table generated from ICU (tools/gen-unicode-table).
bool needs_unicode_escape(char32_t cp) noexcept;

}  // namespace velmora::common
