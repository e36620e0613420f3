/*
 * Emits a scan's node ids in chunks, either from one list taken per run or, with shared morsels,
 * from the slices this copy takes. label_to_list chooses what to list, list and listing build the
 * ids or ranges, and next_chunk or next_morsel_chunk hand them out through next_node_id_chunk.
 * rearm takes the run's view, and its reset forces a fresh listing.
 */
#include "velmora/execution/operator/scan/scan_operator.h"

#include <algorithm>
#include <array>
#include <span>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/scan/node_id_chunks.h"

namespace velmora::execution {

const std::vector<common::LogicalType>& ScanOperator::output_types() const noexcept { return node_column_types(); }

std::optional<std::string> ScanOperator::label_to_list() const {
  if (label_ || !edge_end_) return label_;
  std::optional<uint32_t> type_id;
  if (edge_end_->edge_type) {
    type_id = store_->find_edge_type_id(*edge_end_->edge_type);
    if (!type_id) return std::nullopt;  // no such edge: the rows count nothing either way
  }
  // The store is asked for a label that every such edge carries at that end; when there is none,
  // every node is listed.
  const auto label = store_->label_at_every_end(type_id, edge_end_->at_target, read_view());
  if (!label) return std::nullopt;
  auto name = store_->label_name(*label);
  if (!name) return std::nullopt;
  return std::string(name->view());
}

std::vector<common::NodeId> ScanOperator::list(bool test_visible) const {
  const common::TxId tx = tx_ ? *tx_ : common::kSystemTx;
  if (auto label = label_to_list()) {
    std::vector<common::NodeId> ids = store_->nodes_by_label(*label, read_view());
    // With an epoch, the label's nodes are tested here or left to each morsel's taker; without
    // one, they go out as listed.
    if (epoch_) {
      if (test_visible) {
        store_->retain_visible_nodes(ids, *epoch_, tx);
      } else {
        morsels_->leave_visibility();
      }
    }
    return ids;
  }
  return epoch_ ? store_->node_ids_visible(*epoch_, tx) : store_->node_ids();
}

void ScanOperator::fetch() {
  ids_ = list(true);
  // An empty run is marked ended so that next_chunk does not list again on every call.
  if (ids_.empty()) exhausted_ = true;
}

namespace {

// A label of this many nodes or more is handed out as ranges of ids: listing
// them all before the copies start would hold up the other threads.
constexpr size_t kRangesFrom = 16'384;

}  // namespace

NodeMorsels::Listing ScanOperator::listing() const {
  NodeMorsels::Listing out;
  if (auto label = label_to_list()) {
    const std::optional<uint32_t> id = store_->find_label_id(*label);
    if (!id) return out;  // no such label: no nodes
    const size_t nodes = store_->node_count_with_label_id(*id);
    // Example: a label of 20,000 nodes becomes ranges of about morsel_size(20,000) nodes each,
    // while one of 10,000 is listed whole below.
    if (nodes >= kRangesFrom) {
      out.ranges = store_->label_ranges(*id, morsels_->morsel_size(nodes));
      out.label_id = *id;
      return out;
    }
  }
  out.ids = list(false);
  return out;
}

ChunkResult ScanOperator::next_morsel_chunk() {
  for (;;) {
    // Ids left from the last ranged or copied morsel go out first.
    if (position_ < ids_.size()) return next_node_id_chunk(ids_, position_, chunk_size_, epoch_, tx_);
    const NodeMorsels::Morsel morsel = morsels_->take([&] { return listing(); });
    // The morsel is empty once every unit went out or the run was abandoned.
    if (morsel.empty()) {
      exhausted_ = true;
      return end_of_stream();
    }
    ids_.clear();
    position_ = 0;
    morsel_position_ = morsel.position;
    if (morsel.range) {
      // Listed here, on this copy's thread, as the index holds them.
      store_->nodes_by_label_in(morsel.label_id, *morsel.range, ids_, read_view());
    } else if (morsels_->visibility_left()) {
      ids_.assign(morsel.ids.begin(), morsel.ids.end());
    } else {
      // These ids were already tested, so the whole morsel goes out as one chunk without being
      // copied.
      size_t position = 0;
      return next_node_id_chunk(morsel.ids, position, morsel.ids.size(), epoch_, tx_);
    }
    // Each copy keeps the visible ones of the nodes it takes.
    if (epoch_) store_->retain_visible_nodes(ids_, *epoch_, tx_ ? *tx_ : common::kSystemTx);
  }
}

common::ReadView ScanOperator::read_view() const {
  // Without a scan epoch, labels are read at the store's current epoch.
  return common::ReadView{epoch_ ? *epoch_ : store_->current_epoch(), tx_ ? *tx_ : common::kSystemTx};
}

ChunkResult ScanOperator::next_chunk() {
  if (exhausted_) return end_of_stream();
  if (morsels_) return next_morsel_chunk();
  // The list is taken lazily on a run's first pull.
  if (ids_.empty()) {
    fetch();
    if (exhausted_) return end_of_stream();
  }
  return next_node_id_chunk(ids_, position_, chunk_size_, epoch_, tx_);
}

bool ScanOperator::rearm(const RunBinding& run) {
  tx_ = run.tx;
  epoch_ = run.epoch;
  reset();
  return true;
}

void ScanOperator::reset() {
  position_ = 0;
  morsel_position_ = 0;
  ids_.clear();
  exhausted_ = false;
}

}  // namespace velmora::execution
