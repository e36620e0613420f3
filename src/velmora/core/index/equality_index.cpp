/*
 * Files each node under at most one key, with a map each way: key_of_ holds a node's key, and
 * entry_of_ holds, per key, either its single node inline or kShared with the position of a set in
 * shared_. file finds the node's old key, calls take on it, then add on the new key. take moves a
 * key back inline when its set drops to one node. Emptied sets give up their memory, and their
 * positions are reused through free_shared_.
 */
#include "velmora/core/index/equality_index.h"

#include <algorithm>
#include <utility>

namespace velmora::core {

void EqualityIndex::file(uint64_t node, std::optional<uint64_t> key) {
  auto it = key_of_.find(node);
  if (it != key_of_.end()) {
    // Same key: returning here spares a take and add that could break up a set and rebuild it.
    if (key && it->second == *key) return;
    // Runs while it->second still holds the old key.
    take(node, it->second);
    if (key) {
      it->second = *key;
    } else {
      key_of_.erase(it);
    }
  } else {
    if (!key) return;
    key_of_.emplace(node, *key);
  }
  if (key) add(node, *key);
}

void EqualityIndex::reserve(size_t nodes) {
  key_of_.reserve(nodes);
  entry_of_.reserve(nodes);
}

void EqualityIndex::add(uint64_t node, uint64_t key) {
  auto [it, added] = entry_of_.try_emplace(key, node);
  if (added) return;
  uint64_t& entry = it->second;
  if (entry & kShared) {
    shared_[entry & ~kShared].insert(node);
    return;
  }
  // A second node under the key: both move to a set.
  uint64_t position;
  if (!free_shared_.empty()) {
    position = free_shared_.back();
    free_shared_.pop_back();
  } else {
    position = shared_.size();
    shared_.emplace_back();
  }
  // E.g. key 7 holds node 3 inline; adding node 9 fills set {3, 9} at position p, and the entry
  // becomes kShared | p.
  shared_[position].insert({entry, node});
  entry = kShared | position;
}

void EqualityIndex::take(uint64_t node, uint64_t key) {
  auto it = entry_of_.find(key);
  if (it == entry_of_.end()) return;
  const uint64_t entry = it->second;
  if (!(entry & kShared)) {
    // An inline entry naming another node is left alone.
    if (entry == node) entry_of_.erase(it);
    return;
  }
  auto& set = shared_[entry & ~kShared];
  set.erase(node);
  // Two or more nodes remain: the set stays.
  if (set.size() > 1) return;
  // One node left: back inline, the set's room given back.
  if (set.size() == 1) {
    it->second = *set.begin();
  } else {
    entry_of_.erase(it);
  }
  // Swapping with an empty set frees its slots, which clear would keep.
  absl::flat_hash_set<uint64_t>().swap(set);
  free_shared_.push_back(entry & ~kShared);
}

void EqualityIndex::append(uint64_t key, std::vector<common::NodeId>& out) const {
  auto it = entry_of_.find(key);
  if (it == entry_of_.end()) return;
  if (!(it->second & kShared)) {
    out.emplace_back(it->second);
    return;
  }
  for (uint64_t node : shared_[it->second & ~kShared]) out.emplace_back(node);
}

std::vector<std::pair<uint64_t, uint64_t>> EqualityIndex::filed() const {
  std::vector<std::pair<uint64_t, uint64_t>> out(key_of_.begin(), key_of_.end());
  std::sort(out.begin(), out.end());
  return out;
}

size_t EqualityIndex::bytes() const noexcept {
  // A table's slots plus one control byte per slot.
  constexpr size_t kSlot = sizeof(std::pair<uint64_t, uint64_t>) + 1;
  // An estimate from table capacities, not from entries in use.
  size_t total = sizeof(*this) + (key_of_.capacity() + entry_of_.capacity()) * kSlot;
  total += shared_.capacity() * sizeof(shared_[0]) + free_shared_.capacity() * sizeof(uint64_t);
  for (const auto& set : shared_) total += set.capacity() * (sizeof(uint64_t) + 1);
  return total;
}

}  // namespace velmora::core
