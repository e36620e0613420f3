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
          store.delete_node_at_epoch(r.id, store.current_epoch());
        } else if constexpr (std::is_same_v<T, wal::CreateEdge>) {
          saw_edge(r.id);
          store.create_edge_with_id(r.id, r.src, r.dst, r.edge_type);
        } else if constexpr (std::is_same_v<T, wal::DeleteEdge>) {
          saw_edge(r.id);
          store.delete_edge_at_epoch(r.id, store.current_epoch());
        } else if constexpr (std::is_same_v<T, wal::SetNodeProperty>) {
          store.set_node_property(r.id, r.key, std::move(r.value));
        } else if constexpr (std::is_same_v<T, wal::SetEdgeProperty>) {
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
  // What the log created and deleted again keeps nothing but its id.
  store_.reclaim_deleted();
}

}  // namespace velmora::engine
