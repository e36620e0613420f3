/*
 * Manages the carried columns: lookup by (incoming, type, key), adding without duplicates,
 * dropping by key, and a memory estimate. Callers hold the lock as the header requires; footprint
 * alone takes it itself.
 */
#include "velmora/core/graph/carried_values.h"

#include <mutex>
#include <utility>
#include <shared_mutex>

namespace velmora::core {

const CarriedColumn* CarriedValues::find(bool incoming, uint32_t type, std::string_view key) const noexcept {
  for (const auto& c : columns_)
    if (c->incoming == incoming && c->type == type && c->key == key) return c.get();
  return nullptr;
}

CarriedColumn* CarriedValues::find(bool incoming, uint32_t type, std::string_view key) noexcept {
  // The non-const find reuses the const scan and casts the result back, since the object itself is
  // not const here.
  return const_cast<CarriedColumn*>(std::as_const(*this).find(incoming, type, key));
}

CarriedColumn& CarriedValues::add(bool incoming, uint32_t type, std::string_view key) {
  // An existing column with the same triple is returned, so repeated adds make only one column.
  if (CarriedColumn* c = find(incoming, type, key)) return *c;
  auto column = std::make_unique<CarriedColumn>();
  column->incoming = incoming;
  column->type = type;
  column->key = std::string(key);
  columns_.push_back(std::move(column));
  // count_ is published after the vector changes, so any() sees the new size without taking the
  // lock.
  count_.store(columns_.size(), std::memory_order_release);
  return *columns_.back();
}

void CarriedValues::drop(std::optional<std::string_view> key) {
  // With no key given, every column is removed.
  std::erase_if(columns_, [&](const std::unique_ptr<CarriedColumn>& c) { return !key || c->key == *key; });
  count_.store(columns_.size(), std::memory_order_release);
}

CarriedValues::Footprint CarriedValues::footprint() const {
  std::shared_lock guard(lock_);
  Footprint f;
  for (const auto& c : columns_) {
    // Bytes count the table's allocated slots plus each list's entry capacity, so reserved but
    // unused room is included.
    f.bytes += c->lists.allocated_slots() * sizeof(CarriedList);
    c->lists.for_each([&](uint64_t, const CarriedList& list) {
      f.entries += list.entries.size();
      f.bytes += list.entries.capacity() * sizeof(CarriedValue);
    });
  }
  return f;
}

}  // namespace velmora::core
