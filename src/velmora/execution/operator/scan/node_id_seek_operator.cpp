#include "velmora/execution/operator/scan/node_id_seek_operator.h"

#include <cmath>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/scan/node_id_chunks.h"

namespace velmora::execution {

namespace {
// Below this every integer is a float of its own, so a float equals (within
// the machine epsilon) at most the integers next to it.
constexpr double kExactIntegers = 4503599627370496.0;  // 2^52
}  // namespace

const std::vector<common::LogicalType>& NodeIdSeekOperator::output_types() const noexcept {
  return node_column_types();
}

std::optional<std::vector<common::NodeId>> NodeIdSeekOperator::candidate_ids(const common::Value& value) {
  std::vector<common::NodeId> ids;
  if (value.is(common::Value::Kind::Int64)) {
    // id() reads an id as a signed integer: the same 64 bits.
    ids.push_back(common::NodeId(static_cast<uint64_t>(value.as_int64())));
    return ids;
  }
  if (!value.is(common::Value::Kind::Float64)) return ids;  // no id equals anything else
  const double f = value.as_float64();
  if (std::isnan(f) || f <= -1.0) return ids;
  if (f >= kExactIntegers) return std::nullopt;
  const double below = std::floor(f), above = std::ceil(f);
  if (below >= 0) ids.push_back(common::NodeId(static_cast<uint64_t>(below)));
  if (above != below) ids.push_back(common::NodeId(static_cast<uint64_t>(above)));
  return ids;
}

void NodeIdSeekOperator::fetch() {
  fetched_ = true;
  const common::TxId tx = tx_ ? *tx_ : common::kSystemTx;
  std::optional<uint32_t> label_id;
  if (label_) {
    label_id = store_->find_label_id(*label_);
    if (!label_id) {
      ids_.clear();  // a label nothing ever carried
      return;
    }
  }
  if (auto candidates = candidate_ids(value_)) {
    ids_ = std::move(*candidates);
    if (label_id) store_->retain_nodes_with_label(ids_, *label_id, common::ReadView{epoch_, tx});
  } else {
    ids_ = label_ ? store_->nodes_by_label(*label_, common::ReadView{epoch_, tx}) : store_->node_ids_visible(epoch_, tx);
  }
  store_->retain_visible_nodes(ids_, epoch_, tx);
}

ChunkResult NodeIdSeekOperator::next_chunk() {
  if (!fetched_) fetch();
  return next_node_id_chunk(ids_, position_, DataChunk::kStandardSize, epoch_, tx_);
}

void NodeIdSeekOperator::reset() {
  position_ = 0;
  ids_.clear();
  fetched_ = false;
}

bool NodeIdSeekOperator::rearm(const RunBinding& run) {
  epoch_ = run.epoch;
  tx_ = run.tx;
  if (parameter_slot_) value_ = run.value(parameter_slot_);
  reset();
  return true;
}

}  // namespace velmora::execution
