#pragma once

#include <algorithm>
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
// made `tagged` also keeps a 32-bit tag per live id (an edge's type): per
// segment the one tag all its ids ever had, and only once a segment has seen a
// second tag, the tag of each id, so that a walk over ids of one tag needs no
// per-id tag read and such segments cost no room for tags. Per-id tags take a
// byte each while the segment's tags are all small, four bytes after.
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
      bits_.resize((seg + 1) * kWords);
    }
    const uint64_t bit = uint64_t{1} << (id & 63);
    if (!live) {
      bits_[id >> 6] &= ~bit;
      return;
    }
    bits_[id >> 6] |= bit;
    Segment& s = segments_[seg];
    if (created > s.max_created) s.max_created = created;
    if (created > max_created_) max_created_ = created;
    if (!tagged_) return;
    if (!s.tagged_once) {
      s.tagged_once = true;
      s.only_tag = tag;
    } else if (!s.small_tags && !s.tags && s.only_tag != tag) {
      // Every id made live so far had the one tag.
      if (s.only_tag < kSmallTags && tag < kSmallTags) {
        s.small_tags = std::make_unique<uint8_t[]>(kSegmentSize);
        std::fill_n(s.small_tags.get(), kSegmentSize, static_cast<uint8_t>(s.only_tag));
      } else {
        s.tags = std::make_unique<uint32_t[]>(kSegmentSize);
        std::fill_n(s.tags.get(), kSegmentSize, s.only_tag);
      }
    }
    if (s.small_tags && tag >= kSmallTags) {
      s.tags = std::make_unique<uint32_t[]>(kSegmentSize);
      std::copy_n(s.small_tags.get(), kSegmentSize, s.tags.get());
      s.small_tags.reset();
    }
    if (s.small_tags) {
      s.small_tags[id & (kSegmentSize - 1)] = static_cast<uint8_t>(tag);
    } else if (s.tags) {
      s.tags[id & (kSegmentSize - 1)] = tag;
    }
  }

  // True: the record is visible at `epoch` to every transaction. False: test
  // the record itself.
  [[gnu::always_inline]] bool surely_visible(uint64_t id, common::EpochId epoch) const noexcept {
    return Reader(*this, epoch).surely_visible(id);
  }
  // As surely_visible, also giving the tag (tagged maps only).
  [[gnu::always_inline]] bool surely_visible(uint64_t id, common::EpochId epoch, uint32_t* tag) const noexcept {
    return Reader(*this, epoch).surely_visible(id, tag);
  }

 private:
  static constexpr uint64_t kWords = kSegmentSize / 64;
  static constexpr uint32_t kSmallTags = 256;  // tags below it fit a byte
  struct Segment {
    common::EpochId max_created{0};
    uint32_t only_tag = 0;  // the tag of every id set live so far, while there are no per-id tags
    bool tagged_once = false;
    // Per id, once the segment has seen two tags: a byte each while every tag
    // is below kSmallTags, else four.
    std::unique_ptr<uint8_t[]> small_tags;
    std::unique_ptr<uint32_t[]> tags;
  };

 public:
  // The tests of surely_visible at one epoch, for a walk over many ids: holds
  // the map's arrays, so it must not outlive them nor a change of the map.
  class Reader {
   public:
    Reader() noexcept = default;  // settles nothing
    Reader(const LiveMap& map, common::EpochId epoch) noexcept
        : bits_(map.bits_.data()),
          segments_(map.segments_.data()),
          count_(map.segments_.size()),
          epoch_(epoch),
          settled_(map.max_created_ <= epoch) {}

    [[gnu::always_inline]] bool surely_visible(uint64_t id) const noexcept {
      // Every segment created up to `epoch`: the bit alone tells.
      if (settled_) return (id >> kSegmentBits) < count_ && bit(id);
      const uint64_t seg = id >> kSegmentBits;
      return seg < count_ && segments_[seg].max_created <= epoch_ && bit(id);
    }
    [[gnu::always_inline]] bool surely_visible(uint64_t id, uint32_t* tag) const noexcept {
      const uint64_t seg = id >> kSegmentBits;
      if (seg >= count_) return false;
      const Segment& s = segments_[seg];
      if (s.max_created > epoch_ || !bit(id)) return false;
      const uint64_t i = id & (kSegmentSize - 1);
      *tag = s.small_tags ? s.small_tags[i] : s.tags ? s.tags[i] : s.only_tag;
      return true;
    }

   private:
    friend class LiveMap;
    bool bit(uint64_t id) const noexcept { return (bits_[id >> 6] >> (id & 63)) & 1; }

    const uint64_t* bits_ = nullptr;
    const Segment* segments_ = nullptr;
    uint64_t count_ = 0;
    common::EpochId epoch_{0};
    bool settled_ = false;
  };

  // Tests ids of a tagged map against one wanted tag, at the cost of a bit
  // test for ids of the segment tested last whose ids all had one tag (runs of
  // neighbouring ids, as the edges of one node mostly are).
  class TagTest {
   public:
    enum Outcome : int { kAsk = -1, kOtherTag = 0, kWantedTag = 1 };
    TagTest() noexcept = default;  // settles nothing
    TagTest(const Reader& reader, uint32_t want) noexcept : reader_(reader), want_(want) {}

    // kWantedTag / kOtherTag: the record is surely visible (as surely_visible
    // tells) and has the wanted tag / another one. kAsk: the record must tell.
    [[gnu::always_inline]] Outcome test(uint64_t id) noexcept {
      const uint64_t seg = id >> kSegmentBits;
      if (seg != segment_) load(seg);
      if (kind_ == kUnsettled || !reader_.bit(id)) return kAsk;
      if (kind_ == kEachSmall) return small_tags_[id & (kSegmentSize - 1)] == want_ ? kWantedTag : kOtherTag;
      if (kind_ == kEach) return tags_[id & (kSegmentSize - 1)] == want_ ? kWantedTag : kOtherTag;
      return kind_ == kOne ? kWantedTag : kOtherTag;
    }

   private:
    enum Kind : uint8_t { kUnsettled, kOne, kOther, kEachSmall, kEach };
    void load(uint64_t seg) noexcept {
      segment_ = seg;
      kind_ = kUnsettled;
      if (seg >= reader_.count_) return;
      const Segment& s = reader_.segments_[seg];
      if (s.max_created > reader_.epoch_) return;
      small_tags_ = s.small_tags.get();
      tags_ = s.tags.get();
      if (small_tags_) {
        // No id of the segment has a tag too large for a byte.
        kind_ = want_ < kSmallTags ? kEachSmall : kOther;
      } else {
        kind_ = tags_ ? kEach : s.only_tag == want_ ? kOne : kOther;
      }
    }

    Reader reader_;
    uint32_t want_ = 0;
    uint64_t segment_ = ~uint64_t{0};
    Kind kind_ = kUnsettled;
    const uint8_t* small_tags_ = nullptr;
    const uint32_t* tags_ = nullptr;
  };

 private:
  bool tagged_;
  common::EpochId max_created_{0};  // over every segment
  std::vector<Segment> segments_;
  std::vector<uint64_t> bits_;  // kWords per segment
};

}  // namespace velmora::core
