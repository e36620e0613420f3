#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"

namespace velmora::core {

// Slots indexed by a 64-bit id. Ids handed out by counters are dense, so
// slots live in fixed-size segments (addresses stay stable as the table
// grows), found through a directory indexed by segment. The directory may
// reach an id past the segments in use as long as it costs no more than the
// slots held; an id farther out goes to an ordered map instead, so a huge id
// never costs memory proportional to its value. Such entries move into their
// segment when it is allocated.
//
// A segment whose ids have all been retired by the owner (retire()) is freed:
// its ids read as never created through find(), and retired() tells them
// from ids never seen, so a range of dead ids holds no memory per id.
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

  // The slot of `id`, value-initialised when new. An id of a freed retired
  // segment gets a new slot: the owner asks retired() first where it matters.
  Slot& get_or_create(uint64_t id) {
    const uint64_t seg = id >> kSegmentBits;
    if (seg < segments_.size() && segments_[seg]) return segments_[seg][id & (kSegmentSize - 1)];
    if (seg < segments_.size() || directory_may_reach(seg)) return allocate_segment(seg)[id & (kSegmentSize - 1)];
    return sparse_[id];
  }

  // The same, a new segment taking the slots of `made` (kSegmentSize of
  // them, value-initialised; made ahead, as on another thread) when it holds
  // them; `made` keeps them when no segment is made.
  Slot& get_or_create(uint64_t id, std::unique_ptr<Slot[]>& made) {
    const uint64_t seg = id >> kSegmentBits;
    if (seg < segments_.size() && segments_[seg]) return segments_[seg][id & (kSegmentSize - 1)];
    if (seg < segments_.size() || directory_may_reach(seg)) {
      return allocate_segment(seg, std::move(made))[id & (kSegmentSize - 1)];
    }
    return sparse_[id];
  }

  // Visits every allocated slot (including value-initialised ones) as
  // fn(id, slot), in id order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    walk(0, [&](uint64_t id, const Slot& slot) {
      fn(id, slot);
      return true;
    });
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

  // Visits fn(id, slot) for the allocated slots with ids from `from` on, in
  // id order; fn returns false to stop. Returns the id to go on from, none
  // once every slot was visited. Costs the slots visited and the directory
  // entries passed, wherever the ids sit.
  template <class Fn>
  std::optional<uint64_t> walk(uint64_t from, Fn&& fn) const {
    auto far = sparse_.lower_bound(from);
    const uint64_t dense = dense_limit();
    for (uint64_t id = from; id < dense;) {
      const uint64_t seg = id >> kSegmentBits;
      const uint64_t end = (seg + 1) << kSegmentBits;
      if (const Slot* s = segments_[seg].get()) {
        for (; id < end; ++id) {
          if (!fn(id, s[id & (kSegmentSize - 1)])) return id + 1;
        }
        continue;
      }
      // A segment not allocated may hold far ids that came before the
      // directory reached it.
      for (; far != sparse_.end() && far->first < end; ++far) {
        if (!fn(far->first, far->second)) return far->first + 1;
      }
      id = end;
    }
    for (; far != sparse_.end(); ++far) {
      if (!fn(far->first, far->second)) return far->first + 1;
    }
    return std::nullopt;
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
  // Visits the slots of far ids (those not in a dense segment), in id order.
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
  size_t allocated_slots() const noexcept { return allocated_ * kSegmentSize + sparse_.size(); }

  // Frees the slots of a dense segment (ids [index << kSegmentBits, ...)) or,
  // for a table of one-slot segments, the slot of a far id: the owner gives
  // back slots it no longer uses. Their ids read as never created.
  void release_segment(uint64_t index) {
    if (index < segments_.size()) {
      if (segments_[index]) --allocated_;
      segments_[index].reset();
      if (index < retired_.size()) retired_[index] = 0;
    } else if constexpr (kSegmentBits == 0) {
      sparse_.erase(index);
    }
  }

  // The owner has made the slot of `id` its retired form, which no later
  // change touches: once every id of a dense segment is retired, the segment
  // is freed and its ids read as retired() instead. Call once per id.
  void retire(uint64_t id) {
    const uint64_t seg = id >> kSegmentBits;
    if (seg >= segments_.size() || !segments_[seg]) return;  // a far id keeps its slot
    if (retired_.size() <= seg) retired_.resize(segments_.size(), 0);
    if (++retired_[seg] < kSegmentSize) return;
    segments_[seg].reset();
    --allocated_;
  }
  // True when `id` lies in a segment freed once all its ids were retired.
  bool retired(uint64_t id) const noexcept {
    const uint64_t seg = id >> kSegmentBits;
    return seg < retired_.size() && retired_[seg] == kSegmentSize && !segments_[seg];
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
    absl::erase_if(sparse_, [&](const auto& entry) { return pred(entry.first, entry.second); });
  }

  // One past the highest id the directory covers.
  uint64_t dense_limit() const noexcept { return uint64_t{segments_.size()} << kSegmentBits; }

 private:
  // Whether the directory may grow to hold segment `seg`: a short way past
  // its end, or as far as the slots held (the new segment's included) pay
  // for in memory, so that ids which all sit high stay dense.
  bool directory_may_reach(uint64_t seg) const noexcept {
    if (seg < segments_.size() + kMaxSegmentGap) return true;
    const uint64_t held = ((allocated_ + 1) * kSegmentSize + sparse_.size()) * sizeof(Slot);
    return seg < held / sizeof(void*);
  }

  Slot* allocate_segment(uint64_t seg, std::unique_ptr<Slot[]> made = nullptr) {
    if (seg >= segments_.size()) segments_.resize(seg + 1);
    if (seg < retired_.size()) retired_[seg] = 0;
    segments_[seg] = made ? std::move(made) : std::make_unique<Slot[]>(kSegmentSize);
    ++allocated_;
    Slot* s = segments_[seg].get();
    if (!sparse_.empty()) {
      const uint64_t lo = seg << kSegmentBits;
      auto it = sparse_.lower_bound(lo);
      while (it != sparse_.end() && it->first - lo < kSegmentSize) {
        s[it->first - lo] = std::move(it->second);
        it = sparse_.erase(it);
      }
    }
    return s;
  }

  std::vector<std::unique_ptr<Slot[]>> segments_;
  absl::btree_map<uint64_t, Slot> sparse_;
  // By segment, the ids retired (kSegmentSize with a freed segment: all of
  // them); empty until the first retirement.
  std::vector<uint32_t> retired_;
  uint64_t allocated_ = 0;  // segments allocated
};

}  // namespace velmora::core
