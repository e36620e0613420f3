#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"

#include "velmora/core/graph/lpg_store.h"
#include "velmora/core/graph/serial_worker.h"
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
//
// Runs of edge creations are applied together (the records between them
// that change nothing in the store do not end a run): the store makes them
// under one hold of its locks and lays each adjacency list's new entries in
// at once. So are runs of node creations, each followed by property writes
// to the node just created (what a creation with properties logs): the
// nodes first, under one hold of the locks, then the values key by key.
// Any other record applies the run first, so every change lands in log
// order; the store ends exactly as when each record is applied alone.
// The node-list entries of a run of edge creations are laid in once for
// many batches (up to kListedBatches of them), before any other change
// and at the end, so that each list grows once rather than batch by batch.
//
// The records are applied on a thread of the replay's own, a chunk at a
// time in log order, while the caller goes on reading and decoding the log.
class LogReplay {
 public:
  // Node or edge creations held for one batch, at most: small enough that
  // the applying thread keeps pace with the reading one.
  static constexpr size_t kBatch = 64 * 1024;
  // Records handed to the applying thread at once, and chunks in hand.
  static constexpr size_t kChunk = 4096;
  static constexpr size_t kChunksQueued = 16;
  // Batches of edge creations whose list entries are laid in at once.
  static constexpr size_t kListedBatches = 16;

  // `batched` false applies every record alone, on the caller's thread (the
  // reference the batched form is checked against).
  // `batch` bounds the node or edge creations held at once.
  explicit LogReplay(core::LpgStore& store, bool batched = true, size_t batch = kBatch)
      : store_(store), batched_(batched), batch_limit_(batch) {}
  // Waits for the records handed over (an open that failed throws them away
  // with the store).
  ~LogReplay();
  LogReplay(const LogReplay&) = delete;
  LogReplay& operator=(const LogReplay&) = delete;

  void apply(wal::WalRecord&& record);
  // Applies what is still held, then raises the store's id counters above
  // every node and edge id created or deleted by the records, and to the
  // counters ReserveIds records name (end points and property ids do not
  // count: they may name ids no entity ever had). Rethrows what applying
  // threw (out of memory, say).
  void finish();

 private:
  void apply_now(wal::WalRecord&& record);
  void hand_over();
  // An edge creation waiting in the batch; its type is types_[type].
  struct PendingEdge {
    common::EdgeId id;
    common::NodeId src, dst;
    uint32_t type;
  };
  void hold_edge(wal::CreateEdge&& record);
  void apply_edges();
  // Lays in the list entries of the edges created so far.
  void lay_edge_lists();
  // A node creation waiting in the batch, its labels node_labels_[labels];
  // and the values held under one key, in log order.
  struct PendingNode {
    uint64_t id;
    uint32_t labels;
  };
  struct KeyValues {
    std::string key;
    std::vector<uint64_t> ids;
    std::vector<common::Value> values;
  };
  void hold_node(wal::CreateNode&& record);
  // False when the value cannot join the batch (too many keys in it).
  bool hold_value(wal::SetNodeProperty&& record);
  void apply_nodes();
  void saw_node(common::NodeId id) noexcept;
  void saw_edge(common::EdgeId id) noexcept;
  void delete_node(common::NodeId id);
  bool at_deleted_node(common::NodeId end) const;

  core::LpgStore& store_;
  uint64_t next_node_ = 0;  // one above the highest node id named
  uint64_t next_edge_ = 0;
  absl::flat_hash_set<uint64_t> deleted_nodes_;  // nodes the records deleted
  bool edges_dropped_ = false;  // an edge went with its node, or was not made
  bool batched_ = true;
  size_t batch_limit_ = kBatch;
  std::vector<PendingNode> nodes_;
  std::vector<std::vector<std::string>> node_labels_;  // the label lists the batch names
  std::vector<KeyValues> keys_;  // the batch's values, key by key
  std::vector<core::LpgStore::NodeWithId> node_batch_;  // kept from batch to batch
  std::vector<PendingEdge> edges_;
  std::vector<std::string> types_;  // the edge types the batch names
  std::vector<core::LpgStore::EdgeWithId> edge_batch_;  // kept from batch to batch
  core::LpgStore::HeldEdgeLists edge_lists_;  // entries of edges created, not yet laid in
  // The chunk being filled, and the thread the full ones go to (with what
  // it threw).
  std::vector<wal::WalRecord> chunk_;
  std::unique_ptr<core::SerialWorker> worker_;
  std::exception_ptr failed_;
};

}  // namespace velmora::engine
