#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

namespace re2 {
class RE2;
}

namespace velmora::execution {

// Compiled regular expressions keyed by their pattern text, so that a filter
// compiles each pattern once instead of once per row. Bounded: when full it
// starts over. Patterns that do not compile are remembered as such.
class RegexCache {
 public:
  static constexpr size_t kMaxEntries = 64;
  // Memory limit for one compiled pattern.
  static constexpr int64_t kMaxPatternMemory = 8 << 20;

  RegexCache();
  ~RegexCache();
  RegexCache(RegexCache&&) noexcept;
  RegexCache& operator=(RegexCache&&) noexcept;

  // The compiled pattern, or nullptr when it does not compile.
  const re2::RE2* get(std::string_view pattern);

 private:
  absl::flat_hash_map<std::string, std::unique_ptr<re2::RE2>> compiled_;
};

// Whether `pattern` matches anywhere in `text`; none when it does not compile.
// Without a cache the pattern is compiled for this call only.
std::optional<bool> regex_search(std::string_view text, std::string_view pattern, RegexCache* cache);

}  // namespace velmora::execution
