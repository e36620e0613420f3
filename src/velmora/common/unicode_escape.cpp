#include "velmora/common/text.h"

namespace velmora::common {

// Provisional: control characters only. Replaced by the generated Unicode table.
bool needs_unicode_escape(char32_t cp) noexcept {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

}  // namespace velmora::common
