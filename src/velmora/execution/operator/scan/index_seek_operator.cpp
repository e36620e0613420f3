#include "velmora/execution/operator/scan/index_seek_operator.h"

#include <algorithm>
#include <span>

#include "velmora/common/no_destructor.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

namespace {
// Never destroyed: a query still running on another thread at process exit
// may read it.
const common::NoDestructor<std::vector<common::LogicalType>> kNodeColumn(
    std::initializer_list<common::LogicalType>{common::LogicalType::Kind::Node});
}  // namespace

const std::vector<common::LogicalType>& IndexSeekOperator::output_types() const noexcept { return *kNodeColumn; }

void IndexSeekOperator::fetch() {
  fetched_ = true;
  ids_.clear();
  const auto label_id = store_->find_label_id(label_);
  if (!label_id) return;
  store_->equal_property_candidates(*label_id, key_, value_, ids_);
  if (ids_.empty()) return;
  // Ascending ids read the store's tables in order.
  std::sort(ids_.begin(), ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  // A candidate may have lost the label since the index saw it.
  std::vector<uint8_t> has(ids_.size(), 0);
  store_->mark_nodes_with_label(ids_, *label_id, has);
  size_t kept = 0;
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (has[i]) ids_[kept++] = ids_[i];
  }
  ids_.resize(kept);
  if (epoch_) store_->retain_visible_nodes(ids_, *epoch_, tx_ ? *tx_ : common::kSystemTx);
}

ChunkResult IndexSeekOperator::next() {
  if (!fetched_) fetch();
  if (position_ >= ids_.size() || chunk_size_ == 0) return end_of_stream();
  const size_t end = std::min(ids_.size(), position_ + chunk_size_);
  DataChunk chunk = DataChunk::with_capacity(*kNodeColumn, end - position_);
  auto& column = chunk.columns[0];
  column.append_node_ids(std::span<const common::NodeId>(ids_).subspan(position_, end - position_));
  if (epoch_) column.mark_visible_to({*epoch_, tx_ ? *tx_ : common::kSystemTx});
  chunk.count = end - position_;
  position_ = end;
  return chunk;
}

void IndexSeekOperator::reset() {
  position_ = 0;
  ids_.clear();
  fetched_ = false;
}

}  // namespace velmora::execution
