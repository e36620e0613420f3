#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "velmora/common/ids.h"

namespace velmora::core {

// A compact first test of visibility for records kept in an IdTable: one bit
// per id, set while the record is present and not deleted, and per segment of
// ids the highest creation epoch it has seen. A record whose bit is set and
// whose segment's highest creation epoch is at or before `epoch` is visible at
// `epoch` to every transaction (its own creator included), so walks that test
// many scattered records read a bit per id instead of the records. Anything
// else (bit clear, or a segment with later creations) must be decided on the
// record itself. Ids far past the dense part are never marked, but their
// creation epochs count in max_created().
// Not thread-safe: the owner updates it under the lock of its records.
class LiveMap {
 public:
  static constexpr unsigned kSegmentBits = 12;
  static constexpr uint64_t kSegmentSize = uint64_t{1} << kSegmentBits;
  static constexpr uint64_t kMaxSegmentGap = 64;

  // Record `id` is now live (present, not deleted) or not; `created` is its
  // creation epoch when live.
  void set(uint64_t id, bool live, common::EpochId created) {
    if (live && created > max_created_) max_created_ = created;
    const uint64_t seg = id >> kSegmentBits;
    if (seg >= max_created_by_segment_.size()) {
      if (!live || seg >= max_created_by_segment_.size() + kMaxSegmentGap) return;
      max_created_by_segment_.resize(seg + 1);
      bits_.resize((seg + 1) * kWords);
    }
    const uint64_t bit = uint64_t{1} << (id & 63);
    if (!live) {
      bits_[id >> 6] &= ~bit;
      return;
    }
    bits_[id >> 6] |= bit;
    common::EpochId& seg_max = max_created_by_segment_[seg];
    if (created > seg_max) seg_max = created;
  }

  // The highest creation epoch of any record ever set live: at or before
  // `epoch`, every live record is visible there to every transaction.
  common::EpochId max_created() const noexcept { return max_created_; }

  // True: the record is visible at `epoch` to every transaction. False: test
  // the record itself.
  [[gnu::always_inline]] bool surely_visible(uint64_t id, common::EpochId epoch) const noexcept {
    return Reader(*this, epoch).surely_visible(id);
  }

  // The tests of surely_visible at one epoch, for a walk over many ids: holds
  // the map's arrays, so it must not outlive them nor a change of the map.
  class Reader {
   public:
    Reader() noexcept = default;  // settles nothing
    Reader(const LiveMap& map, common::EpochId epoch) noexcept
        : bits_(map.bits_.data()),
          max_created_(map.max_created_by_segment_.data()),
          count_(map.max_created_by_segment_.size()),
          epoch_(epoch),
          settled_(map.max_created_ <= epoch) {}

    [[gnu::always_inline]] bool surely_visible(uint64_t id) const noexcept {
      const uint64_t seg = id >> kSegmentBits;
      if (seg >= count_) return false;
      // Every segment created up to `epoch`: the bit alone tells.
      return (settled_ || max_created_[seg] <= epoch_) && bit(id);
    }
    // The ids of [first, first + 64) surely visible, as bits (first a
    // multiple of 64).
    [[gnu::always_inline]] uint64_t surely_visible_word(uint64_t first) const noexcept {
      const uint64_t seg = first >> kSegmentBits;
      if (seg >= count_ || !(settled_ || max_created_[seg] <= epoch_)) return 0;
      return bits_[first >> 6];
    }

   private:
    [[gnu::always_inline]] bool bit(uint64_t id) const noexcept { return (bits_[id >> 6] >> (id & 63)) & 1; }

    const uint64_t* bits_ = nullptr;
    const common::EpochId* max_created_ = nullptr;
    uint64_t count_ = 0;
    common::EpochId epoch_{0};
    bool settled_ = false;
  };

 private:
  static constexpr uint64_t kWords = kSegmentSize / 64;

  common::EpochId max_created_{0};                       // over every record
  std::vector<common::EpochId> max_created_by_segment_;  // the dense part
  std::vector<uint64_t> bits_;                           // kWords per segment
};

}  // namespace velmora::core
