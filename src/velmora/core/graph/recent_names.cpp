/*
 * Caches name-to-id lookups in 32 per-thread slots shared by every table. A slot is picked by a
 * cheap hash of the table's serial, the name's length, and its first and last bytes. `find` hits
 * only when the slot holds the same serial, generation and full name. `remember` overwrites
 * whatever the slot held, so tables or names that hash alike evict each other.
 */
#include "velmora/core/graph/recent_names.h"

#include <atomic>
#include <string>

namespace velmora::core {

namespace {

// Serials start at 1 because 0 marks an empty slot.
std::atomic<uint64_t> g_next_serial{1};

// One slot per cheap hash of the name; serial 0 marks an empty slot.
struct Slot {
  uint64_t serial = 0;
  uint64_t generation = 0;
  uint32_t id = 0;
  std::string name;
};
constexpr size_t kSlots = 32;
thread_local Slot t_slots[kSlots];

Slot& slot_for(uint64_t serial, std::string_view name) noexcept {
  size_t h = name.size() * 7 + serial * 13;
  if (!name.empty()) h += static_cast<uint8_t>(name.front()) * 3 + static_cast<uint8_t>(name.back());
  return t_slots[h % kSlots];
}

}  // namespace

RecentNames::RecentNames() noexcept : serial_(g_next_serial.fetch_add(1, std::memory_order_relaxed)) {}

std::optional<uint32_t> RecentNames::find(std::string_view name, uint64_t generation) const {
  const Slot& s = slot_for(serial_, name);
  if (s.serial == serial_ && s.generation == generation && s.name == name) return s.id;
  return std::nullopt;
}

void RecentNames::remember(std::string_view name, uint32_t id, uint64_t generation) const {
  Slot& s = slot_for(serial_, name);
  s.serial = serial_;
  s.generation = generation;
  s.id = id;
  s.name.assign(name);
}

}  // namespace velmora::core
