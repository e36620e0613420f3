/*
 * Implements PackedSegment's edits of its pool: insert and take shift values by one slot inside a
 * block's room, and load lays out a fresh segment in one pass. A full room grows in place when it
 * ends the pool; otherwise it moves to the pool's end, or the pool is compacted.
 */
#include "velmora/core/graph/packed_segment.h"

#include <algorithm>
#include <utility>

#include "velmora/common/room_size.h"

namespace velmora::core {

using common::Value;

namespace {

// Room sizes: 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64 (room_size, up to a block).
uint32_t room_for(uint32_t n) {
  // A block holds at most 64 values, so no room is made larger than kSize.
  return static_cast<uint32_t>(std::min<uint64_t>(common::room_size(n), PackedBlock::kSize));
}

}  // namespace

void PackedSegment::insert(uint64_t id, Value value) {
  // Bits 6 to 9 of the id pick one of the 16 blocks and the low 6 bits the slot: id 1000 gives
  // block 15, slot 40.
  const uint64_t b = (id >> PackedBlock::kBits) & (kBlocks - 1);
  const uint64_t i = id & (PackedBlock::kSize - 1);
  const uint32_t n = blocks_[b].count();
  if (n == blocks_[b].room) grow(b, n + 1);
  PackedBlock& block = blocks_[b];
  // Read after grow, which may move the room or reallocate the pool.
  Value* v = pool_.data() + block.offset;
  const uint32_t at = block.position(i);
  // Values from the new one's position onward move one slot right; move_backward handles the
  // overlap, and the room has space for n + 1.
  std::move_backward(v + at, v + n, v + n + 1);
  v[at] = std::move(value);
  block.present |= uint64_t{1} << i;
}

Value PackedSegment::take(uint64_t id) {
  PackedBlock& block = blocks_[(id >> PackedBlock::kBits) & (kBlocks - 1)];
  const uint64_t i = id & (PackedBlock::kSize - 1);
  const uint32_t n = block.count();
  Value* v = pool_.data() + block.offset;
  const uint32_t at = block.position(i);
  Value out = std::move(v[at]);
  std::move(v + at + 1, v + n, v + at);
  // The room's last slot, now unused, is reset to an empty Value.
  v[n - 1] = Value();
  block.present &= ~(uint64_t{1} << i);
  return out;
}

void PackedSegment::load(std::span<const uint64_t> ids, std::span<Value> values) {
  uint32_t slots = 0;
  for (size_t at = 0; at < ids.size();) {
    PackedBlock& block = blocks_[(ids[at] >> PackedBlock::kBits) & (kBlocks - 1)];
    const uint64_t first = ids[at] >> PackedBlock::kBits;
    size_t end = at;
    for (; end < ids.size() && ids[end] >> PackedBlock::kBits == first; ++end) {
      block.present |= uint64_t{1} << (ids[end] & (PackedBlock::kSize - 1));
    }
    block.offset = slots;
    // Each run of ids sharing a block gets a room right after the previous run's, e.g. 5 ids get
    // room_for(5) = 6 slots.
    block.room = room_for(static_cast<uint32_t>(end - at));
    slots += block.room;
    at = end;
  }
  pool_.resize(slots);
  // Blocks are walked from 0 and ids ascend, so each block takes its count of values next in
  // order; empty blocks take none.
  for (size_t at = 0, k = 0; at < ids.size(); ++k) {
    const PackedBlock& block = blocks_[k];
    Value* v = pool_.data() + block.offset;
    for (uint32_t n = block.count(); n > 0; --n) *v++ = std::move(values[at++]);
  }
}

uint64_t PackedSegment::size() const noexcept {
  uint64_t n = 0;
  for (const PackedBlock& block : blocks_) n += block.count();
  return n;
}

void PackedSegment::shrink() {
  compact(kBlocks, 0);  // no block asks for more room
  pool_.shrink_to_fit();
}

void PackedSegment::grow(uint64_t b, uint32_t need) {
  PackedBlock& block = blocks_[b];
  const uint32_t room = room_for(need);
  const auto size = static_cast<uint32_t>(pool_.size());
  if (block.offset + block.room == size && block.room > 0) {
    // The last room of the pool grows in place.
    extend(room - block.room);
    block.room = room;
    return;
  }
  // Compacts when the slots left behind, counting this room, exceed a quarter of the slots in use
  // and reach 64: size 300, left_behind_ 60, room 8 gives 68 > 60 and 68 >= 64.
  if (left_behind_ + block.room > (size - left_behind_) / 4 && left_behind_ + block.room >= PackedBlock::kSize) {
    compact(b, room);
    return;
  }
  extend(room);
  // Iterators are taken after extend, which may reallocate; the old room stays in the pool unused.
  std::move(pool_.begin() + block.offset, pool_.begin() + block.offset + block.count(), pool_.begin() + size);
  left_behind_ += block.room;
  block.offset = size;
  block.room = room;
}

void PackedSegment::extend(uint32_t n) {
  // A quarter more at a time: a loaded column keeps little spare room.
  const size_t size = pool_.size() + n;
  if (size > pool_.capacity()) pool_.reserve(std::max(size, pool_.size() + pool_.size() / 4));
  pool_.resize(size);
}

void PackedSegment::compact(uint64_t b, uint32_t need) {
  uint32_t total = 0;
  // The new pool is exactly the sum of the rooms, so nothing is left behind after it.
  for (uint64_t k = 0; k < kBlocks; ++k) total += k == b ? need : room_for(blocks_[k].count());
  std::vector<Value> pool(total);
  uint32_t at = 0;
  for (uint64_t k = 0; k < kBlocks; ++k) {
    PackedBlock& block = blocks_[k];
    const uint32_t n = block.count();
    std::move(pool_.begin() + block.offset, pool_.begin() + block.offset + n, pool.begin() + at);
    block.offset = at;
    block.room = k == b ? need : room_for(n);
    at += block.room;
  }
  pool_ = std::move(pool);
  left_behind_ = 0;
}

}  // namespace velmora::core
