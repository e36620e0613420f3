#include "velmora/execution/operator/expand/expand_count_operator.h"

#include <utility>

namespace velmora::execution {

namespace {
// A selection entry is 16 bits wide.
constexpr size_t kMaxSelectableRows = 65536;
}  // namespace

ExpandCountOperator::ExpandCountOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store,
                                         size_t source_column, common::EdgeDirection direction,
                                         std::optional<std::string> edge_type,
                                         std::vector<std::string> target_labels, std::optional<common::TxId> tx,
                                         common::EpochId epoch, bool keep_empty)
    : child_(std::move(child)),
      store_(std::move(store)),
      source_column_(source_column),
      direction_(direction),
      edge_type_(std::move(edge_type)),
      target_labels_(std::move(target_labels)),
      tx_(tx),
      epoch_(epoch),
      keep_empty_(keep_empty) {
  types_ = child_->output_types();
  types_.emplace_back(common::LogicalType::Kind::Int64);
}

bool ExpandCountOperator::make_filter() {
  core::AdjacencyFilter filter;
  filter.epoch = epoch_;
  filter.tx = tx_ ? *tx_ : common::kSystemTx;
  bool possible = true;
  if (edge_type_) {
    filter.type_id = store_->find_edge_type_id(*edge_type_);
    possible = filter.type_id.has_value();
  }
  for (const auto& label : target_labels_) {
    auto id = store_->find_label_id(label);
    if (!id) possible = false;
    else filter.other_labels.push_back(*id);
  }
  filter_ = std::move(filter);
  return possible;
}

OperatorStatus ExpandCountOperator::count_rows(const DataChunk& chunk) {
  counts_.assign(chunk.count, 0);
  if (source_column_ >= chunk.columns.size())
    return OperatorError::column_not_found("Column " + std::to_string(source_column_) + " not found");
  const ValueVector& column = chunk.columns[source_column_];
  nodes_.clear();
  node_rows_.clear();
  if (column.kind() != VectorKind::NodeId) return OperatorError::execution("Expected node ID in source column");
  const auto ids = column.values<common::NodeId>();
  const bool nulls = column.has_nulls();
  chunk.for_each_row([&](size_t r) {
    if (r >= column.len() || (nulls && column.is_null(r))) return;  // no node: counts 0
    nodes_.push_back(ids[r]);
    node_rows_.push_back(static_cast<uint32_t>(r));
  });
  if (matches_nothing_ || nodes_.empty()) return {};
  if (keep_empty_) keep_visible_nodes();
  node_counts_.assign(nodes_.size(), 0);
  store_->count_filtered_edges_of(nodes_, direction_, *filter_, node_counts_);
  for (size_t i = 0; i < nodes_.size(); ++i) counts_[node_rows_[i]] += static_cast<int64_t>(node_counts_[i]);
  return {};
}

void ExpandCountOperator::keep_visible_nodes() {
  visible_ = nodes_;
  store_->retain_visible_nodes(visible_, epoch_, tx_ ? *tx_ : common::kSystemTx);
  // visible_ is the visible part of nodes_, in order.
  size_t kept = 0;
  for (size_t i = 0, v = 0; i < nodes_.size(); ++i) {
    if (v == visible_.size() || visible_[v] != nodes_[i]) continue;
    ++v;
    nodes_[kept] = nodes_[i];
    node_rows_[kept] = node_rows_[i];
    ++kept;
  }
  nodes_.resize(kept);
  node_rows_.resize(kept);
}

ChunkResult ExpandCountOperator::next() {
  if (!filter_) matches_nothing_ = !make_filter();
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
    if (!input) return end_of_stream();
    DataChunk& chunk = *input;
    VELMORA_TRY(count_rows(chunk));

    ValueVector count_column = ValueVector::with_capacity(common::LogicalType(common::LogicalType::Kind::Int64),
                                                          chunk.count);
    for (int64_t n : counts_) count_column.push_int64(n);
    if (keep_empty_) {
      chunk.columns.push_back(std::move(count_column));
      return input;
    }

    std::vector<uint32_t> kept;
    chunk.for_each_row([&](size_t r) {
      if (counts_[r] > 0) kept.push_back(static_cast<uint32_t>(r));
    });
    if (kept.empty()) continue;
    if (kept.size() == chunk.row_count()) {
      chunk.columns.push_back(std::move(count_column));
      return input;
    }
    if (chunk.count <= kMaxSelectableRows) {
      chunk.columns.push_back(std::move(count_column));
      chunk.selection.emplace(kept.begin(), kept.end());
      return input;
    }
    // Too many rows to select from: the kept rows, copied.
    chunk.columns.push_back(std::move(count_column));
    DataChunk out = DataChunk::with_capacity(types_, kept.size());
    for (size_t c = 0; c < chunk.columns.size() && c < out.columns.size(); ++c) {
      out.columns[c].append_rows(chunk.columns[c], kept);
    }
    out.count = kept.size();
    return std::optional<DataChunk>(std::move(out));
  }
}

void ExpandCountOperator::reset() {
  child_->reset();
  filter_.reset();
}

}  // namespace velmora::execution
