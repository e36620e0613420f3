#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "velmora/algorithms/graph_snapshot.h"

namespace velmora::algorithms {

// A result keyed by node: one optional value per position of the call's node
// list. Iterates in node-list order, skipping absent entries; lookups go
// through the node index.
template <class T>
class NodeMap {
 public:
  NodeMap() = default;
  // Every node of `nodes` has a value.
  NodeMap(std::shared_ptr<const NodeIndex> nodes, std::vector<T> values)
      : nodes_(std::move(nodes)), values_(std::move(values)), count_(values_.size()) {}
  // Only positions whose `present` flag is set have a value.
  NodeMap(std::shared_ptr<const NodeIndex> nodes, std::vector<T> values, std::vector<uint8_t> present)
      : nodes_(std::move(nodes)), values_(std::move(values)), present_(std::move(present)) {
    count_ = 0;
    for (uint8_t p : present_) count_ += p ? 1 : 0;
  }

  size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

  const T* find(NodeId id) const {
    if (!nodes_) return nullptr;
    auto p = nodes_->position(id);
    if (!p || !has(*p)) return nullptr;
    return &values_[*p];
  }
  bool contains(NodeId id) const { return find(id) != nullptr; }
  // The value of a node that is present (checked by the caller).
  const T& at(NodeId id) const { return *find(id); }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<NodeId, T>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::pair<NodeId, const T&>;

    iterator() = default;
    iterator(const NodeMap* map, size_t pos) : map_(map), pos_(pos) { skip(); }
    reference operator*() const { return {map_->nodes_->id(static_cast<Pos>(pos_)), map_->values_[pos_]}; }
    iterator& operator++() { ++pos_; skip(); return *this; }
    iterator operator++(int) { iterator t = *this; ++*this; return t; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.pos_ == b.pos_; }

   private:
    void skip() {
      while (pos_ < map_->values_.size() && !map_->has(pos_)) ++pos_;
    }
    const NodeMap* map_ = nullptr;
    size_t pos_ = 0;
  };

  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, values_.size()); }

 private:
  bool has(size_t pos) const { return present_.empty() || present_[pos]; }

  std::shared_ptr<const NodeIndex> nodes_;
  std::vector<T> values_;
  std::vector<uint8_t> present_;  // empty: every position is present
  size_t count_ = 0;
};

}  // namespace velmora::algorithms
