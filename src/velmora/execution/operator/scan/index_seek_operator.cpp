/*
 * Seeks nodes through the equality index. fetch() runs once per run, on the first next_chunk(). It
 * resolves the label's id, gathers candidates, sorts and deduplicates them, then keeps only those
 * carrying the label and, with an epoch, the visible ones. next_chunk() pages the list out.
 * rearm() takes the run's epoch, tx and optional parameter value, then resets.
 */
#include "velmora/execution/operator/scan/index_seek_operator.h"

#include <algorithm>
#include <span>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/scan/node_id_chunks.h"

namespace velmora::execution {

const std::vector<common::LogicalType>& IndexSeekOperator::output_types() const noexcept {
  return node_column_types();
}

void IndexSeekOperator::fetch() {
  fetched_ = true;
  ids_.clear();
  // An unknown label is looked up again on each fetch; once found, its id is cached for good.
  if (!label_id_) label_id_ = store_->find_label_id(label_);
  const std::optional<uint32_t> label_id = label_id_;
  // With no such label the list stays empty and the stream ends at once.
  if (!label_id) return;
  store_->equal_property_candidates(*label_id, key_, value_, ids_);
  if (ids_.empty()) return;
  // Ascending ids read the store's tables in order.
  std::sort(ids_.begin(), ids_.end());
  // Duplicates are dropped, so {7, 3, 7} becomes {3, 7}.
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  // A candidate may have lost the label since the index saw it.
  const common::ReadView view{epoch_ ? *epoch_ : store_->current_epoch(), tx_ ? *tx_ : common::kSystemTx};
  store_->retain_nodes_with_label(ids_, *label_id, view);
  if (epoch_) store_->retain_visible_nodes(ids_, *epoch_, view.tx);
}

ChunkResult IndexSeekOperator::next_chunk() {
  if (!fetched_) fetch();
  return next_node_id_chunk(ids_, position_, chunk_size_, epoch_, tx_);
}

bool IndexSeekOperator::rearm(const RunBinding& run) {
  tx_ = run.tx;
  epoch_ = run.epoch;
  // Slot 0 keeps the value given at construction, since parameter slots start at 1.
  if (value_slot_) value_ = run.value(value_slot_);
  reset();
  return true;
}

void IndexSeekOperator::reset() {
  position_ = 0;
  ids_.clear();
  fetched_ = false;
}

}  // namespace velmora::execution
