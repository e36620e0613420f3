#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "velmora/core/execution/value_key.h"

namespace velmora::core {

// Numbers distinct keys densely (0, 1, 2, ... in order of first insertion), so
// that callers keep per-key data in plain arrays. Equality is ValueKey's.
class KeyIndex {
 public:
  struct Slot {
    uint32_t index;
    bool inserted;
  };

  // The key's number; a new key gets the next one.
  Slot insert(const ValueKey& key);
  std::optional<uint32_t> find(const ValueKey& key) const;

  size_t size() const noexcept { return size_; }
  void clear();

 private:
  absl::flat_hash_map<ScalarKey, uint32_t> scalars_;
  // Transparent hashing so that lookups take the key's bytes without a copy.
  struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return absl::Hash<std::string_view>{}(s); }
  };
  struct BytesEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  absl::flat_hash_map<std::string, uint32_t, BytesHash, BytesEq> encoded_;
  uint32_t size_ = 0;
};

}  // namespace velmora::core
