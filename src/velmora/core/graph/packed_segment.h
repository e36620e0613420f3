#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora/common/value.h"

namespace velmora::core {

// The values of 64 consecutive entity ids in a sparse column: a bit per id
// tells a stored Null from no value, and the values of the ids that hold one
// lie side by side, in id order, in a room of their segment's pool.
struct PackedBlock {
  static constexpr unsigned kBits = 6;
  static constexpr uint64_t kSize = uint64_t{1} << kBits;

  uint64_t present = 0;
  uint32_t offset = 0;  // the room's first slot in the pool
  uint32_t room = 0;    // slots in the room

  // Where slot i's value lies (or would go) in the room.
  uint32_t position(uint64_t i) const noexcept {
    return static_cast<uint32_t>(__builtin_popcountll(present & ((uint64_t{1} << i) - 1)));
  }
  uint32_t count() const noexcept { return static_cast<uint32_t>(__builtin_popcountll(present)); }
  // Whether slots first .. first + count - 1 all hold a value (count >= 1):
  // their values then follow one another from first's.
  bool all_present(uint64_t first, uint64_t count) const noexcept {
    const uint64_t mask = (count == kSize ? ~uint64_t{0} : (uint64_t{1} << count) - 1) << first;
    return (present & mask) == mask;
  }
};

// Sixteen blocks of a sparse column (1024 consecutive ids) and the pool that
// holds their values: a column that only some entities use (a property of one
// label among many) takes room for its values only, and the values of
// neighbouring ids stay together in memory. A block whose room is full moves
// to a larger one at the end of the pool; once the rooms left behind add up
// to a quarter of the pool, the rooms are laid out again in block order.
class PackedSegment {
 public:
  static constexpr unsigned kBits = PackedBlock::kBits + 4;
  static constexpr uint64_t kBlocks = uint64_t{1} << (kBits - PackedBlock::kBits);

  const PackedBlock& block(uint64_t id) const noexcept { return blocks_[(id >> PackedBlock::kBits) & (kBlocks - 1)]; }
  // The first value of a block's room.
  const common::Value* values(const PackedBlock& b) const noexcept { return pool_.data() + b.offset; }

  const common::Value* get(uint64_t id) const noexcept {
    const PackedBlock& b = block(id);
    const uint64_t i = id & (PackedBlock::kSize - 1);
    return (b.present >> i) & 1 ? values(b) + b.position(i) : nullptr;
  }
  // Starts fetching the words get(id) reads before the value.
  void prefetch(uint64_t id) const noexcept {
    __builtin_prefetch(&block(id));
    __builtin_prefetch(&pool_);
  }
  common::Value* get(uint64_t id) noexcept {
    return const_cast<common::Value*>(static_cast<const PackedSegment&>(*this).get(id));
  }
  // fn(id, value) for every value held, moved out, with `first_id` the id of
  // the segment's first slot; the segment is left for dropping.
  template <class Fn>
  void drain(uint64_t first_id, Fn&& fn) {
    for (uint64_t b = 0; b < kBlocks; ++b) {
      common::Value* v = pool_.data() + blocks_[b].offset;
      for (uint64_t bits = blocks_[b].present; bits != 0; bits &= bits - 1)
        fn(first_id + (b << PackedBlock::kBits) + static_cast<uint64_t>(__builtin_ctzll(bits)), std::move(*v++));
    }
  }
  // fn(id, value) for every value held, in id order.
  template <class Fn>
  void for_each_value(uint64_t first_id, Fn&& fn) const {
    for (uint64_t b = 0; b < kBlocks; ++b) {
      const common::Value* v = pool_.data() + blocks_[b].offset;
      for (uint64_t bits = blocks_[b].present; bits != 0; bits &= bits - 1)
        fn(first_id + (b << PackedBlock::kBits) + static_cast<uint64_t>(__builtin_ctzll(bits)), *v++);
    }
  }
  // Stores the value of an id that holds none.
  void insert(uint64_t id, common::Value value);
  // Stores values[i] under ids[i] (ascending, within the segment) in a
  // segment that holds no value yet, laid out as inserting them one by one
  // in that order would: each block's room right after the one before, at
  // room_for(its values), the pool as long as the rooms.
  void load(std::span<const uint64_t> ids, std::span<common::Value> values);
  // Values held, and the pool's slots for them.
  uint64_t size() const noexcept;
  uint64_t slots() const noexcept { return pool_.size(); }
  // Gives back the pool's spare room: every room holds its values only.
  void shrink();
  // Takes out the value of an id that holds one.
  common::Value take(uint64_t id);

 private:
  // Gives block b a room for `need` values (keeping its values in order).
  void grow(uint64_t b, uint32_t need);
  // Adds n slots at the end of the pool.
  void extend(uint32_t n);
  // Lays the rooms out again in block order, block b's of `need` slots.
  void compact(uint64_t b, uint32_t need);

  PackedBlock blocks_[kBlocks];
  std::vector<common::Value> pool_;
  uint32_t left_behind_ = 0;  // pool slots of rooms blocks moved out of
};

}  // namespace velmora::core
