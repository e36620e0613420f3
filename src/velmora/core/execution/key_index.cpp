/*
 * Assigns dense numbers to keys, keeping scalar keys and byte-encoded keys in separate maps that
 * share one counter.
 */
#include "velmora/core/execution/key_index.h"

namespace velmora::core {

KeyIndex::Slot KeyIndex::insert(const ValueKey& key) {
  if (key.is_scalar()) {
    // try_emplace stores size_ only for a new key, so the counter rises once per distinct key, and
    // a repeated key returns its existing number.
    auto [it, inserted] = scalars_.try_emplace(key.scalar(), size_);
    if (inserted) ++size_;
    return {it->second, inserted};
  }
  if (auto it = encoded_.find(key.bytes()); it != encoded_.end()) return {it->second, false};
  // Only a new encoded key is copied into an owned string; lookups go through the view.
  encoded_.emplace(std::string(key.bytes()), size_);
  return {size_++, true};
}

std::optional<uint32_t> KeyIndex::find(const ValueKey& key) const {
  if (key.is_scalar()) {
    if (auto it = scalars_.find(key.scalar()); it != scalars_.end()) return it->second;
    return std::nullopt;
  }
  if (auto it = encoded_.find(key.bytes()); it != encoded_.end()) return it->second;
  return std::nullopt;
}

void KeyIndex::clear() {
  scalars_.clear();
  encoded_.clear();
  size_ = 0;
}

}  // namespace velmora::core
