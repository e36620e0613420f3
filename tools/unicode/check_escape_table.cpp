// Cross-checks the committed escape table against the ICU installed here, over
// every code point. Only meaningful when that ICU implements the Unicode
// version the table was generated from; otherwise the test is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "escape_class.h"
#include "velmora/common/text.h"
#include "velmora/common/unicode_escape_table.h"

namespace {

TEST(UnicodeEscapeTable, MatchesIcu) {
  char icu_version[U_MAX_VERSION_STRING_LENGTH];
  velmora::tools::icu_unicode_version(icu_version);
  const char* table_version = velmora::common::unicode_escape_table::kUnicodeVersion;
  if (std::strcmp(icu_version, table_version) != 0) {
    GTEST_SKIP() << "ICU implements Unicode " << icu_version << ", the table Unicode " << table_version;
  }
  std::string mismatches;
  int count = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    bool ours = velmora::common::needs_unicode_escape(static_cast<char32_t>(c));
    if (ours != velmora::tools::escaped_by_icu(c) && ++count <= 10) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " U+%04X", static_cast<unsigned>(c));
      mismatches += buf;
    }
  }
  EXPECT_EQ(count, 0) << "first mismatches:" << mismatches;
}

}  // namespace
