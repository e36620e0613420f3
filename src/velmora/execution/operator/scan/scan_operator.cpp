#include "velmora/execution/operator/scan/scan_operator.h"

#include <algorithm>
#include <array>
#include <span>

#include "velmora/common/no_destructor.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

namespace {
// Never destroyed: a query still running on another thread at process exit
// may read it.
const common::NoDestructor<std::vector<common::LogicalType>> kNodeColumnStorage(
    std::initializer_list<common::LogicalType>{common::LogicalType::Kind::Node});
const std::vector<common::LogicalType>& kNodeColumn = *kNodeColumnStorage;
}  // namespace

const std::vector<common::LogicalType>& ScanOperator::output_types() const noexcept { return kNodeColumn; }

void ScanOperator::fetch() {
  const common::TxId tx = tx_ ? *tx_ : common::kSystemTx;
  if (label_) {
    ids_ = store_->nodes_by_label(*label_);
    if (epoch_) store_->retain_visible_nodes(ids_, *epoch_, tx);
  } else {
    ids_ = epoch_ ? store_->node_ids_visible(*epoch_, tx) : store_->node_ids();
  }
  if (ids_.empty()) exhausted_ = true;
}

ChunkResult ScanOperator::next() {
  if (exhausted_) return end_of_stream();
  if (ids_.empty()) {
    fetch();
    if (exhausted_) return end_of_stream();
  }
  if (position_ >= ids_.size()) return end_of_stream();
  // A chunk size of 0 would never advance: treat it as the end.
  if (chunk_size_ == 0) return end_of_stream();
  size_t end = std::min(ids_.size(), position_ + chunk_size_);
  DataChunk chunk = DataChunk::with_capacity(kNodeColumn, end - position_);
  auto& column = chunk.columns[0];
  column.append_node_ids(std::span<const common::NodeId>(ids_).subspan(position_, end - position_));
  if (epoch_) column.mark_visible_to({*epoch_, tx_ ? *tx_ : common::kSystemTx});
  chunk.count = end - position_;
  position_ = end;
  return chunk;
}

void ScanOperator::reset() {
  position_ = 0;
  ids_.clear();
  exhausted_ = false;
}

}  // namespace velmora::execution
