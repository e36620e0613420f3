#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/core/graph/id_table.h"

namespace velmora::core {

// A set of 64-bit ids kept by id segment (kSegmentIds neighbouring ids): a
// segment with few members holds them as a sorted list of offsets, a fuller one
// as a bitmap. Ids handed out in order land next to each other, so adding them
// touches the same few cache lines instead of random places in a hash table.
// Iteration runs in ascending id order within each segment, segments in the
// order of IdTable::for_each. Not thread-safe.
class IdSet {
 public:
  static constexpr unsigned kSegmentBits = 12;
  static constexpr uint64_t kSegmentIds = uint64_t{1} << kSegmentBits;

  // True when the id was not in the set.
  bool insert(uint64_t id) {
    Bucket& b = buckets_.get_or_create(id >> kSegmentBits);
    const auto offset = static_cast<uint16_t>(id & (kSegmentIds - 1));
    if (b.bits) {
      uint64_t& word = b.bits[offset / 64];
      const uint64_t bit = uint64_t{1} << (offset % 64);
      if (word & bit) return false;
      word |= bit;
    } else {
      auto pos = b.offsets.empty() || b.offsets.back() < offset
                     ? b.offsets.end()
                     : std::lower_bound(b.offsets.begin(), b.offsets.end(), offset);
      if (pos != b.offsets.end() && *pos == offset) return false;
      b.offsets.insert(pos, offset);
      if (b.offsets.size() > kMaxOffsets) to_bitmap(id >> kSegmentBits, b);
    }
    ++b.count;
    ++size_;
    return true;
  }

  // True when the id was in the set.
  bool erase(uint64_t id) {
    Bucket* b = buckets_.find(id >> kSegmentBits);
    if (!b || b->count == 0) return false;
    const auto offset = static_cast<uint16_t>(id & (kSegmentIds - 1));
    if (b->bits) {
      uint64_t& word = b->bits[offset / 64];
      const uint64_t bit = uint64_t{1} << (offset % 64);
      if (!(word & bit)) return false;
      word &= ~bit;
    } else {
      auto pos = std::lower_bound(b->offsets.begin(), b->offsets.end(), offset);
      if (pos == b->offsets.end() || *pos != offset) return false;
      b->offsets.erase(pos);
    }
    --b->count;
    --size_;
    return true;
  }

  [[gnu::always_inline]] bool contains(uint64_t id) const {
    // Segments held as bitmaps answer from the flat table of their bitmaps.
    const uint64_t seg = id >> kSegmentBits;
    if (seg < bitmaps_.size()) {
      if (const uint64_t* words = bitmaps_[seg]) return (words[(id & (kSegmentIds - 1)) >> 6] >> (id & 63)) & 1;
    }
    return contains_listed(id);
  }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // fn(id) for every member.
  template <class Fn>
  void for_each(Fn&& fn) const {
    buckets_.for_each([&](uint64_t segment, const Bucket& b) {
      if (b.count == 0) return;
      const uint64_t base = segment << kSegmentBits;
      if (b.bits) {
        for (uint64_t w = 0; w < kSegmentIds / 64; ++w) {
          for (uint64_t word = b.bits[w]; word != 0; word &= word - 1) {
            fn(base + w * 64 + static_cast<uint64_t>(__builtin_ctzll(word)));
          }
        }
      } else {
        for (uint16_t offset : b.offsets) fn(base + offset);
      }
    });
  }

  // Cuts the members into ranges of ids, in id order, each of about `size`
  // members: fn(lo, hi, members) for the members lo <= id < hi. A range
  // spans kMaxRangeSegments segments at most (for_each_in visits each), and
  // a range within a segment held as a bitmap ends at a multiple of 64.
  static constexpr uint64_t kMaxRangeSegments = 64;
  template <class Fn>
  void ranges(size_t size, Fn&& fn) const {
    size = std::max<size_t>(size, 1);
    uint64_t lo = 0, hi = 0;
    size_t members = 0;
    auto cut = [&] {
      if (members) fn(lo, hi, members);
      members = 0;
    };
    auto add = [&](uint64_t from, uint64_t to, size_t n) {
      if (members && ((from >> kSegmentBits) - (lo >> kSegmentBits) >= kMaxRangeSegments)) cut();
      if (!members) lo = from;
      hi = to;
      members += n;
      if (members >= size) cut();
    };
    buckets_.for_each([&](uint64_t segment, const Bucket& b) {
      if (b.count == 0) return;
      const uint64_t base = segment << kSegmentBits;
      if (b.bits) {
        for (uint64_t w = 0; w < kSegmentIds / 64; ++w) {
          if (const auto n = static_cast<size_t>(__builtin_popcountll(b.bits[w]))) add(base + w * 64, base + w * 64 + 64, n);
        }
      } else {
        for (uint16_t offset : b.offsets) add(base + offset, base + offset + 1, 1);
      }
    });
    cut();
  }

  // fn(id) for every member with lo <= id < hi, in id order.
  template <class Fn>
  void for_each_in(uint64_t lo, uint64_t hi, Fn&& fn) const {
    for (uint64_t segment = lo >> kSegmentBits; lo < hi; ++segment) {
      const uint64_t base = segment << kSegmentBits;
      const uint64_t end = std::min(hi, base + kSegmentIds);
      if (const Bucket* b = buckets_.find(segment); b && b->count) {
        if (b->bits) {
          for (uint64_t id = lo; id < end;) {
            const uint64_t w = (id - base) / 64;
            uint64_t word = b->bits[w] & (~uint64_t{0} << (id & 63));
            const uint64_t word_end = base + w * 64 + 64;
            if (end < word_end) word &= ~(~uint64_t{0} << (end & 63));
            for (; word != 0; word &= word - 1) fn(base + w * 64 + static_cast<uint64_t>(__builtin_ctzll(word)));
            id = word_end;
          }
        } else {
          auto from = std::lower_bound(b->offsets.begin(), b->offsets.end(), static_cast<uint16_t>(lo - base));
          for (; from != b->offsets.end() && base + *from < end; ++from) fn(base + *from);
        }
      }
      lo = end;
    }
  }

 private:
  // A sorted list of 2-byte offsets takes as much room as the 512-byte bitmap
  // at 256 members.
  static constexpr size_t kMaxOffsets = 256;

  struct Bucket {
    std::vector<uint16_t> offsets;        // sorted; unused once `bits` is there
    std::unique_ptr<uint64_t[]> bits;     // kSegmentIds bits
    uint32_t count = 0;
  };

  // Segments past this one keep their bitmaps out of the flat table (ids
  // far apart would make it large).
  static constexpr uint64_t kMaxFlatSegments = uint64_t{1} << 20;

  bool contains_listed(uint64_t id) const {
    const Bucket* b = buckets_.find(id >> kSegmentBits);
    if (!b || b->count == 0) return false;
    const auto offset = static_cast<uint16_t>(id & (kSegmentIds - 1));
    if (b->bits) return (b->bits[offset / 64] >> (offset % 64)) & 1;
    return std::binary_search(b->offsets.begin(), b->offsets.end(), offset);
  }

  void to_bitmap(uint64_t segment, Bucket& b) {
    b.bits = std::make_unique<uint64_t[]>(kSegmentIds / 64);
    for (uint16_t offset : b.offsets) b.bits[offset / 64] |= uint64_t{1} << (offset % 64);
    std::vector<uint16_t>().swap(b.offsets);
    if (segment < kMaxFlatSegments) {
      if (segment >= bitmaps_.size()) bitmaps_.resize(segment + 1, nullptr);
      bitmaps_[segment] = b.bits.get();
    }
  }

  IdTable<Bucket, 6> buckets_;  // by segment
  // By segment: its bitmap once it has one (a bitmap, once made, stays for
  // the life of the set), else null.
  std::vector<const uint64_t*> bitmaps_;
  size_t size_ = 0;
};

}  // namespace velmora::core
