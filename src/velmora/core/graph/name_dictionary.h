#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/rw_lock.h"
#include "velmora/common/shared_string.h"
#include "velmora/core/graph/recent_names.h"

namespace velmora::core {

// Interns names (labels, edge types) into dense 32-bit ids handed out in order
// of first use from 0. Names compare byte for byte; "" is a name; a name keeps
// its id for the dictionary's life. One lock covers both directions, so the
// two directions always hold the same names. A name's id never changes, so a
// thread's repeated lookup is answered from its recent ones, without the lock.
class NameDictionary {
 public:
  explicit NameDictionary(int lock_rank = common::RwLock::kUnranked);
  NameDictionary(const NameDictionary&) = delete;
  NameDictionary& operator=(const NameDictionary&) = delete;

  uint32_t intern(std::string_view name);
  std::optional<uint32_t> find(std::string_view name) const;
  std::optional<common::SharedString> name(uint32_t id) const;
  size_t size() const;

  // Runs fn(names) with the id-to-name list held shared (names[id] is the name).
  template <class Fn>
  decltype(auto) with_names(Fn&& fn) const {
    std::shared_lock guard(lock_);
    return fn(static_cast<const std::vector<common::SharedString>&>(names_));
  }

 private:
  RecentNames recent_;
  mutable common::RwLock lock_;
  absl::flat_hash_map<std::string_view, uint32_t> ids_;  // views into names_' blocks
  std::vector<common::SharedString> names_;
};

}  // namespace velmora::core
