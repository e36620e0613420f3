#include "velmora/engine/database_replay.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora::engine {

void LogReplay::saw_node(common::NodeId id) noexcept {
  if (id.is_valid() && id.value >= next_node_) next_node_ = id.value + 1;
}

void LogReplay::saw_edge(common::EdgeId id) noexcept {
  if (id.is_valid() && id.value >= next_edge_) next_edge_ = id.value + 1;
}

// The node goes with every edge at it. A log written since a node's deletion
// takes its edges along holds their DeleteEdge records first, so none is left
// here; older logs kept the edges, and they go now.
void LogReplay::delete_node(common::NodeId id) {
  const common::EpochId epoch = store_.current_epoch();
  if (!store_.delete_node_at_epoch(id, epoch)) return;
  deleted_nodes_.insert(id.value);
  if (!store_.delete_node_edges_recorded(id, epoch).empty()) edges_dropped_ = true;
}

bool LogReplay::at_deleted_node(common::NodeId end) const {
  return !deleted_nodes_.empty() && deleted_nodes_.contains(end.value);
}

void LogReplay::apply(wal::WalRecord&& record) {
  core::LpgStore& store = store_;
  std::visit(
      [&](auto&& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, wal::CreateNode>) {
          saw_node(r.id);
          store.create_node_with_id(r.id, std::span<const std::string>(r.labels));
        } else if constexpr (std::is_same_v<T, wal::DeleteNode>) {
          saw_node(r.id);
          delete_node(r.id);
        } else if constexpr (std::is_same_v<T, wal::CreateEdge>) {
          saw_edge(r.id);
          if (at_deleted_node(r.src) || at_deleted_node(r.dst)) {
            edges_dropped_ = true;
          } else {
            store.create_edge_with_id(r.id, r.src, r.dst, r.edge_type);
          }
        } else if constexpr (std::is_same_v<T, wal::DeleteEdge>) {
          saw_edge(r.id);
          store.delete_edge_at_epoch(r.id, store.current_epoch());
        } else if constexpr (std::is_same_v<T, wal::SetNodeProperty>) {
          store.set_node_property(r.id, r.key, std::move(r.value));
        } else if constexpr (std::is_same_v<T, wal::SetEdgeProperty>) {
          // An edge dropped with its node takes no more values.
          if (edges_dropped_ && !store.is_edge_visible_at(r.id, store.current_epoch())) return;
          store.set_edge_property(r.id, r.key, std::move(r.value));
        } else if constexpr (std::is_same_v<T, wal::RemoveNodeProperty>) {
          store.remove_node_property(r.id, r.key);
        } else if constexpr (std::is_same_v<T, wal::RemoveEdgeProperty>) {
          store.remove_edge_property(r.id, r.key);
        } else if constexpr (std::is_same_v<T, wal::ReserveIds>) {
          next_node_ = std::max(next_node_, r.next_node.value);
          next_edge_ = std::max(next_edge_, r.next_edge.value);
        }
        // TxCommit, TxAbort, Checkpoint and PreviousLogFile change nothing.
      },
      std::move(record));
}

void LogReplay::finish() {
  store_.reserve_ids(common::NodeId(next_node_), common::EdgeId(next_edge_));
  // Nothing replayed is undone; what the log created and deleted again keeps
  // nothing but its id.
  store_.forget_transaction(common::kSystemTx);
  store_.reclaim_deleted();
}

}  // namespace velmora::engine
