// The quoted string form's escape class, read from ICU. Used only by the
// table generator and by the test that checks the committed table; the
// engine itself never links ICU.
#pragma once

#include <unicode/uchar.h>

namespace velmora::tools {

// True when the quoted form writes `c` as \u{hex}: a grapheme extender, or a
// character of the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs other
// than the space U+0020.
inline bool escaped_by_icu(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  if (c == 0x20) return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// "15.0" for the Unicode version ICU implements.
inline void icu_unicode_version(char (&out)[U_MAX_VERSION_STRING_LENGTH]) {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  v[2] = v[3] = 0;
  u_versionToString(v, out);
}

}  // namespace velmora::tools
