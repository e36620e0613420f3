#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::core {

// The label ids of a node, ascending, as its record keeps them: up to two in
// the record itself (`labels`, `label_count` of them), more in an entry of this
// pool, whose index then sits in labels[0] with label_count kPooled. Most
// nodes carry one or two labels, so most records need no entry.
// Slot is any record with the members `uint32_t labels[2]` and
// `uint8_t label_count`. Not thread-safe: the owner guards it with the lock
// of the label sets.
class LabelPool {
 public:
  static constexpr uint8_t kPooled = 3;
  static constexpr size_t kInline = 2;

  template <class Slot>
  std::span<const uint32_t> view(const Slot& s) const noexcept {
    if (s.label_count == kPooled) return entries_[s.labels[0]];
    return std::span<const uint32_t>(s.labels, s.label_count);
  }

  template <class Slot>
  bool contains(const Slot& s, uint32_t label) const noexcept {
    const auto ids = view(s);
    return std::binary_search(ids.begin(), ids.end(), label);
  }

  // Replaces the slot's labels with `sorted` (ascending, no repeats).
  template <class Slot>
  void assign(Slot& s, std::span<const uint32_t> sorted) {
    clear(s);
    if (sorted.size() <= kInline) {
      std::copy(sorted.begin(), sorted.end(), s.labels);
      s.label_count = static_cast<uint8_t>(sorted.size());
      return;
    }
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
      entries_[index].assign(sorted.begin(), sorted.end());
    } else {
      index = static_cast<uint32_t>(entries_.size());
      entries_.emplace_back(sorted.begin(), sorted.end());
    }
    s.labels[0] = index;
    s.label_count = kPooled;
  }

  // True when the label was not there.
  template <class Slot>
  bool insert(Slot& s, uint32_t label) {
    const auto ids = view(s);
    auto pos = std::lower_bound(ids.begin(), ids.end(), label);
    if (pos != ids.end() && *pos == label) return false;
    if (s.label_count == kPooled) {
      auto& entry = entries_[s.labels[0]];
      entry.insert(entry.begin() + (pos - ids.begin()), label);
      return true;
    }
    std::vector<uint32_t> grown(ids.begin(), pos);
    grown.push_back(label);
    grown.insert(grown.end(), pos, ids.end());
    assign(s, grown);
    return true;
  }

  // True when the label was there.
  template <class Slot>
  bool erase(Slot& s, uint32_t label) {
    const auto ids = view(s);
    auto pos = std::lower_bound(ids.begin(), ids.end(), label);
    if (pos == ids.end() || *pos != label) return false;
    std::vector<uint32_t> rest(ids.begin(), pos);
    rest.insert(rest.end(), pos + 1, ids.end());
    assign(s, rest);
    return true;
  }

  template <class Slot>
  void clear(Slot& s) {
    if (s.label_count == kPooled) {
      std::vector<uint32_t>().swap(entries_[s.labels[0]]);
      free_.push_back(s.labels[0]);
    }
    s.labels[0] = s.labels[1] = 0;
    s.label_count = 0;
  }

  // Heap bytes of the entries (an estimate).
  size_t bytes() const noexcept {
    size_t n = entries_.capacity() * sizeof(std::vector<uint32_t>) + free_.capacity() * sizeof(uint32_t);
    for (const auto& e : entries_) n += e.capacity() * sizeof(uint32_t);
    return n;
  }

 private:
  std::vector<std::vector<uint32_t>> entries_;
  std::vector<uint32_t> free_;  // entries no slot uses
};

}  // namespace velmora::core
