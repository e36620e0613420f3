#include "velmora/core/graph/name_dictionary.h"

#include <mutex>
#include <shared_mutex>

namespace velmora::core {

uint32_t NameDictionary::intern(std::string_view name) {
  {
    std::shared_lock guard(lock_);
    if (auto it = ids_.find(name); it != ids_.end()) return it->second;
  }
  std::unique_lock guard(lock_);
  if (auto it = ids_.find(name); it != ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(name);
  ids_.emplace(names_.back().view(), id);
  return id;
}

std::optional<uint32_t> NameDictionary::find(std::string_view name) const {
  std::shared_lock guard(lock_);
  if (auto it = ids_.find(name); it != ids_.end()) return it->second;
  return std::nullopt;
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
