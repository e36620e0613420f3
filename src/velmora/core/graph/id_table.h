#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace velmora::core {

// Slots indexed by a 64-bit id. Ids handed out by counters are dense from 0,
// so slots live in fixed-size segments (addresses stay stable as the table
// grows). An id far past the allocated segments goes to a sparse map instead,
// so a huge id never costs memory proportional to its value; such entries
// move into their segment when the dense part reaches them.
// Not thread-safe: the owner guards it with its own lock.
template <class Slot, unsigned kSegmentBits = 12>
class IdTable {
 public:
  static constexpr size_t kSegmentSize = size_t{1} << kSegmentBits;
  static constexpr size_t kMaxSegmentGap = 64;

  Slot* find(uint64_t id) noexcept {
    const uint64_t seg = id >> kSegmentBits;
    if (seg < segments_.size()) {
      if (Slot* s = segments_[seg].get()) return s + (id & (kSegmentSize - 1));
    }
    if (sparse_.empty()) return nullptr;
    auto it = sparse_.find(id);
    return it == sparse_.end() ? nullptr : &it->second;
  }
  const Slot* find(uint64_t id) const noexcept { return const_cast<IdTable*>(this)->find(id); }

  // The slot of `id`, value-initialised when new.
  Slot& get_or_create(uint64_t id) {
    const uint64_t seg = id >> kSegmentBits;
    if (seg < segments_.size() && segments_[seg]) return segments_[seg][id & (kSegmentSize - 1)];
    if (seg < segments_.size() + kMaxSegmentGap) return allocate_segment(seg)[id & (kSegmentSize - 1)];
    return sparse_[id];
  }

  // Visits every allocated slot (including value-initialised ones) as fn(id, slot).
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (size_t seg = 0; seg < segments_.size(); ++seg) {
      const Slot* s = segments_[seg].get();
      if (!s) continue;
      const uint64_t base = uint64_t{seg} << kSegmentBits;
      for (size_t i = 0; i < kSegmentSize; ++i) fn(base + i, s[i]);
    }
    for (const auto& [id, slot] : sparse_) fn(id, slot);
  }
  template <class Fn>
  void for_each_mut(Fn&& fn) {
    for (size_t seg = 0; seg < segments_.size(); ++seg) {
      Slot* s = segments_[seg].get();
      if (!s) continue;
      const uint64_t base = uint64_t{seg} << kSegmentBits;
      for (size_t i = 0; i < kSegmentSize; ++i) fn(base + i, s[i]);
    }
    for (auto& [id, slot] : sparse_) fn(id, slot);
  }

  // Visits the allocated dense slots with ids in [lo, hi) as fn(id, slot), in
  // id order; far ids kept apart are left to for_each_sparse.
  template <class Fn>
  void for_each_dense_in(uint64_t lo, uint64_t hi, Fn&& fn) const {
    for (uint64_t id = lo; id < hi;) {
      const uint64_t seg = id >> kSegmentBits;
      const uint64_t seg_end = std::min(hi, (seg + 1) << kSegmentBits);
      if (const Slot* s = segment(seg)) {
        for (; id < seg_end; ++id) fn(id, s[id & (kSegmentSize - 1)]);
      }
      id = seg_end;
    }
  }
  // Visits the slots of far ids (those not in a dense segment), in no order.
  template <class Fn>
  void for_each_sparse(Fn&& fn) const {
    for (const auto& [id, slot] : sparse_) fn(id, slot);
  }

  // The dense segment holding ids [index << kSegmentBits, ...), or nullptr.
  const Slot* segment(uint64_t index) const noexcept {
    return index < segments_.size() ? segments_[index].get() : nullptr;
  }
  Slot* segment(uint64_t index) noexcept {
    return index < segments_.size() ? segments_[index].get() : nullptr;
  }

  // Looks ids up one after another, reusing the segment of the previous id:
  // cheap for runs of nearby ids.
  class Cursor {
   public:
    explicit Cursor(const IdTable& table) : table_(table) {}
    [[gnu::always_inline]] const Slot* find(uint64_t id) noexcept {
      const uint64_t seg = id >> kSegmentBits;
      if (seg != seg_) {
        seg_ = seg;
        base_ = table_.segment(seg);
      }
      return base_ ? base_ + (id & (kSegmentSize - 1)) : table_.find(id);
    }

   private:
    const IdTable& table_;
    uint64_t seg_ = ~uint64_t{0};
    const Slot* base_ = nullptr;
  };

  // Slots allocated, dense and sparse (for memory figures).
  size_t allocated_slots() const noexcept {
    size_t n = sparse_.size();
    for (const auto& seg : segments_) n += seg ? kSegmentSize : 0;
    return n;
  }

  // Frees the slots of a dense segment (ids [index << kSegmentBits, ...)) or,
  // for a table of one-slot segments, the slot of a far id: the owner gives
  // back slots it no longer uses. Their ids read as never created.
  void release_segment(uint64_t index) {
    if (index < segments_.size()) {
      segments_[index].reset();
    } else if constexpr (kSegmentBits == 0) {
      sparse_.erase(index);
    }
  }
  // Calls fn(index, first slot) for every allocated dense segment, and, for a
  // table of one-slot segments, fn(id, slot) for every far id as well.
  template <class Fn>
  void for_each_segment_mut(Fn&& fn) {
    for (size_t seg = 0; seg < segments_.size(); ++seg)
      if (Slot* s = segments_[seg].get()) fn(uint64_t{seg}, s);
    if constexpr (kSegmentBits == 0) {
      for (auto& [id, slot] : sparse_) fn(id, &slot);
    }
  }

  // Drops the slots of far ids kept apart for which pred(id, slot) holds.
  template <class Pred>
  void erase_sparse_if(Pred&& pred) {
    for (auto it = sparse_.begin(); it != sparse_.end();) {
      if (pred(it->first, it->second)) sparse_.erase(it++);
      else ++it;
    }
  }

  // One past the highest id the dense part covers.
  uint64_t dense_limit() const noexcept { return uint64_t{segments_.size()} << kSegmentBits; }

 private:
  Slot* allocate_segment(uint64_t seg) {
    if (seg >= segments_.size()) segments_.resize(seg + 1);
    segments_[seg] = std::make_unique<Slot[]>(kSegmentSize);
    Slot* s = segments_[seg].get();
    if (!sparse_.empty()) {
      const uint64_t lo = seg << kSegmentBits, hi = lo + kSegmentSize;
      for (auto it = sparse_.begin(); it != sparse_.end();) {
        if (it->first >= lo && it->first < hi) {
          s[it->first - lo] = std::move(it->second);
          sparse_.erase(it++);
        } else {
          ++it;
        }
      }
    }
    return s;
  }

  std::vector<std::unique_ptr<Slot[]>> segments_;
  absl::flat_hash_map<uint64_t, Slot> sparse_;
};

}  // namespace velmora::core
