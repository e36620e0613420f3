/*
 * Implements NameDictionary's lookups: each one first asks recent_ without the lock, then reads
 * ids_ under the shared lock. Only intern takes the exclusive lock, and only to append a name not
 * yet held.
 */
#include "velmora/core/graph/name_dictionary.h"

#include <mutex>
#include <string>
#include <shared_mutex>

namespace velmora::core {

NameDictionary::NameDictionary(int lock_rank) : lock_(lock_rank) {}

uint32_t NameDictionary::intern(std::string_view name) {
  if (auto id = recent_.find(name)) return *id;
  uint32_t id = 0;
  {
    std::shared_lock guard(lock_);
    auto it = ids_.find(name);
    if (it != ids_.end()) id = it->second;
    if (it == ids_.end()) {
      guard.unlock();
      std::unique_lock writer(lock_);
      // The shared lock was dropped before the exclusive one was taken, so another thread may have
      // interned the name in between; checking again keeps one id per name.
      if (auto again = ids_.find(name); again != ids_.end()) {
        id = again->second;
      } else {
        // Ids are positions in names_, so the third name interned gets 2.
        id = static_cast<uint32_t>(names_.size());
        names_.emplace_back(name);
        // The map key views the stored copy, not the caller's string, which may not outlive the
        // call.
        ids_.emplace(names_.back().view(), id);
      }
    }
  }
  recent_.remember(name, id);
  return id;
}

std::optional<uint32_t> NameDictionary::find(std::string_view name) const {
  if (auto id = recent_.find(name)) return id;
  std::optional<uint32_t> id;
  {
    std::shared_lock guard(lock_);
    if (auto it = ids_.find(name); it != ids_.end()) id = it->second;
  }
  if (id) recent_.remember(name, *id);  // only found names: an unknown one may come later
  return id;
}

std::optional<common::SharedString> NameDictionary::name(uint32_t id) const {
  std::shared_lock guard(lock_);
  if (id < names_.size()) return names_[id];
  return std::nullopt;
}

size_t NameDictionary::size() const {
  std::shared_lock guard(lock_);
  return names_.size();
}

}  // namespace velmora::core
