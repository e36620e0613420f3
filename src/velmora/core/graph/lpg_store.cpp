// The store's construction, its epoch, the id counters and the record layout.
#include "velmora/core/graph/lpg_store_records.h"

#include <mutex>

namespace velmora::core {

LpgStore::LpgStore(LpgStoreConfig config)
    : config_(config),
      backward_(config.backward_adjacency
                    ? std::make_unique<ChunkedAdjacency>(ChunkedAdjacency::ShareLockWith{forward_})
                    : nullptr) {
  node_props_.watch_readers(&readers_, &current_epoch_);
  edge_props_.watch_readers(&readers_, &current_epoch_);
}

LpgStore::~LpgStore() = default;

std::shared_ptr<LpgStore> LpgStore::with_config(LpgStoreConfig config) {
  return std::make_shared<LpgStore>(config);
}

void LpgStore::advance_epoch_to(EpochId epoch) noexcept {
  catch_up_to(epoch);
  // Deletions and label images readers held back may be free now. Best
  // effort, and only where no reader holds the locks they need (what is
  // left waits for a later step): what a failed allocation leaves too.
  try {
    prune_label_versions();
    reclaim_step(false, false);
    // Value records the readers before this epoch kept, when due.
    node_props_.prune(true);
    edge_props_.prune(true);
  } catch (...) {
  }
}

void LpgStore::catch_up_to(EpochId epoch) noexcept {
  // The counts change under their own mutex (besides the map whose records
  // they count), so that readers read them without the maps, and move with
  // the maps only shared, and only while records wait for a second look:
  // a reader in the middle of a walk, or of a count, keeps no writer from
  // raising the epoch.
  auto nodes_state = [this](uint64_t id, EpochId at, std::vector<uint32_t>& storage) {
    const NodeSlot* s = nodes_.find(id);
    return s ? counted_state(id, node_state(id, *s), at, storage) : VisibleCounts::State{};
  };
  auto edges_state = [this](uint64_t id, EpochId, std::vector<uint32_t>&) {
    const EdgeSlot* s = edges_.find(id);
    return s ? edge_state(EdgeId(id), *s) : VisibleCounts::State{};
  };
  bool nodes_noted = false, edges_noted = false;
  {
    std::lock_guard counts(counts_mutex_);
    nodes_noted = node_counts_.looks_at_records(epoch);
    edges_noted = edge_counts_.looks_at_records(epoch);
    if (!nodes_noted) node_counts_.advance(epoch, nodes_state);
    if (!edges_noted) edge_counts_.advance(epoch, edges_state);
  }
  if (nodes_noted) {
    std::shared_lock nodes(nodes_lock_);
    std::shared_lock labels(labels_lock_);
    std::lock_guard counts(counts_mutex_);
    node_counts_.advance(epoch, nodes_state);
  }
  if (edges_noted) {
    std::shared_lock edges(edges_lock_);
    std::lock_guard counts(counts_mutex_);
    edge_counts_.advance(epoch, edges_state);
  }
  uint64_t cur = current_epoch_.load(std::memory_order_relaxed);
  while (cur < epoch.value &&
         !current_epoch_.compare_exchange_weak(cur, epoch.value, std::memory_order_release,
                                               std::memory_order_relaxed)) {
  }
}

void LpgStore::raise_counter(std::atomic<uint64_t>& counter, uint64_t id) noexcept {
  // id is never the invalid id here, so id + 1 does not wrap.
  uint64_t cur = counter.load(std::memory_order_relaxed);
  while (cur <= id &&
         !counter.compare_exchange_weak(cur, id + 1, std::memory_order_relaxed)) {
  }
}

uint64_t LpgStore::take_id(std::atomic<uint64_t>& counter) noexcept {
  // Stops at the end of the id range instead of handing out ids a query
  // would read back as negative numbers (or wrapping back to ids in use).
  uint64_t cur = counter.load(std::memory_order_relaxed);
  while (cur < common::kEntityIdLimit &&
         !counter.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
  }
  return cur < common::kEntityIdLimit ? cur : common::NodeId::kInvalid;
}

void LpgStore::set_edge_ends(uint64_t id, EdgeSlot& s, NodeId src, NodeId dst, uint32_t type_id) {
  const bool wide = src.value > UINT32_MAX || dst.value > UINT32_MAX || type_id >= kNarrowTypeLimit;
  s.src = static_cast<uint32_t>(src.value);
  s.dst = static_cast<uint32_t>(dst.value);
  s.type = type_id & (kNarrowTypeLimit - 1);
  if (wide) {
    s.state = s.state | kWide;
    wide_edges_[id] = WideEdge{src, dst, type_id};
  } else if (s.state & kWide) {
    s.state = s.state & ~kWide;
    wide_edges_.erase(id);
  }
}

std::optional<uint32_t> LpgStore::node_stamp(EpochId epoch, TxId tx) {
  if (auto index = node_stamps_.find_or_add({epoch, tx})) return index;
  compact_node_stamps();
  return node_stamps_.find_or_add({epoch, tx});
}

std::optional<uint32_t> LpgStore::edge_stamp(EpochId epoch, TxId tx) {
  if (auto index = edge_stamps_.find_or_add({epoch, tx})) return index;
  compact_edge_stamps();
  return edge_stamps_.find_or_add({epoch, tx});
}

void LpgStore::compact_node_stamps() {
  node_stamps_.compact([&](auto&& fn) {
    nodes_.for_each_mut([&](uint64_t, NodeSlot& s) {
      if (s.state & kPresent) fn(s.stamp);
    });
  });
  nodes_purged_since_stamps_ = 0;
  node_stamps_kept_ = node_stamps_.size();
}

void LpgStore::compact_edge_stamps() {
  edge_stamps_.compact([&](auto&& fn) {
    edges_.for_each_mut([&](uint64_t, EdgeSlot& s) {
      if (s.state & kPresent) {
        uint32_t index = s.stamp;
        fn(index);
        s.stamp = index;
      }
    });
  });
  edges_purged_since_stamps_ = 0;
  edge_stamps_kept_ = edge_stamps_.size();
}

void LpgStore::reserve_ids(NodeId next_node, EdgeId next_edge) noexcept {
  // raise_counter(c, id) makes the counter id + 1.
  if (next_node.value > 0) raise_counter(next_node_id_, next_node.value - 1);
  if (next_edge.value > 0) raise_counter(next_edge_id_, next_edge.value - 1);
}

}  // namespace velmora::core
