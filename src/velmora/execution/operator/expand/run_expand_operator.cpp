#include "velmora/execution/operator/expand/run_expand_operator.h"

#include <algorithm>
#include <span>
#include <utility>

#include "velmora/execution/operator/row_count.h"

namespace velmora::execution {

using common::EdgeId;
using common::LogicalType;
using common::NodeId;

namespace {
// Rows walked together: bounds the entries held at once.
constexpr size_t kWalkRows = 64;
}  // namespace

RunExpandOperator::RunExpandOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, size_t source_column,
                                     common::EdgeDirection direction, std::optional<std::string> edge_type,
                                     std::vector<std::string> target_labels, std::optional<size_t> weight_column,
                                     std::optional<common::TxId> tx, common::EpochId epoch)
    : child_(std::move(child)),
      store_(std::move(store)),
      source_column_(source_column),
      direction_(direction),
      edge_type_(std::move(edge_type)),
      target_labels_(std::move(target_labels)),
      weight_column_(weight_column),
      tx_(tx),
      epoch_(epoch) {
  types_ = child_->output_types();
  types_.emplace_back(LogicalType::Kind::Edge);
  types_.emplace_back(LogicalType::Kind::Node);
  if (!weight_column_) types_.emplace_back(LogicalType::Kind::Int64);
}

void RunExpandOperator::make_filter() {
  filter_ = core::AdjacencyFilter{};
  filter_.epoch = epoch_;
  filter_.tx = tx_ ? *tx_ : common::kSystemTx;
  possible_ = true;
  if (edge_type_) {
    filter_.type_id = store_->find_edge_type_id(*edge_type_);
    possible_ = filter_.type_id.has_value();
  }
  for (const auto& label : target_labels_) {
    auto id = store_->find_label_id(label);
    if (!id) {
      possible_ = false;
      continue;
    }
    if (std::find(filter_.other_labels.begin(), filter_.other_labels.end(), *id) == filter_.other_labels.end()) {
      filter_.other_labels.push_back(*id);
    }
  }
  filter_made_ = true;
}

OperatorResult<bool> RunExpandOperator::load_input() {
  input_.reset();
  rows_.clear();
  next_row_ = 0;
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> chunk, child_->next());
  if (!chunk) {
    done_ = true;
    return false;
  }
  const size_t width = chunk->columns.size();
  if (source_column_ >= width)
    return OperatorError::column_not_found("Column " + std::to_string(source_column_) + " not found");
  if (weight_column_ && *weight_column_ >= width)
    return OperatorError::column_not_found("Column " + std::to_string(*weight_column_) + " not found");
  if (chunk->columns[source_column_].kind() != VectorKind::NodeId) {
    return OperatorError::execution("Expected node ID in source column");
  }
  rows_ = chunk->rows();
  input_ = std::move(chunk);
  return true;
}

void RunExpandOperator::walk_rows() {
  pending_rows_.clear();
  pending_edges_.clear();
  pending_others_.clear();
  pending_weights_.clear();
  pending_at_ = 0;
  const ValueVector& column = input_->columns[source_column_];
  const auto ids = column.values<NodeId>();
  std::span<const int64_t> weights;
  if (weight_column_) weights = input_->columns[*weight_column_].values<int64_t>();
  batch_.clear();
  batch_rows_.clear();
  const size_t end = std::min(rows_.size(), next_row_ + kWalkRows);
  for (; next_row_ < end; ++next_row_) {
    const uint32_t r = rows_[next_row_];
    if (r >= ids.size() || column.is_null(r)) continue;  // no node: no edges
    batch_.push_back(ids[r]);
    batch_rows_.push_back(r);
  }
  if (!possible_ || batch_.empty()) return;
  runs_.clear();
  others_.clear();
  edges_.clear();
  store_->filtered_edges_into(batch_, direction_, filter_, core::AdjacentColumns{runs_, others_, edges_});
  size_t at = 0;
  for (const core::AdjacentRun& run : runs_) {
    const uint32_t r = batch_rows_[run.index];
    // A weight the rows below made (kCountOverflow read back from an Int64
    // as -1); a row without one (never the case for rows this hop is planned
    // over) stands for one row.
    const uint64_t weight = weight_column_ && r < weights.size() ? static_cast<uint64_t>(weights[r]) : 1;
    for (size_t k = at; k < at + run.count;) {
      size_t same = k + 1;
      while (same < at + run.count && others_[same] == others_[k]) ++same;
      pending_rows_.push_back(r);
      pending_edges_.push_back(edges_[k]);
      pending_others_.push_back(others_[k]);
      pending_weights_.push_back(count_times(weight, same - k));
      k = same;
    }
    at += run.count;
  }
}

DataChunk RunExpandOperator::emit() {
  const size_t n = std::min(DataChunk::kStandardSize, pending_rows_.size() - pending_at_);
  // Laid out as the input chunk is (as an expansion's output is).
  DataChunk out;
  for (const auto& c : input_->columns) out.columns.push_back(ValueVector::with_capacity(c.logical_type(), n));
  out.columns.push_back(ValueVector::with_capacity(LogicalType(LogicalType::Kind::Edge), n));
  out.columns.push_back(ValueVector::with_capacity(LogicalType(LogicalType::Kind::Node), n));
  if (!weight_column_) out.columns.push_back(ValueVector::with_capacity(LogicalType(LogicalType::Kind::Int64), n));
  out.capacity = n;
  out_runs_.clear();
  for (size_t i = pending_at_; i < pending_at_ + n; ++i) {
    if (!out_runs_.empty() && out_runs_.back().row == pending_rows_[i]) {
      ++out_runs_.back().count;
    } else {
      out_runs_.push_back(RowRun{pending_rows_[i], 1});
    }
  }
  const size_t width = input_->columns.size();
  for (size_t c = 0; c < width; ++c) {
    if (weight_column_ && c == *weight_column_) continue;
    out.columns[c].append_row_runs(input_->columns[c], out_runs_);
  }
  const auto from = static_cast<std::ptrdiff_t>(pending_at_);
  const auto to = static_cast<std::ptrdiff_t>(pending_at_ + n);
  out.columns[width].append_edge_ids(std::span<const EdgeId>(pending_edges_.data() + from, n));
  out.columns[width + 1].append_node_ids(std::span<const NodeId>(pending_others_.data() + from, n));
  ValueVector& weights = out.columns[weight_column_ ? *weight_column_ : width + 2];
  for (auto it = pending_weights_.begin() + from; it != pending_weights_.begin() + to; ++it) {
    weights.push_int64(static_cast<int64_t>(*it));
  }
  const ReadView view{epoch_, tx_ ? *tx_ : common::kSystemTx};
  out.columns[width].mark_visible_to(view);
  out.columns[width + 1].mark_visible_to(view);
  out.count = n;
  pending_at_ += n;
  return out;
}

ChunkResult RunExpandOperator::next_chunk() {
  if (!filter_made_) make_filter();
  while (true) {
    if (pending_at_ < pending_rows_.size()) return std::optional<DataChunk>(emit());
    if (done_) return end_of_stream();
    if (!input_ || next_row_ == rows_.size()) {
      VELMORA_ASSIGN_OR_RETURN(bool loaded, load_input());
      if (!loaded) return end_of_stream();
      continue;
    }
    walk_rows();
  }
}

void RunExpandOperator::restart() {
  input_.reset();
  rows_.clear();
  next_row_ = 0;
  done_ = false;
  pending_rows_.clear();
  pending_edges_.clear();
  pending_others_.clear();
  pending_weights_.clear();
  pending_at_ = 0;
  filter_made_ = false;
}

bool RunExpandOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  tx_ = run.tx;
  epoch_ = run.epoch;
  restart();
  return true;
}

void RunExpandOperator::reset() {
  child_->reset();
  restart();
}

}  // namespace velmora::execution
