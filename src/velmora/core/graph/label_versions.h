#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "velmora/common/ids.h"
#include "velmora/common/read_view.h"
#include "velmora/common/version_chain.h"
#include "velmora/core/graph/id_set.h"

namespace velmora::core {

// One write of a node's label: whether the node carried the label before it
// (the before-image), stamped with the writer's epoch (its pending epoch
// until it commits) and the writer.
struct LabelChange {
  uint32_t label = 0;
  bool was_present = false;
  common::EpochId stamp{0};
  common::TxId writer{0};
};

// The before-images of label writes, so that a reader at an older view reads
// a node's labels as they stood for it while the label sets and the label
// index hold them as they stand now. A reader takes the current presence and
// walks the node's changes of the label newest first: while a change is not
// part of its view, the answer becomes that change's before-image.
// Not thread-safe: the store guards it with its label lock.
class LabelVersions {
 public:
  bool empty() const noexcept { return count_ == 0; }
  size_t size() const noexcept { return count_; }
  // Whether some change of the label is kept (else the label index is exact
  // at every view).
  bool any(uint32_t label) const noexcept { return label < per_label_.size() && per_label_[label] > 0; }
  bool has_node(uint64_t node) const { return count_ != 0 && by_node_.contains(node); }

  void add(uint64_t node, const LabelChange& change) {
    by_node_[node].push_back(change);
    if (per_label_.size() <= change.label) {
      per_label_.resize(size_t{change.label} + 1, 0);
      nodes_of_label_.resize(size_t{change.label} + 1);
    }
    ++per_label_[change.label];
    nodes_of_label_[change.label].insert(node);
    ++count_;
  }

  // Whether the node carries the label at `view`, given whether it does now.
  bool present_at(uint64_t node, uint32_t label, bool now, const common::ReadView& view) const {
    if (!any(label)) return now;
    auto it = by_node_.find(node);
    if (it == by_node_.end()) return now;
    return present_in(it->second, label, now, view);
  }

  // Turns `labels` (the node's label ids now, ascending) into those it
  // carried at `view`.
  template <class Set>
  void labels_at(uint64_t node, Set& labels, const common::ReadView& view) const {
    if (count_ == 0) return;
    auto it = by_node_.find(node);
    if (it == by_node_.end()) return;
    const Changes& changes = it->second;
    for (size_t k = changes.size(); k-- > 0;) {
      const uint32_t label = changes[k].label;
      // Each label once: at its newest change.
      bool later = false;
      for (size_t j = k + 1; j < changes.size() && !later; ++j) later = changes[j].label == label;
      if (later) continue;
      const auto pos = std::lower_bound(labels.begin(), labels.end(), label);
      const bool now = pos != labels.end() && *pos == label;
      const bool then = present_in(changes, label, now, view);
      if (then == now) continue;
      if (then) {
        labels.insert(pos, label);
      } else {
        labels.erase(pos);
      }
    }
  }

  // Calls fn(node) for every node with a kept change of the label whose id
  // lies in [lo, hi), in id order.
  template <class Fn>
  void for_each_node_in(uint32_t label, uint64_t lo, uint64_t hi, Fn&& fn) const {
    if (!any(label)) return;
    const IdSet& nodes = nodes_of_label_[label];
    if (lo == 0 && hi == ~uint64_t{0}) {
      nodes.for_each(fn);  // every one (not in id order across segments)
    } else {
      nodes.for_each_in(lo, hi, fn);
    }
  }
  // The nodes with a kept change of the label cut into ranges (IdSet::ranges).
  template <class Fn>
  void ranges(uint32_t label, size_t size, Fn&& fn) const {
    if (any(label)) nodes_of_label_[label].ranges(size, fn);
  }

  // Undo of a write not yet final: drops the newest change of (node, label)
  // when `in_flight` says it is one (a change a stopped or rolled-back write
  // made; an older one belongs to a write that is kept). The change dropped.
  template <class InFlight>
  std::optional<LabelChange> drop_newest(uint64_t node, uint32_t label, InFlight&& in_flight) {
    auto it = by_node_.find(node);
    if (it == by_node_.end()) return std::nullopt;
    Changes& changes = it->second;
    for (size_t k = changes.size(); k-- > 0;) {
      if (changes[k].label != label) continue;
      if (!in_flight(changes[k])) return std::nullopt;
      const LabelChange dropped = changes[k];
      erase_at(it, k);
      return dropped;
    }
    return std::nullopt;
  }

  // A commit: the writer's pending changes take its commit epoch.
  void restamp(common::TxId writer, common::EpochId epoch) {
    if (count_ == 0) return;
    for (auto& [node, changes] : by_node_)
      for (LabelChange& c : changes)
        if (c.writer == writer && common::is_pending(c.stamp)) c.stamp = epoch;
  }
  // A rollback's leftovers: every pending change of the writer goes.
  void drop_pending_of(common::TxId writer) {
    drop_if([&](const LabelChange& c) { return c.writer == writer && common::is_pending(c.stamp); });
  }
  // A node given back: no reader reads it any more.
  void forget_node(uint64_t node) {
    if (count_ == 0) return;
    auto it = by_node_.find(node);
    if (it == by_node_.end()) return;
    for (size_t k = it->second.size(); k-- > 0;) erase_at(it, k);
  }

  // Frees the changes no reader needs: a change stamped after `floor` (not
  // yet seen by new readers) or pending is kept; a committed one only when
  // some pinned epoch P (of `pins`, ascending, all below `floor`) reads
  // before it and it is the oldest change of its (node, label) after P. The
  // changes of (node, label) only (after a write), or of every node.
  void prune(uint64_t node, uint32_t label, common::EpochId floor, std::span<const common::EpochId> pins) {
    auto it = by_node_.find(node);
    if (it == by_node_.end()) return;
    prune_group(it, label, floor, pins);
  }
  void prune_all(common::EpochId floor, std::span<const common::EpochId> pins) {
    if (count_ == 0) return;
    std::vector<uint64_t> nodes;
    nodes.reserve(by_node_.size());
    for (const auto& [node, changes] : by_node_) nodes.push_back(node);
    for (uint64_t node : nodes) {
      auto it = by_node_.find(node);
      absl::InlinedVector<uint32_t, 4> labels;
      for (const LabelChange& c : it->second)
        if (std::find(labels.begin(), labels.end(), c.label) == labels.end()) labels.push_back(c.label);
      for (uint32_t label : labels) {
        it = by_node_.find(node);
        if (it == by_node_.end()) break;
        prune_group(it, label, floor, pins);
      }
    }
  }

  // Heap bytes held (an estimate).
  size_t bytes() const noexcept {
    return by_node_.capacity() * (sizeof(uint64_t) + sizeof(Changes)) + per_label_.capacity() * sizeof(uint64_t);
  }

 private:
  using Changes = absl::InlinedVector<LabelChange, 1>;  // oldest first
  using Map = absl::flat_hash_map<uint64_t, Changes>;

  static bool present_in(const Changes& changes, uint32_t label, bool now, const common::ReadView& view) {
    for (size_t k = changes.size(); k-- > 0;) {
      const LabelChange& c = changes[k];
      if (c.label != label) continue;
      if (common::change_visible(c.stamp, c.writer, view)) break;
      now = c.was_present;
    }
    return now;
  }

  void erase_at(Map::iterator it, size_t k) {
    const uint64_t node = it->first;
    Changes& changes = it->second;
    const uint32_t label = changes[k].label;
    changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(k));
    --count_;
    --per_label_[label];
    const bool more = std::any_of(changes.begin(), changes.end(), [&](const LabelChange& c) { return c.label == label; });
    if (!more) nodes_of_label_[label].erase(node);
    if (changes.empty()) by_node_.erase(it);
  }

  template <class Pred>
  void drop_if(Pred&& pred) {
    if (count_ == 0) return;
    std::vector<std::pair<uint64_t, size_t>> doomed;
    for (const auto& [node, changes] : by_node_)
      for (size_t k = changes.size(); k-- > 0;)
        if (pred(changes[k])) doomed.emplace_back(node, k);
    // Per node from the back, so that earlier positions stay valid.
    for (const auto& [node, k] : doomed) erase_at(by_node_.find(node), k);
  }

  void prune_group(Map::iterator it, uint32_t label, common::EpochId floor, std::span<const common::EpochId> pins) {
    Changes& changes = it->second;
    // The committed stamps of the group in order; the change after a pin is
    // the first whose stamp exceeds it.
    common::EpochId previous{0};
    bool first = true;
    absl::InlinedVector<size_t, 4> doomed;
    for (size_t k = 0; k < changes.size(); ++k) {
      const LabelChange& c = changes[k];
      if (c.label != label) continue;
      const bool committed = !common::is_pending(c.stamp) && c.stamp <= floor;
      if (committed) {
        // Needed by a pin P with previous <= P < stamp (any P below the first).
        auto pin = std::lower_bound(pins.begin(), pins.end(), first ? common::EpochId(0) : previous);
        const bool needed = pin != pins.end() && *pin < c.stamp;
        if (!needed) doomed.push_back(k);
      }
      previous = c.stamp;
      first = false;
    }
    // From the back: the map entry goes (if at all) with the last erase.
    for (size_t k = doomed.size(); k-- > 0;) erase_at(it, doomed[k]);
  }

  Map by_node_;
  std::vector<IdSet> nodes_of_label_;  // by label: the nodes with a kept change of it
  std::vector<uint64_t> per_label_;    // by label: the kept changes
  size_t count_ = 0;
};

}  // namespace velmora::core
