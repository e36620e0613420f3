#include "velmora/core/graph/property_storage.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace velmora::core {

using common::MapEntry;
using common::Value;

const PropertyColumn* PropertyColumns::find_column(std::string_view key) const {
  if (auto id = recent_.find(key, generation_)) return columns_[*id].get();
  auto it = key_ids_.find(key);
  if (it == key_ids_.end()) return nullptr;
  recent_.remember(key, it->second, generation_);
  return columns_[it->second].get();
}

PropertyColumn& PropertyColumns::column_for_write(std::string_view key) {
  if (const PropertyColumn* column = find_column(key)) return const_cast<PropertyColumn&>(*column);
  const auto id = static_cast<uint32_t>(columns_.size());
  auto column = std::make_unique<PropertyColumn>();
  column->key = common::PropertyKey(key);
  key_ids_.emplace(column->key.view(), id);
  columns_.push_back(std::move(column));
  auto pos = std::lower_bound(by_name_.begin(), by_name_.end(), key, [&](uint32_t k, std::string_view v) {
    return columns_[k]->key.view() < v;
  });
  by_name_.insert(pos, id);
  return *columns_.back();
}

namespace {

// Takes the id's value out of the column, if it holds one.
std::optional<Value> take_value(PropertyColumn& column, uint64_t id) {
  if (column.live == 0) return std::nullopt;
  if (column.packed) {
    PackedSegment* segment = column.segments.find(id >> PackedSegment::kBits);
    if (!segment || !segment->get(id)) return std::nullopt;
    --column.live;
    return segment->take(id);
  }
  ValueBlock* block = column.blocks.find(id >> ValueBlock::kBits);
  const uint64_t bit = uint64_t{1} << (id & (ValueBlock::kSize - 1));
  if (!block || !(block->present & bit)) return std::nullopt;
  Value out = std::move(block->values[id & (ValueBlock::kSize - 1)]);
  block->present &= ~bit;
  --column.live;
  return out;
}

}  // namespace

std::optional<Value> PropertyColumns::take(PropertyColumn& column, uint64_t id) {
  auto out = take_value(column, id);
  if (out) column.removed = true;
  return out;
}

std::optional<Value> PropertyColumns::set(uint64_t id, std::string_view key, Value value) {
  std::unique_lock guard(lock_);
  PropertyColumn& column = column_for_write(key);
  column.zone_map.record_write(value);
  if (column.packed) {
    const uint64_t index = id >> PackedSegment::kBits;
    PackedSegment* segment = column.segments.find(index);
    if (!segment) {
      segment = &column.segments.get_or_create(index);
      ++column.segment_count;
    }
    std::optional<Value> previous;
    if (Value* slot = segment->get(id)) {
      previous = std::exchange(*slot, std::move(value));
    } else {
      segment->insert(id, std::move(value));
      ++column.live;
      if (column.live * 2 >= column.segment_count << PackedSegment::kBits) make_dense(column);
    }
    note_id(id);
    return previous;
  }
  ValueBlock& block = column.blocks.get_or_create(id >> ValueBlock::kBits);
  const uint64_t i = id & (ValueBlock::kSize - 1);
  std::optional<Value> previous;
  if ((block.present >> i) & 1) {
    previous = std::move(block.values[i]);
  } else {
    block.present |= uint64_t{1} << i;
    ++column.live;
  }
  block.values[i] = std::move(value);
  note_id(id);
  return previous;
}

void PropertyColumns::note_id(uint64_t id) {
  if (id >= id_limit_.load(std::memory_order_relaxed))
    id_limit_.store(id + 1 == 0 ? id : id + 1, std::memory_order_release);
}

void PropertyColumns::make_dense(PropertyColumn& column) {
  column.segments.for_each_mut([&](uint64_t index, PackedSegment& segment) {
    segment.drain(index << PackedSegment::kBits, [&](uint64_t id, Value&& value) {
      ValueBlock& block = column.blocks.get_or_create(id >> ValueBlock::kBits);
      const uint64_t i = id & (ValueBlock::kSize - 1);
      block.present |= uint64_t{1} << i;
      block.values[i] = std::move(value);
    });
  });
  column.segments = PropertyColumn::Segments();
  column.packed = false;
}

std::optional<Value> PropertyColumns::remove(uint64_t id, std::string_view key) {
  std::unique_lock guard(lock_);
  auto it = key_ids_.find(key);
  if (it == key_ids_.end()) return std::nullopt;
  return take(*columns_[it->second], id);
}

std::optional<Value> PropertyColumns::get(uint64_t id, std::string_view key) const {
  std::shared_lock guard(lock_);
  const PropertyColumn* column = find_column(key);
  if (!column || column->live == 0) return std::nullopt;
  if (const Value* v = column->find(id)) return *v;
  return std::nullopt;
}

std::vector<MapEntry> PropertyColumns::get_all(uint64_t id) const {
  std::vector<MapEntry> out;
  std::shared_lock guard(lock_);
  for (uint32_t k : by_name_) {
    const PropertyColumn& column = *columns_[k];
    if (column.live == 0) continue;
    if (const Value* v = column.find(id)) out.push_back(MapEntry{column.key, *v});
  }
  return out;
}

std::vector<MapEntry> PropertyColumns::remove_all(uint64_t id) {
  std::unique_lock guard(lock_);
  return remove_all_held(id);
}

std::vector<MapEntry> PropertyColumns::remove_all_held(uint64_t id) {
  std::vector<MapEntry> out;
  for (uint32_t k : by_name_) {
    PropertyColumn& column = *columns_[k];
    if (auto v = take(column, id)) out.push_back(MapEntry{column.key, std::move(*v)});
  }
  return out;
}

bool PropertyColumns::drop_column_if_unused(std::string_view key, uint64_t writes) {
  std::unique_lock guard(lock_);
  auto it = key_ids_.find(key);
  if (it == key_ids_.end()) return false;
  const uint32_t dropped = it->second;
  const PropertyColumn& column = *columns_[dropped];
  if (column.live != 0 || column.zone_map.value_count > writes) return false;
  key_ids_.erase(it);
  columns_.erase(columns_.begin() + dropped);
  ++generation_;  // the ids of later columns moved down
  by_name_.erase(std::find(by_name_.begin(), by_name_.end(), dropped));
  for (auto& entry : key_ids_)
    if (entry.second > dropped) --entry.second;
  for (uint32_t& k : by_name_)
    if (k > dropped) --k;
  return true;
}

void PropertyColumns::clear_for_new_entity(uint64_t id) {
  // Ids past every id ever written hold nothing: the common case of a fresh id.
  if (id >= id_limit_.load(std::memory_order_acquire)) return;
  std::unique_lock guard(lock_);
  for (auto& column : columns_) take_value(*column, id);
}

size_t PropertyColumns::key_count() const {
  std::shared_lock guard(lock_);
  return columns_.size();
}

std::optional<uint32_t> PropertyColumns::find_key(std::string_view key) const {
  std::shared_lock guard(lock_);
  auto it = key_ids_.find(key);
  if (it == key_ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<ZoneMapEntry> PropertyColumns::zone_map(std::string_view key) const {
  std::shared_lock guard(lock_);
  const PropertyColumn* column = find_column(key);
  if (!column) return std::nullopt;
  return column->zone_map;
}

std::optional<bool> PropertyColumns::column_removed(std::string_view key) const {
  std::shared_lock guard(lock_);
  const PropertyColumn* column = find_column(key);
  if (!column) return std::nullopt;
  return column->removed;
}

}  // namespace velmora::core
