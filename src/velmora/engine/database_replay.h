#pragma once

#include <cstdint>

#include "absl/container/flat_hash_set.h"

#include "velmora/core/graph/lpg_store.h"
#include "velmora/wal/record.h"

namespace velmora::engine {

// Applies the durable records of a log to a store while a database opens, at
// the store's epoch under the system transaction, and keeps the highest
// entity ids the records name so that later creations never reuse one.
//
// A deleted node leaves no edge behind, also when the log was written by a
// version that kept a node's edges at its deletion (or let an edge be made at
// a deleted node): DeleteNode deletes the node's edges, an edge created at a
// deleted node is not made, and such edges take no property values.
class LogReplay {
 public:
  explicit LogReplay(core::LpgStore& store) : store_(store) {}

  void apply(wal::WalRecord&& record);
  // Raises the store's id counters above every node and edge id created or
  // deleted by the records, and to the counters ReserveIds records name (end
  // points and property ids do not count: they may name ids no entity ever had).
  void finish();

 private:
  void saw_node(common::NodeId id) noexcept;
  void saw_edge(common::EdgeId id) noexcept;
  void delete_node(common::NodeId id);
  bool at_deleted_node(common::NodeId end) const;

  core::LpgStore& store_;
  uint64_t next_node_ = 0;  // one above the highest node id named
  uint64_t next_edge_ = 0;
  absl::flat_hash_set<uint64_t> deleted_nodes_;  // nodes the records deleted
  bool edges_dropped_ = false;  // an edge went with its node, or was not made
};

}  // namespace velmora::engine
