#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/common/ids.h"

namespace velmora::core {

// A compact first test of visibility for records kept in an IdTable: one bit
// per id, set while the record is present and not deleted, and per segment of
// ids the highest creation epoch it has seen. A record whose bit is set and
// whose segment's highest creation epoch is at or before `epoch` is visible at
// `epoch` to every transaction (its own creator included), so walks that test
// many scattered records read a few bytes per id instead of the records.
// Anything else (bit clear, or a segment with later creations) must be decided
// on the record itself. Ids far past the dense part are never marked. A map
// made `tagged` also keeps a 32-bit tag per live id (an edge's type), and per
// segment the one tag all its ids ever had, while they had only one, so that
// a walk over ids of one tag needs no per-id tag read.
// Not thread-safe: the owner updates it under the lock of its records.
class LiveMap {
 public:
  static constexpr unsigned kSegmentBits = 12;
  static constexpr uint64_t kSegmentSize = uint64_t{1} << kSegmentBits;
  static constexpr uint64_t kMaxSegmentGap = 64;

  explicit LiveMap(bool tagged = false) : tagged_(tagged) {}

  // Record `id` is now live (present, not deleted) or not; `created` is its
  // creation epoch and `tag` its tag when live.
  void set(uint64_t id, bool live, common::EpochId created, uint32_t tag = 0) {
    const uint64_t seg = id >> kSegmentBits;
    if (seg >= segments_.size()) {
      if (!live || seg >= segments_.size() + kMaxSegmentGap) return;
      segments_.resize(seg + 1);
    }
    std::unique_ptr<Segment>& s = segments_[seg];
    if (!s) {
      if (!live) return;
      s = std::make_unique<Segment>();
      if (tagged_) s->tags = std::make_unique<uint32_t[]>(kSegmentSize);
    }
    const uint64_t bit = uint64_t{1} << (id & 63);
    uint64_t& word = s->bits[(id >> 6) & (kWords - 1)];
    if (live) {
      word |= bit;
      if (created > s->max_created) s->max_created = created;
      if (tagged_) {
        s->tags[id & (kSegmentSize - 1)] = tag;
        if (!s->tagged_once) {
          s->tagged_once = true;
          s->only_tag = tag;
        } else if (s->only_tag != tag) {
          s->mixed = true;
        }
      }
    } else {
      word &= ~bit;
    }
  }

  // True: the record is visible at `epoch` to every transaction. False: test
  // the record itself.
  [[gnu::always_inline]] bool surely_visible(uint64_t id, common::EpochId epoch) const noexcept {
    const Segment* s = live_segment(id, epoch);
    return s != nullptr;
  }
  // As surely_visible, also giving the tag (tagged maps only).
  [[gnu::always_inline]] bool surely_visible(uint64_t id, common::EpochId epoch, uint32_t* tag) const noexcept {
    const Segment* s = live_segment(id, epoch);
    if (!s) return false;
    *tag = s->mixed ? s->tags[id & (kSegmentSize - 1)] : s->only_tag;
    return true;
  }

 private:
  static constexpr uint64_t kWords = kSegmentSize / 64;
  struct Segment {
    common::EpochId max_created{0};
    uint64_t bits[kWords] = {};
    std::unique_ptr<uint32_t[]> tags;  // tagged maps only
    uint32_t only_tag = 0;     // the tag of every id set live so far, unless `mixed`
    bool tagged_once = false;
    bool mixed = false;
  };
  // The segment of a record surely visible at `epoch`, or nullptr.
  [[gnu::always_inline]] const Segment* live_segment(uint64_t id, common::EpochId epoch) const noexcept {
    const uint64_t seg = id >> kSegmentBits;
    if (seg >= segments_.size()) return nullptr;
    const Segment* s = segments_[seg].get();
    if (!s || s->max_created > epoch || !((s->bits[(id >> 6) & (kWords - 1)] >> (id & 63)) & 1)) return nullptr;
    return s;
  }

  bool tagged_;
  std::vector<std::unique_ptr<Segment>> segments_;
};

}  // namespace velmora::core
