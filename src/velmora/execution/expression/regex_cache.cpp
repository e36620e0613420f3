/*
 * Compiles RE2 patterns with error logging off and a memory cap per pattern, and keeps them in
 * RegexCache keyed by pattern text. regex_search uses the cache when one is given; otherwise it
 * compiles the pattern for that call only.
 */
#include "velmora/execution/expression/regex_cache.h"

#include <re2/re2.h>

namespace velmora::execution {

namespace {

std::unique_ptr<re2::RE2> compile(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(RegexCache::kMaxPatternMemory);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  // A pattern that RE2 rejects, or that needs more memory than the cap, becomes nullptr, and the
  // cache stores that too.
  if (!re->ok()) return nullptr;
  return re;
}

}  // namespace

RegexCache::RegexCache() = default;
RegexCache::~RegexCache() = default;
RegexCache::RegexCache(RegexCache&&) noexcept = default;
RegexCache& RegexCache::operator=(RegexCache&&) noexcept = default;

const re2::RE2* RegexCache::get(std::string_view pattern) {
  auto it = compiled_.find(absl::string_view(pattern.data(), pattern.size()));
  if (it != compiled_.end()) return it->second.get();
  // The 65th distinct pattern empties the whole map before it is inserted, so pointers from
  // earlier calls stay valid only until such a clear.
  if (compiled_.size() >= kMaxEntries) compiled_.clear();
  auto [pos, inserted] = compiled_.emplace(std::string(pattern), compile(pattern));
  return pos->second.get();
}

std::optional<bool> regex_search(std::string_view text, std::string_view pattern, RegexCache* cache) {
  std::unique_ptr<re2::RE2> own;
  const re2::RE2* re;
  if (cache) {
    re = cache->get(pattern);
  } else {
    own = compile(pattern);
    re = own.get();
  }
  if (!re) return std::nullopt;
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
}

}  // namespace velmora::execution
