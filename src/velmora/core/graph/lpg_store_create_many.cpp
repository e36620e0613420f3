// Creation of many nodes or edges under given ids at once (log replay).
#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/core/graph/lpg_store_records.h"

namespace velmora::core {

namespace {
// Entries from which the two adjacency indexes take a batch at once.
constexpr size_t kParallelLists = 4096;
}  // namespace

size_t LpgStore::create_nodes_with_ids(std::span<const NodeWithId> nodes) {
  if (nodes.empty()) return 0;
  const EpochId epoch = current_epoch();
  // The label sets first (the dictionary's lock ranks below the labels'),
  // once for each run of nodes that name the same labels.
  std::vector<LabelSet> sets;
  std::vector<uint32_t> set_of(nodes.size());
  for (size_t k = 0; k < nodes.size(); ++k) {
    if (sets.empty() || !std::ranges::equal(nodes[k].labels, nodes[k - 1].labels)) {
      sets.push_back(intern_labels(nodes[k].labels));
    }
    set_of[k] = static_cast<uint32_t>(sets.size() - 1);
  }
  std::optional<uint64_t> highest;  // the highest valid id: the counter goes past it
  size_t created = 0;
  {
    // The locks of create_node_impl, in its order, held for the whole batch.
    std::shared_lock adjacency(forward_.lock());
    std::unique_lock nodes_guard(nodes_lock_);
    const std::optional<uint32_t> stamp = node_stamp(epoch, common::kSystemTx);
    if (!stamp) {
      // No stamp to give: one by one, as each would fare alone.
      nodes_guard.unlock();
      adjacency.unlock();
      for (const NodeWithId& n : nodes) created += create_node_with_id(n.id, n.labels);
      return created;
    }
    std::unique_lock labels(labels_lock_);
    for (size_t k = 0; k < nodes.size(); ++k) {
      const uint64_t id = nodes[k].id.value;
      if (!nodes[k].id.is_valid()) continue;
      highest = std::max(highest.value_or(0), id);
      if (nodes_.retired(id)) continue;
      NodeSlot& slot = nodes_.get_or_create(id);
      if (slot.state & (kPresent | kRetired)) continue;
      node_props_.clear_for_new_entity(nodes[k].id);
      const LabelSet& label_ids = sets[set_of[k]];
      for (uint32_t l : label_ids) {
        if (label_index_.size() <= l) label_index_.resize(l + 1);
        label_index_[l].insert(id);
      }
      label_pool_.assign(slot, label_ids);
      label_usage_.carried(label_ids);
      slot.stamp = *stamp;
      slot.state = kPresent;
      node_deleted_.erase(id);
      note_node_state(id, VisibleCounts::State{}, node_state(id, slot));
      ++created;
    }
  }
  if (highest) raise_counter(next_node_id_, *highest);
  if (created > 0) note_graph_change();
  return created;
}

namespace {
// Lays the entries into the two indexes (the forward one's lock held
// exclusively): a large batch fills the backward one on a thread of its own
// meanwhile, as the two share nothing but that lock.
void add_both(ChunkedAdjacency& forward, ChunkedAdjacency* backward, std::span<ChunkedAdjacency::AddEntry> outgoing,
              std::span<ChunkedAdjacency::AddEntry> incoming) {
  std::future<void> in_parallel;
  if (backward && incoming.size() >= kParallelLists) {
    in_parallel = std::async(std::launch::async, [&] { backward->add_edges_held(incoming); });
  } else if (backward) {
    backward->add_edges_held(incoming);
  }
  forward.add_edges_held(outgoing);
  if (in_parallel.valid()) in_parallel.get();
}
}  // namespace

void LpgStore::add_held_edge_lists(HeldEdgeLists& held) {
  if (held.outgoing.empty()) return;
  {
    std::unique_lock adjacency(forward_.lock());
    add_both(forward_, backward_.get(), held.outgoing, held.incoming);
  }
  held.outgoing.clear();
  held.incoming.clear();
}

size_t LpgStore::create_edges_with_ids(std::span<const EdgeWithId> edges, HeldEdgeLists* held) {
  if (edges.empty()) return 0;
  const EpochId epoch = current_epoch();
  std::vector<ChunkedAdjacency::AddEntry> own_outgoing, own_incoming;
  std::vector<ChunkedAdjacency::AddEntry>& outgoing = held ? held->outgoing : own_outgoing;
  std::vector<ChunkedAdjacency::AddEntry>& incoming = held ? held->incoming : own_incoming;
  const size_t outgoing_before = outgoing.size(), incoming_before = incoming.size();
  // Room for the batch; held entries grow as a vector grows, batch by batch.
  auto room = [&](std::vector<ChunkedAdjacency::AddEntry>& v, size_t before) {
    if (v.capacity() < before + edges.size()) v.reserve(std::max(before + edges.size(), 2 * v.capacity()));
  };
  room(outgoing, outgoing_before);
  if (backward_) room(incoming, incoming_before);
  std::optional<uint64_t> highest;  // the highest valid id: the counter goes past it
  size_t created = 0;
  int64_t dead = 0;
  {
    // The locks of create_edge_impl, in its order, held for the whole batch.
    std::unique_lock adjacency(forward_.lock());
    std::shared_lock nodes(nodes_lock_, std::defer_lock);
    std::shared_lock labels(labels_lock_, std::defer_lock);
    if (backward_) {
      nodes.lock();
      if (end_labels_.exact()) labels.lock();
    }
    std::unique_lock edges_guard(edges_lock_);
    const std::optional<uint32_t> stamp = edge_stamp(epoch, common::kSystemTx);
    if (!stamp) {
      // No stamp to give: one by one, as each would fare alone.
      edges_guard.unlock();
      if (labels.owns_lock()) labels.unlock();
      if (nodes.owns_lock()) nodes.unlock();
      adjacency.unlock();
      if (held) add_held_edge_lists(*held);  // the lists keep log order
      for (const EdgeWithId& e : edges) created += create_edge_with_id(e.id, e.src, e.dst, e.edge_type);
      return created;
    }
    uint32_t type_id = 0;
    std::string_view type_name;
    bool have_type = false;
    for (size_t k = 0; k < edges.size(); ++k) {
      const EdgeWithId& e = edges[k];
      if (k + 8 < edges.size() && backward_) {
        // The end nodes' slots a few edges on, fetched while this one is made.
        __builtin_prefetch(nodes_.find(edges[k + 8].src.value));
        __builtin_prefetch(nodes_.find(edges[k + 8].dst.value));
      }
      if (!e.id.is_valid()) continue;
      highest = std::max(highest.value_or(0), e.id.value);
      if (!have_type || e.edge_type != type_name) {
        type_id = edge_types_.intern(e.edge_type);
        type_name = e.edge_type;
        have_type = true;
      }
      if (edges_.retired(e.id.value)) continue;
      EdgeSlot& slot = edges_.get_or_create(e.id.value);
      if (slot.state & (kPresent | kRetired)) continue;
      edge_props_.clear_for_new_entity(e.id);
      slot.state = kPresent;
      set_edge_ends(e.id.value, slot, e.src, e.dst, type_id);
      slot.stamp = *stamp;
      note_edge_state(e.id.value, VisibleCounts::State{}, edge_state(e.id, slot));
      outgoing.push_back({e.src.value, e.dst.value, e.id.value, type_id});
      if (backward_) {
        incoming.push_back({e.dst.value, e.src.value, e.id.value, type_id});
        dead += dead_ends(e.src, e.dst);
        if (labels.owns_lock()) end_labels_.count(type_id, node_label_view(e.dst), node_label_view(e.src), 1);
      }
      ++created;
    }
    edges_guard.unlock();
    if (!held) add_both(forward_, backward_.get(), outgoing, incoming);
    dead_ends_.fetch_add(dead, std::memory_order_relaxed);
  }
  if (highest) raise_counter(next_edge_id_, *highest);
  if (created > 0) {
    note_graph_change();
    note_edge_property_change();  // values left under the ids were cleared
  }
  return created;
}

}  // namespace velmora::core
