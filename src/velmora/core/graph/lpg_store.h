#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "absl/functional/function_ref.h"
#include "velmora/common/edge_direction.h"
#include "velmora/common/id_vector.h"
#include "velmora/common/read_view.h"
#include "velmora/common/ids.h"
#include "velmora/common/rw_lock.h"
#include "velmora/common/shared_string.h"
#include "velmora/common/value.h"
#include "velmora/common/version_chain.h"
#include "velmora/core/graph/carried_values.h"
#include "velmora/core/graph/change_sequence.h"
#include "velmora/core/graph/creation_stamps.h"
#include "velmora/core/graph/entity.h"
#include "velmora/core/graph/id_set.h"
#include "velmora/core/graph/id_table.h"
#include "velmora/core/graph/image_content.h"
#include "velmora/core/graph/label_pool.h"
#include "velmora/core/graph/edge_end_labels.h"
#include "velmora/core/graph/label_usage.h"
#include "velmora/core/graph/label_versions.h"
#include "velmora/core/graph/live_map.h"
#include "velmora/core/graph/name_dictionary.h"
#include "velmora/core/graph/node_range.h"
#include "velmora/core/graph/property_storage.h"
#include "velmora/core/graph/reader_epochs.h"
#include "velmora/core/graph/removal.h"
#include "velmora/core/graph/store_slots.h"
#include "velmora/core/graph/store_attachment.h"
#include "velmora/core/graph/visible_counts.h"
#include "velmora/core/index/chunked_adjacency.h"
#include "velmora/core/index/equality_indexes.h"

namespace velmora::core {

using common::EdgeId;
using common::EpochId;
using common::NodeId;
using common::TxId;

struct LpgStoreConfig {
  // Keep an index of incoming edges (the database always does).
  bool backward_adjacency = true;
  // Give back what deleted and rolled-back nodes and edges held (their
  // adjacency entries, and all of their records but the id) once no reader
  // can see them any more. This asks every reader that reads at one epoch
  // over more than one call to pin it (LpgStore::readers()); readers that
  // pin nothing see deleted records at older epochs only while this is off.
  bool reclaim = false;
};

using common::EdgeDirection;

// One entry of a batched adjacency walk: the edge `edge` joins nodes[index]
// of the walked span to `other`.
struct AdjacentEdge {
  size_t index = 0;
  NodeId other;
  EdgeId edge;
};

// A run of kept entries of one node of a batched walk: `count` entries of
// nodes[index] of the walked span.
struct AdjacentRun {
  uint32_t index;
  uint32_t count;
};
// One edge property's values as a batched walk hands them out: a cell per
// kept entry, the edge's value of the key, or none when it has none.
using EdgeValueColumn = std::vector<std::optional<common::Value>>;

// The entries of a batched adjacency walk as parallel columns, appended to:
// the edge edges[k] joins its node to others[k], the nodes given by `runs`
// in order (a node's entries are one run; a node without any has none).
struct AdjacentColumns {
  std::vector<AdjacentRun>& runs;
  common::IdVector<NodeId>& others;
  common::IdVector<EdgeId>& edges;
  // The values of the filter's edge_keys, a column per key in their order
  // (keys past the last column are not read): each column is as long as
  // `edges` before the walk and is appended to in step with it.
  std::span<EdgeValueColumn* const> edge_values = {};
};

// What a filtered adjacency walk keeps.
struct AdjacencyFilter {
  // When set: only edges visible at (epoch, tx) whose other end is visible
  // there too (rule 2, as is_edge_visible / is_node_visible).
  std::optional<EpochId> epoch;
  TxId tx = common::kSystemTx;
  // When set: only edges of this type id (without `epoch`: as the store epoch
  // sees them, as edge_type does, so an edge not visible there has no type).
  std::optional<uint32_t> type_id;
  // When not empty: only edges whose other end carries every one of these
  // label ids, as its labels stand (labels are not versioned).
  std::vector<uint32_t> other_labels;
  // Edge properties whose values filtered_edges_into hands out beside the
  // entries it keeps (AdjacentColumns::edge_values), read at the filter's
  // view (without an epoch: the store epoch's), as visit_edge_property
  // reads them. The texts must outlive the call.
  std::span<const std::string_view> edge_keys;
};

// The labelled-property-graph store. Shared by std::shared_ptr between the
// database, sessions, operators, the Python layer and the algorithms; every
// operation is safe to call concurrently and none fails.
//
// Two epochs reach it: operations that take an epoch use it; the rest (counts,
// node_ids, edge_type, label operations) look at the store's own epoch, which
// the database raises with advance_epoch_to after every commit.
//
// Lock order (every path takes locks in this order, never one twice):
//   nodes -> label dictionary -> labels (node label sets + label index + node counts) -> node properties
//   edges (edge records + edge counts) -> edge-type dictionary -> carried values -> edge properties
//   the adjacency lock (one for both indexes) is taken with no other store
//   lock held, except by a for_each_edge visitor, which may read nodes, edges
//   and properties; a walk of both directions takes it once per direction.
//   equality indexes -> labels -> node properties (filling and refreshing an
//   index read the labels and values of the nodes it files).
// The locks carry these ranks, checked when assertions are on:
class LpgStore {
 public:
  enum LockRank : int {
    kRankAdjacency = 0,  // both adjacency indexes share one lock
    kRankEqualityIndexes,
    kRankNodes,
    kRankLabelDictionary,
    kRankLabels,
    kRankNodeProperties,
    kRankEdges,
    kRankEdgeTypeDictionary,
    kRankCarriedValues,
    kRankEdgeProperties,
    kRankTxNotes,
    kRankCounts,  // the counts' mutex: a fork order only (taken inside every other)
  };

  explicit LpgStore(LpgStoreConfig config = {});
  LpgStore(const LpgStore&) = delete;
  LpgStore& operator=(const LpgStore&) = delete;
  ~LpgStore();

  static std::shared_ptr<LpgStore> with_config(LpgStoreConfig config);

  const LpgStoreConfig& config() const noexcept { return config_; }
  bool has_backward_adjacency() const noexcept { return backward_ != nullptr; }

  // ---- Store epoch and counters ----
  EpochId current_epoch() const noexcept {
    return EpochId(current_epoch_.load(std::memory_order_acquire));
  }
  // Raises the store epoch to `epoch`; never lowers it. The counts follow
  // (with the node, label and edge locks shared while records wait for a
  // look), then what readers no longer need is freed as far as no reader
  // holds the locks it takes (the writer's step after each unit).
  void advance_epoch_to(EpochId epoch) noexcept;
  // The same without the freeing: for a reader that needs the counts of an
  // epoch the writer has not made the store follow yet.
  void catch_up_to(EpochId epoch) noexcept;
  // The next id the counters would hand out (an upper bound of every id in use
  // except ids given to the _with_id forms).
  NodeId next_node_id() const noexcept { return NodeId(next_node_id_.load(std::memory_order_relaxed)); }
  EdgeId next_edge_id() const noexcept { return EdgeId(next_edge_id_.load(std::memory_order_relaxed)); }

  // Nodes / edges with a version visible at the store epoch; O(1).
  size_t node_count() const;
  size_t edge_count() const;
  // The node and edge counts of one epoch (nodes, edges); none while the
  // counts of one kind have moved to a later epoch than the other's.
  std::optional<std::pair<size_t, size_t>> counts_of_one_epoch() const;
  // Nodes visible at the store epoch that carry the label / edges of the type
  // (0 for names never used); O(1) after the name's lookup.
  size_t node_count_with_label(std::string_view label) const;
  size_t edge_count_with_type(std::string_view edge_type) const;
  // The same by dictionary id (0 for ids never handed out).
  size_t node_count_with_label_id(uint32_t label_id) const;
  size_t edge_count_with_type_id(uint32_t type_id) const;
  // A label that every live edge of the type (of any type when none) has at
  // its target (`at_target`) or its source, as a walk's label test would
  // find it: the one carrying the fewest nodes. None when no label is known
  // to (a store without incoming lists, or once an end lost a label or died).
  std::optional<uint32_t> label_at_every_end(std::optional<uint32_t> type_id, bool at_target) const;
  // The same for a reader at `view`: none unless the label's carriers and
  // the live edges are those the view reads (no label write or edge deletion
  // after it).
  std::optional<uint32_t> label_at_every_end(std::optional<uint32_t> type_id, bool at_target,
                                             const common::ReadView& view) const;
  // The ends of live edges at nodes that are not live (what label_at_every_end
  // waits on).
  int64_t dead_edge_ends() const noexcept { return dead_ends_.load(std::memory_order_relaxed); }

  // ---- Change counts (for readers that keep data derived from the whole graph) ----
  // Each count rises after every write that can change what it covers, so
  // data derived after reading a count (acquire) is current while the count
  // stays the same. The graph count covers which nodes and edges exist and
  // their visibility at any given epoch, and the adjacency lists: creation,
  // deletion, discard and the restore primitives; not labels, not node
  // properties, and not the store epoch (key derived data on that too).
  uint64_t graph_change_count() const noexcept { return graph_changes_.load(std::memory_order_acquire); }
  // Every write of edge property values: set, remove, exchange, restore, and
  // the creation, deletion, discard and restore of edges.
  uint64_t edge_property_change_count() const noexcept {
    return edge_property_changes_.load(std::memory_order_acquire);
  }
  // The slot where the algorithm library keeps its cached graph snapshot.
  const StoreAttachment& attachment() const noexcept { return attachment_; }

  // ---- Readers and reclamation ----
  // Where readers pin the epoch they read at (see LpgStoreConfig::reclaim).
  ReaderEpochs& readers() const noexcept { return readers_; }
  // The count of write units: whoever changes the store while others read it
  // marks each change as a unit there, and a reader that must see one state
  // checks it (see ChangeSequence). The store's own operations mark nothing.
  ChangeSequence& change_sequence() const noexcept { return change_sequence_; }
  // With reclamation on, gives back now all that deleted and rolled-back
  // nodes and edges hold that no reader can see any more (the store also
  // does this on its own as deletions come, a little at a time). A record
  // given back keeps only its id, which is never handed out again; no
  // change count moves, as nothing any reader can see changes.
  void reclaim_deleted();
  // Deletions waiting until readers let them go (or until their writer says
  // they are final, see forget_transaction).
  size_t reclaim_backlog() const;
  // Gives back what the queued deletions hold that no reader sees any more.
  void reclaim_released();

  // ---- Creation ----
  // A fresh id, one version created at `epoch` by `tx`, the given labels.
  // The counters hand out ids below common::kEntityIdLimit only: once they
  // reach it the invalid id comes back and nothing is created (ids are never
  // handed out twice).
  NodeId create_node_versioned(std::span<const std::string> labels, EpochId epoch, TxId tx);
  NodeId create_node_versioned(std::span<const std::string_view> labels, EpochId epoch, TxId tx);
  NodeId create_node_versioned(std::initializer_list<std::string_view> labels, EpochId epoch, TxId tx);
  // Creates under a given id (log replay) at the store epoch by the system
  // transaction and raises the counter past it. False, and nothing changes,
  // when the id is the invalid id or already has a record.
  bool create_node_with_id(NodeId id, std::span<const std::string> labels);
  bool create_node_with_id(NodeId id, std::span<const std::string_view> labels);
  bool create_node_with_id(NodeId id, std::initializer_list<std::string_view> labels);

  // End points are not checked: callers check them first if they need to.
  EdgeId create_edge_versioned(NodeId src, NodeId dst, std::string_view edge_type, EpochId epoch,
                               TxId tx);
  // Also false for the id of an edge that was rolled back: its id stays retired.
  bool create_edge_with_id(EdgeId id, NodeId src, NodeId dst, std::string_view edge_type);
  // create_node_with_id for each node in turn (log replay in bulk): the same
  // records, counts and label lists, under one hold of the locks
  // (lpg_store_create_many.cpp). Returns how many nodes were created.
  struct NodeWithId {
    NodeId id;
    std::span<const std::string> labels;
  };
  size_t create_nodes_with_ids(std::span<const NodeWithId> nodes);
  // create_edge_with_id for each edge in turn (log replay in bulk): the same
  // records, counts and lists, under one hold of the locks, each adjacency
  // list growing once for all of its new entries (lpg_store_create_many.cpp).
  // Returns how many edges were created.
  struct EdgeWithId {
    EdgeId id;
    NodeId src, dst;
    std::string_view edge_type;
  };
  //
  // With `held`, the edges' node-list entries are added to it instead of to
  // the lists, in order, for add_held_edge_lists to lay in later, many
  // batches at once. Until then the node lists miss those edges: only for a
  // store no one reads yet (log replay), whose caller lays them in before
  // any other change (a node creation or deletion counts the edges at the
  // node; a deletion walks its lists).
  struct HeldEdgeLists {
    std::vector<ChunkedAdjacency::AddEntry> outgoing, incoming;
    size_t size() const noexcept { return outgoing.size(); }
  };
  size_t create_edges_with_ids(std::span<const EdgeWithId> edges, HeldEdgeLists* held = nullptr);
  // Lays in the entries `held` gathered, as create_edges_with_ids would have
  // laid in each batch of them in turn, and empties it.
  void add_held_edge_lists(HeldEdgeLists& held);

  // ---- Snapshot reads ----
  std::optional<Node> get_node_at_epoch(NodeId id, EpochId epoch) const;
  std::optional<Node> get_node_versioned(NodeId id, EpochId epoch, TxId tx) const;
  std::optional<Edge> get_edge_at_epoch(EdgeId id, EpochId epoch) const;
  std::optional<Edge> get_edge_versioned(EdgeId id, EpochId epoch, TxId tx) const;

  // Nodes visible at the store epoch (no defined order).
  std::vector<NodeId> node_ids() const;
  // Nodes visible to transaction `tx` at `epoch` (rule 2; no defined order).
  std::vector<NodeId> node_ids_visible(EpochId epoch, TxId tx) const;
  // The same list at a given epoch (bulk export for snapshot builders).
  std::vector<NodeId> node_ids_at(EpochId epoch) const;
  // Sets bit (id % 64) of bits[id / 64] for every edge id below bits.size() * 64
  // whose edge is visible at `epoch`, and clears the others: one pass over the
  // edge records in id order, the lock taken once per run of ids (bulk export
  // for snapshot builders).
  void edge_visibility_at(EpochId epoch, std::span<uint64_t> bits) const;
  // The label index's members for the label (no visibility test, no interning).
  std::vector<NodeId> nodes_by_label(std::string_view label) const;
  // The nodes that carry the label as `view` reads labels (a node that lost
  // it after the view is listed, one that got it after is not; no defined
  // order); no visibility test of the nodes themselves.
  std::vector<NodeId> nodes_by_label(std::string_view label, const common::ReadView& view) const;
  // Those nodes of every view cut into ranges of about `size` members each,
  // in id order, so that they can be listed a range at a time (on several
  // threads, say) with nodes_by_label_in.
  std::vector<NodeRange> label_ranges(uint32_t label_id, size_t size) const;
  // Appends the members of the label's index in `range` to `out`, in id order.
  void nodes_by_label_in(uint32_t label_id, const NodeRange& range, std::vector<NodeId>& out) const;
  // Appends the nodes in `range` that carry the label at `view`, in id order.
  void nodes_by_label_in(uint32_t label_id, const NodeRange& range, std::vector<NodeId>& out,
                         const common::ReadView& view) const;
  // A copy of the node's adjacency: outgoing (target, edge) pairs first, then
  // incoming (source, edge) pairs; no visibility test on edges.
  std::vector<std::pair<NodeId, EdgeId>> edges_from(NodeId node, EdgeDirection direction) const;

  // ---- Hot-path reads (no snapshot built) ----
  bool is_node_visible(NodeId id, EpochId epoch, TxId tx) const;  // rule 2
  bool is_node_visible_at(NodeId id, EpochId epoch) const;        // rule 1
  // Drops from `ids` every node is_node_visible(id, epoch, tx) rejects, keeping
  // the order of the rest; the node lock is taken once per run of ids, not per id.
  void retain_visible_nodes(std::vector<NodeId>& ids, EpochId epoch, TxId tx) const;
  bool is_edge_visible(EdgeId id, EpochId epoch, TxId tx) const;  // rule 2
  // retain_visible_nodes for edges (is_edge_visible).
  void retain_visible_edges(std::vector<EdgeId>& ids, EpochId epoch, TxId tx) const;
  bool is_edge_visible_at(EdgeId id, EpochId epoch) const;        // rule 1
  // The visible version's record (id, end points, type id, creation epoch).
  std::optional<common::EdgeRecord> get_edge_record(EdgeId id, EpochId epoch, TxId tx) const;
  std::optional<common::EdgeRecord> get_edge_record_at(EdgeId id, EpochId epoch) const;

  // Walks the node's adjacency like edges_from, without copying, under the
  // index's shared lock: fn(NodeId other, EdgeId edge), optionally returning
  // bool (false stops the walk). The visitor may read nodes, edges and
  // properties, but must not write to the store nor walk adjacency again.
  template <class Fn>
  void for_each_edge(NodeId node, EdgeDirection direction, Fn&& fn) const {
    bool go_on = true;
    auto wrapped = [&](NodeId other, EdgeId edge) {
      if constexpr (std::is_same_v<std::invoke_result_t<Fn&, NodeId, EdgeId>, bool>) {
        go_on = fn(other, edge);
        return go_on;
      } else {
        fn(other, edge);
        return true;
      }
    };
    if (direction != EdgeDirection::Incoming) forward_.for_each(node, wrapped);
    if (go_on && direction != EdgeDirection::Outgoing && backward_) backward_->for_each(node, wrapped);
  }

  // for_each_edge over many nodes, holding each index's shared lock once:
  // fn(i, other, edge) for nodes[i]. For direction "both" every node's
  // outgoing entries come in one pass, then every node's incoming ones.
  template <class Fn>
  void for_each_edge_of(std::span<const NodeId> nodes, EdgeDirection direction, Fn&& fn) const {
    if (direction != EdgeDirection::Incoming) forward_.for_each_many(nodes, fn);
    if (direction != EdgeDirection::Outgoing && backward_) backward_->for_each_many(nodes, fn);
  }

  // for_each_edge over many nodes with the tests of `filter`, each lock taken
  // once per direction, never once per edge: the adjacency lock, then (as a
  // visitor would) nodes and edges. Replaces `out` with the kept entries in for_each_edge order:
  // node by node as `nodes` lists them, each node's outgoing entries before
  // its incoming ones.
  void filtered_edges_of(std::span<const NodeId> nodes, EdgeDirection direction, const AdjacencyFilter& filter,
                         std::vector<AdjacentEdge>& out) const;
  // The entries filtered_edges_of keeps, in its order, appended to `out`
  // (nodes.size() must fit 32 bits), with the values of filter.edge_keys.
  void filtered_edges_into(std::span<const NodeId> nodes, EdgeDirection direction, const AdjacencyFilter& filter,
                           const AdjacentColumns& out) const;
  // Adds to counts[i] the number of entries filtered_edges_of would keep for
  // nodes[i] (counts is as long as nodes), without listing them.
  void count_filtered_edges_of(std::span<const NodeId> nodes, EdgeDirection direction,
                               const AdjacencyFilter& filter, std::span<uint64_t> counts) const;

  // One property of one entity (no existence or visibility test): as it
  // stands (what writers read), or as a reader at `view` reads it. A reader
  // at an epoch older than the store's pins it (readers()) for as long as
  // it reads there.
  std::optional<common::Value> get_node_property(NodeId id, std::string_view key) const;
  std::optional<common::Value> get_edge_property(EdgeId id, std::string_view key) const;
  std::optional<common::Value> get_node_property(NodeId id, std::string_view key, const common::ReadView& view) const;
  std::optional<common::Value> get_edge_property(EdgeId id, std::string_view key, const common::ReadView& view) const;
  // One property of many entities under one lock: fn(i, const Value* or nullptr),
  // as the values stand or as `view` reads them.
  // fn must not call the store (the property lock is held).
  template <class Fn>
  void visit_node_property(std::span<const NodeId> ids, std::string_view key, Fn&& fn) const {
    node_props_.visit(ids, key, std::forward<Fn>(fn));
  }
  template <class Fn>
  void visit_node_property(std::span<const NodeId> ids, std::string_view key, Fn&& fn,
                           const common::ReadView& view) const {
    node_props_.visit(ids, key, std::forward<Fn>(fn), &view);
  }
  template <class Fn>
  void visit_edge_property(std::span<const EdgeId> ids, std::string_view key, Fn&& fn) const {
    edge_props_.visit(ids, key, std::forward<Fn>(fn));
  }
  template <class Fn>
  void visit_edge_property(std::span<const EdgeId> ids, std::string_view key, Fn&& fn,
                           const common::ReadView& view) const {
    edge_props_.visit(ids, key, std::forward<Fn>(fn), &view);
  }

  // Label test and label names of a node as they stand (no visibility test).
  bool node_has_label(NodeId id, std::string_view label) const;
  std::vector<common::SharedString> node_labels(NodeId id) const;
  // The same as `view` reads them: a label write after the view's epoch, or
  // by a transaction not committed and not the view's, is not seen.
  bool node_has_label(NodeId id, std::string_view label, const common::ReadView& view) const;
  std::vector<common::SharedString> node_labels(NodeId id, const common::ReadView& view) const;
  // The label test of many nodes by label id, under one lock per run of ids:
  // sets has[i] to 1 when ids[i] carries the label, as node_has_label tells
  // (has holds one entry per id); with a view, as that view reads labels.
  void mark_nodes_with_label(std::span<const NodeId> ids, uint32_t label_id, std::span<uint8_t> has) const;
  void mark_nodes_with_label(std::span<const NodeId> ids, uint32_t label_id, std::span<uint8_t> has,
                             const common::ReadView& view) const;
  // Keeps, in their order, only the ids of nodes that carry the label.
  void retain_nodes_with_label(std::vector<NodeId>& ids, uint32_t label_id) const;
  void retain_nodes_with_label(std::vector<NodeId>& ids, uint32_t label_id, const common::ReadView& view) const;
  // Label writes kept for readers at older views (diagnostics and tests).
  size_t label_versions_kept() const;

  // Dictionary lookups that never intern.
  std::optional<uint32_t> find_label_id(std::string_view label) const;
  std::optional<uint32_t> find_edge_type_id(std::string_view edge_type) const;
  std::optional<common::SharedString> label_name(uint32_t label_id) const;
  std::optional<common::SharedString> edge_type_name(uint32_t type_id) const;
  // Label names some node carries or carried, deleted nodes included; names
  // interned only by creations that were undone (a rollback) do not count,
  // as a reopened database never sees them.
  size_t label_count() const;

  // Direct access to the adjacency indexes (graph algorithms).
  const ChunkedAdjacency& forward_adjacency() const noexcept { return forward_; }
  const ChunkedAdjacency* backward_adjacency() const noexcept { return backward_.get(); }

  // ---- Deletion and rollback ----
  // True when the record was visible at `epoch` and is now deleted. A node's
  // labels and properties go at once; its edges stay. An edge is also marked
  // in both adjacency indexes and loses its properties.
  bool delete_node_at_epoch(NodeId id, EpochId epoch);
  bool delete_edge_at_epoch(EdgeId id, EpochId epoch);
  // Deletes at `epoch` every edge leaving or entering the node (not the node).
  void delete_node_edges(NodeId node, EpochId epoch);
  // Removes every version `tx` created: those nodes leave the label index and
  // lose their properties; those edges lose their properties, are marked
  // deleted in both adjacency indexes, and their ids are never used again.
  // Other changes of `tx` stay (undo them with the primitives below).
  void discard_uncommitted_versions(TxId tx);
  // A transaction opened here writes pending: the nodes and edges it
  // creates carry its pending epoch (common::pending_epoch) and its
  // deletions are only noted, so that every other reader sees what was
  // committed and the transaction alone sees its own work (rule 2). Its
  // commit (publish_transaction) stamps its creations with `epoch` and
  // makes its deletions at `epoch`; call it before the store epoch is
  // raised to `epoch`, and before forget_transaction. A rollback discards
  // both (discard_uncommitted_versions and the undo primitives). Either
  // ends the transaction here. Other transactions write at the epochs they
  // give, visible from there on to every reader.
  void open_transaction(TxId tx);
  void publish_transaction(TxId tx, EpochId epoch);
  // The store notes the ids each transaction other than the system one
  // creates, so that discarding costs the transaction's size. Call this when
  // `tx` commits to drop the note. It also tells the store that the
  // deletions `tx` made through the _recorded forms are final (no undo will
  // restore them), so that they can be given back; for the system
  // transaction, the deletions it made so far (call it once the writer that
  // made them can no longer undo them). Until then they are kept. Without
  // `reclaim`, what becomes free is only queued: the next reclaim step (any
  // later forget_transaction or advance_epoch_to, or reclaim_released) gives
  // it back.
  void forget_transaction(TxId tx, bool reclaim = true);

  // ---- Undo primitives (a transaction's rollback replays them in reverse) ----
  // As the plain deletions, reporting what was removed; none when nothing was
  // deleted. With `tx` the record must be visible to that transaction at the
  // epoch (rule 2), and one it created after the epoch is deleted as of its
  // creation.
  std::optional<NodeRemoval> delete_node_recorded(NodeId id, EpochId epoch, std::optional<TxId> tx = std::nullopt);
  std::optional<EdgeRemoval> delete_edge_recorded(EdgeId id, EpochId epoch, std::optional<TxId> tx = std::nullopt);
  std::vector<std::pair<EdgeId, EdgeRemoval>> delete_node_edges_recorded(NodeId node, EpochId epoch);
  // delete_*_recorded of every id in turn, each lock taken once for the whole
  // list rather than once per entity: readers wait for one list at most, and
  // none sees an entity half deleted. out[i] is what deleting ids[i] gave (an
  // id listed twice is deleted once). Should an allocation fail part way,
  // `out` still holds every deletion made, so that the caller can undo them.
  void delete_nodes_recorded(std::span<const NodeId> ids, EpochId epoch, std::optional<TxId> tx,
                             std::vector<std::optional<NodeRemoval>>& out);
  void delete_edges_recorded(std::span<const EdgeId> ids, EpochId epoch, std::optional<TxId> tx,
                             std::vector<std::optional<EdgeRemoval>>& out);
  // Clear the deletion epoch (unless the removal says an earlier deletion set
  // it), unmark the adjacency entries likewise, and put back the labels and
  // properties the deletion removed. False when the record does not exist or
  // is not deleted.
  bool restore_deleted_node(NodeId id, const NodeRemoval& removal);
  bool restore_deleted_edge(EdgeId id, const EdgeRemoval& removal);
  // Writes like set_*_property and returns the value it replaced.
  std::optional<common::Value> exchange_node_property(NodeId id, std::string_view key, common::Value value);
  std::optional<common::Value> exchange_node_property(NodeId id, std::string_view key, common::Value value,
                                                      const VersionStamp& stamp);
  std::optional<common::Value> exchange_edge_property(EdgeId id, std::string_view key, common::Value value);
  std::optional<common::Value> exchange_edge_property(EdgeId id, std::string_view key, common::Value value,
                                                      const VersionStamp& stamp);
  // Puts a property back to `previous` (none: removes it), dropping the
  // record the undone write kept when that write is not published yet.
  void restore_node_property(NodeId id, std::string_view key, std::optional<common::Value> previous);
  void restore_edge_property(EdgeId id, std::string_view key, std::optional<common::Value> previous);
  // Sets whether a live (not deleted) node carries the label, whatever the
  // epoch; undoes add_label / remove_label (and drops the before-image the
  // undone write kept). False when the node is missing or deleted.
  bool restore_node_label(NodeId id, std::string_view label, bool present);
  // Undo a creation: removes the live record `tx` created under `id` with its
  // labels, index entries and properties (an edge's adjacency entries are
  // marked deleted), leaving the rest of `tx`'s work in place. The id is not
  // handed out again. False when `id` holds no live record created by `tx`.
  bool discard_created_node(NodeId id, TxId tx);
  bool discard_created_edge(EdgeId id, TxId tx);
  // Drops the node (edge) property column of `key` when it holds no value and
  // received at most `writes` writes in all, that is when only the writes
  // being undone ever filled it. True when it was dropped.
  bool drop_node_property_key_if_unused(std::string_view key, uint64_t writes);
  bool drop_edge_property_key_if_unused(std::string_view key, uint64_t writes);
  // Raises the id counters (never lowers them) so that later creations hand
  // out ids at or above `next_node` / `next_edge`.
  void reserve_ids(NodeId next_node, EdgeId next_edge) noexcept;

  // ---- Labels and edge types ----
  uint32_t get_or_create_label_id(std::string_view label);
  uint32_t get_or_create_edge_type_id(std::string_view edge_type);
  // The type name of the edge visible at the store epoch.
  std::optional<common::SharedString> edge_type(EdgeId id) const;
  // Adds / removes a label of a node visible at the store epoch.
  bool add_label(NodeId id, std::string_view label);
  bool remove_label(NodeId id, std::string_view label);
  // The same for a node visible to transaction `tx` at `epoch` (rule 2): the
  // write is stamped `epoch` (a transaction that writes pending: its pending
  // epoch), and what it replaced is kept for readers of older views.
  bool add_label(NodeId id, std::string_view label, EpochId epoch, TxId tx);
  bool remove_label(NodeId id, std::string_view label, EpochId epoch, TxId tx);

  // ---- Properties (no existence test) ----
  // Values are written in place; a write keeps the value it replaced for
  // the readers that do not see it yet (PropertyColumns), by its stamp: the
  // forms taking one write as of it (write_stamp gives a writer's), the
  // others as of the store epoch by the system transaction.
  void set_node_property(NodeId id, std::string_view key, common::Value value);
  void set_node_property(NodeId id, std::string_view key, common::Value value, const VersionStamp& stamp);
  // set_node_property(NodeId(ids[i]), key, values[i]) for each i in turn,
  // moving the values out (log replay in bulk).
  void set_node_properties(std::string_view key, std::span<const uint64_t> ids, std::span<common::Value> values);
  void set_edge_property(EdgeId id, std::string_view key, common::Value value);
  void set_edge_property(EdgeId id, std::string_view key, common::Value value, const VersionStamp& stamp);
  // A value of a node (edge) its writer has just created, which no other
  // reader sees yet: nothing is kept of what it replaced.
  void set_created_node_property(NodeId id, std::string_view key, common::Value value);
  void set_created_edge_property(EdgeId id, std::string_view key, common::Value value);
  std::optional<common::Value> remove_node_property(NodeId id, std::string_view key);
  std::optional<common::Value> remove_node_property(NodeId id, std::string_view key, const VersionStamp& stamp);
  std::optional<common::Value> remove_edge_property(EdgeId id, std::string_view key);
  std::optional<common::Value> remove_edge_property(EdgeId id, std::string_view key, const VersionStamp& stamp);
  // The stamp of writes through the view (epoch, tx): tx's pending epoch
  // while it writes pending (open_transaction), else the epoch.
  VersionStamp write_stamp(EpochId epoch, TxId tx) const;
  // Drops now every value record no reader needs any more (writes and
  // epoch raises do it on their own, amortised), and how many are held.
  void prune_value_versions();
  uint64_t value_version_count() const noexcept;
  // Node columns plus edge columns.
  size_t property_key_count() const;

  // ---- Equality lookups ----
  // Appends a superset of the nodes carrying the label whose property `key`
  // equals `value` under the query dialect's `=` (1 equals 1.0, Null equals
  // Null, NaN equals nothing; equality_key.h). Answered by an index of
  // (label_id, key) made in one pass on its third lookup (the first two read
  // the key's values) and kept current by every write; never logged, but
  // listed in graph images and made again when one is loaded. Callers
  // still test visibility, the label and the condition: a candidate may have
  // changed since. The form with a view adds the nodes whose value of `key`
  // that view reads otherwise than as it stands (a writer replaced it since).
  void equal_property_candidates(uint32_t label_id, std::string_view key, const common::Value& value,
                                 std::vector<NodeId>& out) const;
  void equal_property_candidates(uint32_t label_id, std::string_view key, const common::Value& value,
                                 std::vector<NodeId>& out, const common::ReadView& view) const;
  // Makes the index of (label_id, key) at once, as its third lookup would,
  // unless it exists or no node can carry the pair (opening, for the
  // indexes a close listed).
  void build_equality_index(uint32_t label_id, std::string_view key) const;
  // Creation stamps the node and edge tables keep (diagnostics and tests).
  size_t creation_stamp_count() const;
  // Memory held by the equality indexes, in bytes.
  size_t equality_index_bytes() const { return equality_indexes_.bytes(); }
  // The (label id, key) of every equality index, in the order they were made.
  std::vector<std::pair<uint32_t, std::string>> equality_indexes_held() const { return equality_indexes_.held(); }
  // The (node, key) pairs the index of (label_id, key) files, ascending by
  // node; none while that index does not exist (diagnostics and tests).
  std::optional<std::vector<std::pair<uint64_t, uint64_t>>> equality_index_filed(uint32_t label_id,
                                                                                  std::string_view key) const;
  const PropertyStorage<NodeId>& node_properties() const noexcept { return node_props_; }
  const PropertyStorage<EdgeId>& edge_properties() const noexcept { return edge_props_; }
  // What the values carried beside the adjacency for walks hold (see
  // filtered_edges_into; diagnostics and tests).
  CarriedValues::Footprint carried_values_footprint() const { return carried_.footprint(); }

  // ---- Graph images (lpg_store_image.cpp; driven by store_image.h) ----
  // Export: the counters, dictionaries and label usage, and the counts at
  // the store epoch; then the nodes (edges) `view` holds from id `from` on,
  // at most about `limit` of them appended to `out` in id order, returning
  // the id to go on from (none once every one was given).
  void export_image_summary(ImageSummary& out) const;
  std::optional<uint64_t> export_image_nodes(const ImageView& view, uint64_t from, size_t limit,
                                             ImageNodes& out) const;
  std::optional<uint64_t> export_image_edges(const ImageView& view, uint64_t from, size_t limit,
                                             ImageEdges& out) const;
  // The lists of one direction's index from node `from` on, each keeping
  // only the edges `live` accepts, until about `limit` edges were appended.
  std::optional<uint64_t> export_image_lists(bool incoming, uint64_t from, size_t limit,
                                             absl::FunctionRef<bool(uint64_t)> live, ImageLists& out) const;
  // Load into a new store, in this order: the dictionaries (false when a
  // name repeats), node pieces, edge pieces (their records; `load` learns
  // of them), the lists of either index if the image has them, then the
  // adjacency completed (an index whose lists did not come is built from
  // the edge records), values, and last the counters and label usage. Ids
  // come ascending, above every id loaded before, with records at the store
  // epoch by the system transaction. The lists and the adjacency give the
  // rule an image broke, if any: an edge that is not loaded or does not
  // touch the node it is listed at, an index whose lists miss an edge.
  // tally_image_edge_ends counts an edge piece's ends by their labels (for
  // the incoming index's statistics). These may run on different threads at
  // once, each kind's pieces one after another in order: the node records,
  // the edge records, the lists of each direction, the node values, the
  // edge values; the tallies and the lists only once every node is in (they
  // read the nodes' labels, and a node's liveness reads its lists); the
  // adjacency is completed after all of them.
  bool load_image_dictionaries(const ImageSummary& summary);
  void load_image_nodes(const ImageNodes& nodes);
  void load_image_edges(const ImageEdges& edges, ImageEdgeLoad& load);
  // Room for the edge records of an image (from its summary's counts),
  // for load_image_edges to take: make_image_edge_room fills it on a thread
  // of the caller's while the edges load, the segments of the edge table in
  // id order, so that the loading thread writes into memory already in
  // place instead of faulting it in; it stops early once stop_image_edge_room
  // is called. What load_image_edges does not take is dropped with the room.
  static std::shared_ptr<ImageEdgeLoad::EdgeRoom> plan_image_edge_room(const ImageSummary& summary);
  static void make_image_edge_room(ImageEdgeLoad::EdgeRoom& room);
  static void stop_image_edge_room(ImageEdgeLoad::EdgeRoom& room);
  void tally_image_edge_ends(const ImageEdges& edges, ImageEdgeLoad& load);
  std::optional<std::string> load_image_lists(const ImageLists& lists, ImageEdgeLoad& load);
  std::optional<std::string> load_image_adjacency(ImageEdgeLoad& load);
  void load_image_values(ImageValues& values);
  // Files nodes in the equality index of (label, key), making it when it
  // does not exist: those of ids[i] that carry the label, each under keys[i]
  // (the equality key of its value of `key`), ids ascending and above every
  // id filed before. Once every node is in; the pieces of each index one
  // after another.
  void load_image_equality(uint32_t label, std::string_view key, std::span<const uint64_t> ids,
                           std::span<const uint64_t> keys);
  void finish_image_load(const ImageSummary& summary);

 private:
  // The record layout (store_slots.h); the state bits of a slot:
  static constexpr uint8_t kPresent = 1;
  static constexpr uint8_t kDeleted = 2;
  // An id whose record is gone for good (a rolled-back edge, or a deleted node
  // or edge given back): it is never handed out or created again. A
  // rolled-back edge's adjacency marks stay until its entries are removed.
  static constexpr uint8_t kRetired = 4;
  static constexpr uint8_t kWide = 8;     // an edge whose ends and type sit in wide_edges_
  using LabelSet = absl::InlinedVector<uint32_t, 3>;  // sorted label ids
  using NodeSlot = StoreNodeSlot;
  using EdgeSlot = StoreEdgeSlot;
  using WideEdge = StoreWideEdge;
  using EdgeEnds = StoreEdgeEnds;
  static constexpr uint32_t kNarrowTypeLimit = kStoreNarrowTypeLimit;
  struct TxCreated {
    std::vector<uint64_t> nodes;
    std::vector<uint64_t> edges;
    // Deletions by the _recorded forms, kept until forget_transaction.
    std::vector<uint64_t> deleted_nodes;
    std::vector<uint64_t> deleted_edges;
  };
  // A deletion (or rollback) whose leftovers wait to be given back: a node or
  // an edge deleted at `epoch`, or a rolled-back edge (epoch 0) with its ends.
  struct Reclaim {
    uint64_t id = 0;
    EpochId epoch{0};
    NodeId src, dst;  // a rolled-back edge's ends (its record no longer has them)
    bool node = false;
  };

  NodeId create_node_impl(std::optional<NodeId> fixed, LabelSet label_ids, EpochId epoch, TxId tx,
                          bool* created);
  // The common tail of create_node_with_id: a valid id, labels interned.
  bool create_node_at_id(NodeId id, LabelSet label_ids);
  EdgeId create_edge_impl(std::optional<EdgeId> fixed, NodeId src, NodeId dst, uint32_t type_id,
                          EpochId epoch, TxId tx, bool* created);
  template <class Range>
  LabelSet intern_labels(const Range& labels);
  void note_created(TxId tx, bool node, uint64_t id);
  // Turns a created record back into an empty slot / a retired one (callers
  // hold the adjacency lock shared and the node map and label locks / the
  // adjacency lock exclusively, the node map shared and the edge map). The
  // edge form also marks the edge's adjacency entries.
  void forget_node_slot(NodeId id, NodeSlot& slot);
  EdgeEnds retire_edge_slot(EdgeId id, EdgeSlot& slot);  // the ends it had

  // ---- Reclamation (lpg_store_reclaim.cpp) ----
  // A deletion made: kept under `hold` (the _recorded forms) until
  // forget_transaction, else queued at once. Call with no store lock held.
  void note_deletion(std::optional<TxId> hold, bool node, uint64_t id, EpochId epoch);
  // The deletions ids[k] at epochs[k] made under `hold`, noted under one
  // hold of tx_lock_ (no store lock held).
  void note_held_deletions(TxId hold, bool node, std::span<const uint64_t> ids, std::span<const EpochId> epochs);
  // Queues the deletions `tx` still holds among its notes.
  void release_deletions(TxId tx, const TxCreated& notes, bool reclaim);
  // A held deletion undone: no transaction holds it any more.
  void unhold_deletion(bool node, uint64_t id);
  void queue_reclaim(std::span<const Reclaim> items);
  // Gives back what queued deletions readers no longer see; with `whole`,
  // also every adjacency entry of a record given back. Without `wait`, only
  // when no reader holds the store's locks (else the deletions stay queued
  // for a later step). Call with no store lock held.
  void reclaim_step(bool whole, bool wait = true);
  // A deleted record given back: only the retired id stays (nodes_lock_,
  // labels_lock_ / edges_lock_ held exclusively).
  void purge_node_slot(uint64_t id, NodeSlot& slot);
  void purge_edge_slot(uint64_t id, EdgeSlot& slot);
  static void raise_counter(std::atomic<uint64_t>& counter, uint64_t id) noexcept;
  static uint64_t take_id(std::atomic<uint64_t>& counter) noexcept;

  const NodeSlot* live_node(NodeId id) const;  // present slot or nullptr
  const EdgeSlot* live_edge(EdgeId id) const;
  std::optional<EpochId> edge_deleted_epoch(EdgeId id, const EdgeSlot& slot) const;
  std::optional<EpochId> node_deleted_epoch(uint64_t id, const NodeSlot& slot) const;
  const CreationStamps::Stamp& stamp_of(const NodeSlot& s) const noexcept { return node_stamps_[s.stamp]; }
  const CreationStamps::Stamp& stamp_of(const EdgeSlot& s) const noexcept { return edge_stamps_[s.stamp]; }
  // The stamp index of (epoch, tx) in the node / edge table, compacting the
  // table's stamps when full; none when even that leaves no room (callers
  // hold the table's lock exclusively).
  std::optional<uint32_t> node_stamp(EpochId epoch, TxId tx);
  std::optional<uint32_t> edge_stamp(EpochId epoch, TxId tx);
  // Keeps only the stamps present records use (the table's lock held
  // exclusively).
  void compact_node_stamps();
  void compact_edge_stamps();
  // After records were given back: compacts a table's stamps once the
  // records given back since the last compaction are many beside the table
  // and the stamps have doubled (nodes_lock_ and edges_lock_ held exclusively).
  void compact_stamps_after_purges();
  EdgeEnds edge_ends(uint64_t id, const EdgeSlot& s) const;
  void set_edge_ends(uint64_t id, EdgeSlot& s, NodeId src, NodeId dst, uint32_t type_id);
  std::span<const uint32_t> labels_of(const NodeSlot& s) const noexcept { return label_pool_.view(s); }
  bool node_visible_at(NodeId id, const NodeSlot& s, EpochId epoch) const;
  bool node_visible_for(NodeId id, const NodeSlot& s, EpochId epoch, TxId tx) const;
  bool edge_visible_at(EdgeId id, const EdgeSlot& s, EpochId epoch) const;
  bool edge_visible_for(EdgeId id, const EdgeSlot& s, EpochId epoch, TxId tx) const;

  VisibleCounts::State node_state(uint64_t id, const NodeSlot& s) const noexcept;  // holds the node and label locks
  // A node's state with the labels it carried at `at` as the counts see
  // them (groups in `storage` when they differ from the current ones).
  VisibleCounts::State counted_state(uint64_t id, VisibleCounts::State s, EpochId at,
                                     std::vector<uint32_t>& storage) const;
  // Every change of a record's presence, creation or deletion goes through
  // these: they keep the counts and the live maps. The node form also keeps
  // the live labelled sets and dead_ends_: its callers hold the adjacency
  // lock (shared at least), then nodes_lock_ and labels_lock_ exclusively.
  void note_node_state(uint64_t id, const VisibleCounts::State& before, const VisibleCounts::State& after);
  // A live node's label set changed (labels_lock_ held exclusively).
  void note_label_change(uint64_t id, const NodeSlot& slot, uint32_t label, bool added);
  void note_edge_state(uint64_t id, const VisibleCounts::State& before, const VisibleCounts::State& after);
  VisibleCounts::State edge_state(EdgeId id, const EdgeSlot& s) const noexcept;  // holds edges_lock_

  // The record with its values as `view` reads them.
  Node build_node(NodeId id, const NodeSlot& slot, const common::ReadView& view) const;  // holds nodes_lock_ shared
  std::optional<Edge> build_edge(EdgeId id, const EdgeSlot& slot, const common::ReadView& view) const;  // holds edges_lock_ shared
  // The stamp of writes as of the store epoch by the system transaction.
  VersionStamp store_stamp() const noexcept { return VersionStamp{current_epoch(), common::kSystemTx}; }
  // The label reads of the public forms: as labels stand (no view) or as
  // `view` reads them.
  bool has_label_read(NodeId id, std::string_view label, const common::ReadView* view) const;
  std::vector<common::SharedString> labels_read(NodeId id, const common::ReadView* view) const;
  void mark_labels(std::span<const NodeId> ids, uint32_t label_id, std::span<uint8_t> has,
                   const common::ReadView* view) const;
  void retain_labelled(std::vector<NodeId>& ids, uint32_t label_id, const common::ReadView* view) const;
  // The label ids of a node as `view` reads them (labels_lock_ held).
  LabelSet labels_at(uint64_t id, const NodeSlot& slot, const common::ReadView& view) const;
  bool label_at(uint64_t id, uint32_t label, const common::ReadView& view) const {
    const bool now = label < label_index_.size() && label_index_[label].contains(id);
    return label_versions_.present_at(id, label, now, view);
  }
  // What a label write needs to know of the readers (read before the store's
  // locks): the epoch new readers read at, and the pinned ones below it.
  struct LabelReaders {
    EpochId floor;
    std::vector<EpochId> pins;
  };
  LabelReaders label_readers() const;
  // Keeps what a write of `label` at (stamp, writer) replaced, as far as a
  // reader needs it (labels_lock_ held exclusively).
  void keep_label_change(uint64_t id, const LabelChange& change, const LabelReaders& readers);
  // The stamp of a label write by `tx` at `epoch` (takes tx_lock_).
  EpochId label_stamp(EpochId epoch, TxId tx) const;
  // Frees the label changes no reader needs any more, unless readers hold
  // labels_lock_ (then a later call does; labels_lock_ not held).
  void prune_label_versions();
  void unindex_labels(NodeId id, NodeSlot& slot, std::vector<uint32_t>* removed);  // holds labels_lock_
  // A deletion's record and label part, false when nothing was visible to
  // delete (the adjacency lock shared, nodes_lock_ and labels_lock_
  // exclusively held); the same for an edge (the adjacency lock and
  // edges_lock_ exclusively, nodes_lock_ and labels_lock_ shared). `epoch`
  // becomes the deletion's epoch (never before the record's creation).
  // With `pending` the deletion is only noted (see open_transaction).
  bool delete_node_held(NodeId id, EpochId& epoch, std::optional<TxId> tx, NodeRemoval& removal,
                        std::vector<uint32_t>* removed_labels, bool pending);
  bool delete_edge_held(EdgeId id, EpochId& epoch, std::optional<TxId> tx, EdgeRemoval& removal, bool pending);
  std::optional<EdgeRemoval> delete_edge_impl(EdgeId id, EpochId epoch, bool record,
                                              std::optional<TxId> tx = std::nullopt);
  std::optional<NodeRemoval> delete_node_impl(NodeId id, EpochId epoch, bool record,
                                              std::optional<TxId> tx = std::nullopt);
  std::vector<EdgeId> incident_edges(NodeId node, EpochId epoch) const;
  // One direction of filtered_edges_of: appends the kept entries of `index`
  // with offset + i as their index.
  // The walk of filtered_edges_into, without the values.
  void walk_into(std::span<const NodeId> nodes, EdgeDirection direction, const AdjacencyFilter& filter,
                 const AdjacentColumns& out) const;
  // filtered_edges_into of one type in one direction, its values read in step
  // with the adjacency from the carried columns (lpg_store_carried.cpp).
  void walk_carrying(const ChunkedAdjacency& index, std::span<const NodeId> nodes, const AdjacencyFilter& filter,
                     const AdjacentColumns& out, size_t keys) const;
  // The values of filter.edge_keys for out.edges[base...] read by id.
  void values_by_id(const AdjacencyFilter& filter, const AdjacentColumns& out, size_t base, size_t keys) const;
  // What a walk reads values at: the filter's view, else the store epoch's.
  common::ReadView walk_view(const AdjacencyFilter& filter) const;
  // After a carrying walk: the values of out.edges[base...] a writer
  // replaced that the walk's view does not see, read again at the view
  // (lpg_store_carried.cpp).
  void carried_to_view(const AdjacencyFilter& filter, const AdjacentColumns& out, size_t base, size_t keys) const;
  // Makes the lists `mends` name from the group of `type` under each node
  // in `index`, making the columns that do not exist yet. Call with no store
  // lock held.
  void mend_carried(const ChunkedAdjacency& index, uint32_t type, std::span<const std::string_view> keys,
                    std::vector<CarriedMend>& mends) const;
  // After writes of the edges' values of `key` (of every key when none):
  // their carried entries take the values as they now stand. Call with no
  // store lock held.
  void refresh_carried(std::span<const EdgeId> ids, std::optional<std::string_view> key);
  void refresh_carried(EdgeId id, std::optional<std::string_view> key) {
    if (carried_.any()) refresh_carried(std::span<const EdgeId>(&id, 1), key);
  }
  void walk_filtered(const ChunkedAdjacency& index, std::span<const NodeId> nodes, size_t offset,
                     const AdjacencyFilter& filter, std::vector<AdjacentEdge>& out) const;
  // The walk both share (defined in lpg_store.cpp, its only user): hands the
  // entries of nodes[i] that `filter` keeps to `sink`, list by list (in add
  // order when the sink asks for it). The tests the filter needs are chosen
  // at compile time; a test the store's state settles for the whole walk is
  // not made per entry.
  template <class Sink>
  void walk_kept(const ChunkedAdjacency& index, std::span<const NodeId> nodes, const AdjacencyFilter& filter,
                 Sink& sink) const;
  struct WalkPlan;
  template <bool kEdgeTest, bool kNodeTest, bool kLabels, class Sink>
  void walk_kept_with(const ChunkedAdjacency& index, std::span<const NodeId> nodes, const AdjacencyFilter& filter,
                      const WalkPlan& plan, Sink& sink) const;
  // The tests of an entry the live maps cannot settle, on the records: the
  // edge's visibility to the filter's view (without one: at the store
  // epoch), the other end's visibility to the view.
  bool edge_kept_by_record(EdgeId id, const AdjacencyFilter& filter, EpochId store_epoch) const;
  bool node_kept_by_record(NodeId id, const AdjacencyFilter& filter) const;
  // Present and not deleted (nodes_lock_ held).
  bool node_is_live(NodeId id) const;
  // A present node's labels, else none (nodes_lock_ and labels_lock_ held).
  LabelSet node_labels_held(NodeId id) const;
  std::span<const uint32_t> node_label_view(NodeId id) const;  // the same, valid while the locks are held
  // The ends of an edge that are not live nodes (nodes_lock_ held).
  int64_t dead_ends(NodeId src, NodeId dst) const { return !node_is_live(src) + !node_is_live(dst); }

  // Brings the equality indexes of `key` and `label` (every one when none)
  // in line with the nodes' current labels and values. Every change of a
  // node's labels or property values calls it after the change, with no
  // store lock held.
  void refresh_equality(std::span<const NodeId> nodes, std::optional<std::string_view> key = std::nullopt,
                        std::optional<uint32_t> label = std::nullopt) {
    if (key ? equality_indexes_.may_cover(*key) : !equality_indexes_.none()) refresh_equality_indexes(nodes, key, label);
  }
  void refresh_equality(NodeId node, std::optional<std::string_view> key = std::nullopt,
                        std::optional<uint32_t> label = std::nullopt) {
    refresh_equality(std::span<const NodeId>(&node, 1), key, label);
  }
  void refresh_equality_indexes(std::span<const NodeId> nodes, std::optional<std::string_view> key,
                                std::optional<uint32_t> label);
  // Files in `index` every node the label index lists under label_id that
  // holds a value of `key` (the equality indexes' lock held).
  void fill_equality_index(uint32_t label_id, std::string_view key, EqualityIndex& index) const;
  // A node's refresh for methods that hold their locks to the end: declared
  // before the locks, it runs after they are released, once armed.
  struct LabelRefresh {
    LpgStore& store;
    NodeId node;
    std::optional<uint32_t> label;
    ~LabelRefresh() {
      if (label) store.refresh_equality(node, std::nullopt, label);
    }
  };

  const LpgStoreConfig config_;

  mutable common::RwLock nodes_lock_{kRankNodes};
  IdTable<NodeSlot> nodes_;
  CreationStamps node_stamps_;                         // under nodes_lock_
  uint64_t node_stamps_kept_ = 0;           // under nodes_lock_: stamps the last compaction kept
  uint64_t nodes_purged_since_stamps_ = 0;  // under nodes_lock_: records given back since
  absl::flat_hash_map<uint64_t, EpochId> node_deleted_;  // under nodes_lock_
  LiveMap live_nodes_;             // under nodes_lock_
  EpochId max_node_deleted_{0};    // under nodes_lock_: the latest deletion epoch a node got
  EpochId max_edge_deleted_{0};    // under edges_lock_: the latest deletion epoch an edge got
  // Under nodes_lock_ (with the incoming index): the latest creation epoch of
  // a node that came to life with edges already at it.
  EpochId max_late_end_created_{0};

  mutable common::RwLock edges_lock_{kRankEdges};
  IdTable<EdgeSlot> edges_;
  CreationStamps edge_stamps_;                        // under edges_lock_
  uint64_t edge_stamps_kept_ = 0;           // under edges_lock_
  uint64_t edges_purged_since_stamps_ = 0;  // under edges_lock_
  absl::flat_hash_map<uint64_t, WideEdge> wide_edges_;  // under edges_lock_
  LiveMap live_edges_;  // under edges_lock_
  absl::flat_hash_map<uint64_t, EpochId> edge_deleted_;
  VisibleCounts edge_counts_{true};  // grouped by type id, which an edge keeps

  NameDictionary labels_dict_{kRankLabelDictionary};
  NameDictionary edge_types_{kRankEdgeTypeDictionary};

  mutable common::RwLock labels_lock_{kRankLabels};  // label_index, the slots' label sets, node_counts_
  std::vector<IdSet> label_index_;  // by label id
  LabelPool label_pool_;            // the label sets of nodes with more than two labels
  // By label id, the live nodes (present, not deleted) that carry the label:
  // the label index less the nodes it lists past their deletion, so that a
  // member is live without a look at the node. Kept with the live map's bits.
  std::vector<IdSet> live_labelled_;
  uint64_t live_node_total_ = 0;  // live nodes
  LabelUsage label_usage_;          // under labels_lock_
  LabelVersions label_versions_;    // under labels_lock_
  std::atomic<size_t> label_versions_count_{0};  // label_versions_.size() as of the last write
  EpochId label_pass_oldest_{0};    // under labels_lock_: the oldest reader at the last pass over them
  size_t label_pass_kept_ = 0;      // under labels_lock_: the images that pass kept
  // Every change of a node's version or labels holds labels_lock_ exclusively
  // and of an edge's edges_lock_; the counts change under those and under
  // counts_mutex_, which alone guards reading them (no reader of a count
  // waits for a writer's hold of a map) and moving their epoch where no
  // record is looked at.
  VisibleCounts node_counts_;  // grouped by label id
  mutable common::ForkGuardedMutex<std::mutex> counts_mutex_{kRankCounts};

  PropertyStorage<NodeId> node_props_{kRankNodeProperties};
  PropertyStorage<EdgeId> edge_props_{kRankEdgeProperties};
  // Edge property values laid out as the adjacency groups of one type, for
  // walks that read them (made by the walks themselves).
  mutable CarriedValues carried_{kRankCarriedValues};

  ChunkedAdjacency forward_{kRankAdjacency};
  std::unique_ptr<ChunkedAdjacency> backward_;
  // With the incoming index: the ends of live edges that are not live nodes
  // (a self-loop's end counts twice). While it is 0, every entry an adjacency
  // list shows leads to a live node. Changed under the adjacency lock held
  // exclusively (edges) or shared with nodes_lock_ exclusive (nodes); every
  // change of a node's liveness takes the adjacency lock first.
  std::atomic<int64_t> dead_ends_{0};
  // With the incoming index: the labels at the ends of live edges, by type
  // (under the adjacency lock; given up under it or under labels_lock_).
  EdgeEndLabels end_labels_;

  mutable EqualityIndexes equality_indexes_{kRankEqualityIndexes};

  mutable common::RwLock tx_lock_{kRankTxNotes};  // created-record notes per transaction
  absl::flat_hash_map<uint64_t, TxCreated> tx_created_;
  // The transaction holding each held deletion (a deletion undone and made
  // again by another transaction changes hands) and the deletion's epoch,
  // which is the record's as long as the entry is there, under tx_lock_.
  struct HeldDeletion {
    uint64_t tx = 0;
    EpochId epoch{0};
  };
  absl::flat_hash_map<uint64_t, HeldDeletion> held_nodes_, held_edges_;

  // Pending work of transactions (see publish_transaction): the deletions
  // by id and deleting transaction, under nodes_lock_ / edges_lock_; the
  // count of pending records (creations and deletions) and of pending
  // edge creations, which walks read to know whether the live maps, which
  // follow committed states only, settle a test.
  absl::flat_hash_map<uint64_t, TxId> pending_node_deletes_, pending_edge_deletes_;
  absl::flat_hash_set<uint64_t> open_txs_;  // under tx_lock_: the transactions that write pending
  std::atomic<int64_t> open_tx_count_{0};
  // Whether `tx` writes pending (takes tx_lock_: call before the store's other locks).
  bool writes_pending(std::optional<TxId> tx) const;
  void close_transaction(TxId tx);
  std::atomic<int64_t> pending_records_{0};
  std::atomic<int64_t> pending_edges_{0};
  // Whether a reader of `tx` must test records rather than the live maps:
  // its own pending work is not in them.
  bool sees_pending(TxId tx) const noexcept {
    return tx != common::kSystemTx && pending_records_.load(std::memory_order_acquire) > 0;
  }
  // Forgets (rollback) / takes out (commit) the pending deletions of `tx`
  // (the first takes the locks; the second is called with the map's lock held).
  void drop_pending_deletions(TxId tx);
  std::vector<uint64_t> take_pending_deletions(absl::flat_hash_map<uint64_t, TxId>& deletes, TxId tx);
  bool deleted_pending_by(const absl::flat_hash_map<uint64_t, TxId>& deletes, uint64_t id, TxId tx) const {
    if (deletes.empty()) return false;
    auto it = deletes.find(id);
    return it != deletes.end() && it->second == tx;
  }

  mutable ReaderEpochs readers_;
  mutable ChangeSequence change_sequence_;
  mutable common::ForkGuardedMutex<std::mutex> reclaim_mutex_{common::kForkOrderReclaimQueue};  // guards reclaim_queue_; taken with no store lock held
  std::deque<Reclaim> reclaim_queue_;
  size_t reclaim_deferred_ = 0;  // under reclaim_mutex_: steps deferred in a row (readers held the locks)

  std::atomic<uint64_t> next_node_id_{0};
  std::atomic<uint64_t> next_edge_id_{0};
  std::atomic<uint64_t> current_epoch_{0};

  void note_graph_change() noexcept { graph_changes_.fetch_add(1, std::memory_order_release); }
  void note_edge_property_change() noexcept { edge_property_changes_.fetch_add(1, std::memory_order_release); }
  std::atomic<uint64_t> graph_changes_{0};
  std::atomic<uint64_t> edge_property_changes_{0};
  StoreAttachment attachment_;
};

}  // namespace velmora::core
