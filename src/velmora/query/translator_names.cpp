#include "velmora/query/translator_names.h"

#include <algorithm>
#include <charconv>

namespace velmora::query {

namespace {
constexpr std::string_view kPrefix = "_anon_";
}  // namespace

GeneratedNames::GeneratedNames(std::string_view text) {
  // Any "_anon_<digits>" in the text may be a name the statement writes
  // (plain or in backquotes: no backquote can stand inside such a name);
  // one in a string is skipped as well, which does no harm.
  for (size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
    const char* digits = text.data() + at + kPrefix.size();
    uint64_t number = 0;
    auto [end, ec] = std::from_chars(digits, text.data() + text.size(), number);
    if (ec == std::errc() && end != digits) taken_.push_back(number);
  }
  std::sort(taken_.begin(), taken_.end());
}

std::string GeneratedNames::next() {
  while (std::binary_search(taken_.begin(), taken_.end(), next_)) ++next_;
  return std::string(kPrefix) + std::to_string(next_++);
}

}  // namespace velmora::query
