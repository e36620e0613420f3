#include "velmora/core/graph/name_dictionary.h"

#include <atomic>
#include <mutex>
#include <string>
#include <shared_mutex>

namespace velmora::core {

namespace {

std::atomic<uint64_t> g_next_serial{1};

// A thread's last lookups, over every dictionary: serial 0 is never used.
struct Recent {
  uint64_t serial = 0;
  uint32_t id = 0;
  std::string name;
};
constexpr size_t kRecent = 4;
thread_local Recent t_recent[kRecent];
thread_local size_t t_recent_next = 0;

}  // namespace

NameDictionary::NameDictionary(int lock_rank)
    : serial_(g_next_serial.fetch_add(1, std::memory_order_relaxed)), lock_(lock_rank) {}

std::optional<uint32_t> NameDictionary::recent(std::string_view name) const {
  for (const Recent& r : t_recent)
    if (r.serial == serial_ && r.name == name) return r.id;
  return std::nullopt;
}

void NameDictionary::remember(std::string_view name, uint32_t id) const {
  Recent& r = t_recent[t_recent_next];
  t_recent_next = (t_recent_next + 1) % kRecent;
  r.serial = serial_;
  r.id = id;
  r.name.assign(name);
}

uint32_t NameDictionary::intern(std::string_view name) {
  if (auto id = recent(name)) return *id;
  uint32_t id = 0;
  {
    std::shared_lock guard(lock_);
    auto it = ids_.find(name);
    if (it != ids_.end()) id = it->second;
    if (it == ids_.end()) {
      guard.unlock();
      std::unique_lock writer(lock_);
      if (auto again = ids_.find(name); again != ids_.end()) {
        id = again->second;
      } else {
        id = static_cast<uint32_t>(names_.size());
        names_.emplace_back(name);
        ids_.emplace(names_.back().view(), id);
      }
    }
  }
  remember(name, id);
  return id;
}

std::optional<uint32_t> NameDictionary::find(std::string_view name) const {
  if (auto id = recent(name)) return id;
  std::optional<uint32_t> id;
  {
    std::shared_lock guard(lock_);
    if (auto it = ids_.find(name); it != ids_.end()) id = it->second;
  }
  if (id) remember(name, *id);  // only found names: an unknown one may come later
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
