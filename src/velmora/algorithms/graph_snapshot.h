#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/ids.h"

namespace velmora::algorithms {

using common::EdgeId;
using common::NodeId;

// A node's place in the node list of one call; arrays of per-node state are
// indexed by it.
using Pos = uint32_t;
inline constexpr Pos kNoPos = std::numeric_limits<Pos>::max();

// The node list of one call and the way back from an id to its position.
// Ids are handed out by a counter, so a flat table serves when they are dense
// (no table at all when the list is exactly 0, 1, 2, ...); a hash map takes
// over when they are sparse.
class NodeIndex {
 public:
  NodeIndex() = default;
  explicit NodeIndex(std::vector<NodeId> ids);

  size_t size() const noexcept { return ids_.size(); }
  NodeId id(Pos p) const { return ids_[p]; }
  // Whether the list is exactly 0, 1, 2, ... (position and id coincide).
  bool is_identity() const noexcept { return identity_; }
  const std::vector<NodeId>& ids() const noexcept { return ids_; }
  std::optional<Pos> position(NodeId id) const {
    if (identity_) {
      if (id.value >= ids_.size()) return std::nullopt;
      return static_cast<Pos>(id.value);
    }
    return lookup(id);
  }

 private:
  std::optional<Pos> lookup(NodeId id) const;

  std::vector<NodeId> ids_;
  bool identity_ = false;  // ids_[p] == p for every p
  std::vector<Pos> dense_;
  absl::flat_hash_map<uint64_t, Pos> sparse_;
};

// Compressed adjacency by position: the entries of node u are
// [offsets[u], offsets[u+1]); each entry names the other end and the slot of
// its edge in the snapshot's forward arrays.
struct Adjacency {
  std::vector<uint32_t> offsets;  // n + 1
  std::vector<Pos> targets;
  std::vector<uint32_t> slots;

  size_t node_count() const noexcept { return offsets.empty() ? 0 : offsets.size() - 1; }
  uint32_t begin(Pos u) const { return offsets[u]; }
  uint32_t end(Pos u) const { return offsets[u + 1]; }
  std::span<const Pos> neighbours(Pos u) const {
    return {targets.data() + offsets[u], targets.data() + offsets[u + 1]};
  }
};

struct SnapshotExtras;

// Data derived from a snapshot's arrays, made on first use and kept with it;
// safe to ask for from several threads at once. A copy of a snapshot starts
// without any (its arrays may then be changed).
class SnapshotExtrasHolder {
 public:
  SnapshotExtrasHolder();
  SnapshotExtrasHolder(const SnapshotExtrasHolder&);
  SnapshotExtrasHolder& operator=(const SnapshotExtrasHolder&);
  SnapshotExtrasHolder(SnapshotExtrasHolder&&) noexcept;
  SnapshotExtrasHolder& operator=(SnapshotExtrasHolder&&) noexcept;
  ~SnapshotExtrasHolder();

  SnapshotExtras& get() const { return *extras_; }

 private:
  std::unique_ptr<SnapshotExtras> extras_;
};

// The visible graph as one call sees it: the listed nodes and, per node in
// list order, its outgoing edges whose edge is visible and whose target is a
// listed node, in adjacency order. Edge slot k is the k-th kept edge.
struct GraphSnapshot {
  std::shared_ptr<const NodeIndex> nodes = std::make_shared<NodeIndex>();
  std::vector<uint32_t> out_offsets{0};  // n + 1
  std::vector<Pos> out_targets;          // by slot
  std::vector<EdgeId> edge_ids;          // by slot
  // The store epoch the snapshot shows (none: not read from a store), at
  // which its edges' values are read.
  std::optional<common::EpochId> epoch;

  size_t node_count() const noexcept { return nodes->size(); }
  size_t edge_count() const noexcept { return out_targets.size(); }
  NodeId id(Pos p) const { return nodes->id(p); }
  std::optional<Pos> position(NodeId id) const { return nodes->position(id); }
  // The source position of every slot (computed; for edge-list style kernels).
  std::vector<Pos> sources() const;
  std::span<const Pos> out(Pos u) const {
    return {out_targets.data() + out_offsets[u], out_targets.data() + out_offsets[u + 1]};
  }
  uint32_t out_begin(Pos u) const { return out_offsets[u]; }
  uint32_t out_end(Pos u) const { return out_offsets[u + 1]; }

  // reverse_adjacency(*this), made once.
  const Adjacency& reverse() const;

  SnapshotExtrasHolder extras;
};

// Incoming entries per node, ordered by (source position, adjacency order).
Adjacency reverse_adjacency(const GraphSnapshot& g);
// Every edge end as an undirected neighbour list (a self-loop lists its node
// twice, parallel edges repeat). Slots are not filled.
Adjacency undirected_lists(const GraphSnapshot& g);
// The simple undirected view: each neighbour once (first appearance in
// undirected_lists order), self-loops kept once when `keep_self_loops`.
// Slots are not filled.
Adjacency simple_undirected(const GraphSnapshot& g, bool keep_self_loops);

// Builds a snapshot from a node list and edges added in node-list order of
// their source.
class SnapshotBuilder {
 public:
  explicit SnapshotBuilder(std::vector<NodeId> node_list);

  const NodeIndex& nodes() const { return *index_; }
  // Adds the edge `e` from the node at `from` to the node at `to`; `from` must
  // not be smaller than the source of the previous edge.
  void add_edge(Pos from, Pos to, EdgeId e);
  GraphSnapshot finish() &&;

 private:
  std::shared_ptr<NodeIndex> index_;
  GraphSnapshot g_;
  Pos current_ = 0;
};

// Per-edge numbers (weights, capacities, costs) by slot: either one value for
// every edge or one read per edge. Copies share the values.
class EdgeValues {
 public:
  explicit EdgeValues(double constant = 1.0) : constant_(constant), any_negative_(constant < 0) {}
  explicit EdgeValues(std::vector<double> values)
      : EdgeValues(std::make_shared<const std::vector<double>>(std::move(values))) {}
  explicit EdgeValues(std::shared_ptr<const std::vector<double>> values);

  double operator[](uint32_t slot) const { return per_edge_ ? data_[slot] : constant_; }
  bool per_edge() const noexcept { return per_edge_; }
  // The values by slot (per_edge() only).
  const double* data() const noexcept { return data_; }
  bool any_negative() const noexcept { return any_negative_; }

 private:
  std::shared_ptr<const std::vector<double>> values_;
  const double* data_ = nullptr;
  double constant_ = 1.0;
  bool per_edge_ = false;
  bool any_negative_ = false;
};

}  // namespace velmora::algorithms
