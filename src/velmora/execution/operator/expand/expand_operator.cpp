#include "velmora/execution/operator/expand/expand_operator.h"

#include <algorithm>
#include <span>

namespace velmora::execution {

using common::LogicalType;

namespace {
constexpr size_t kFirstBatchRows = 64;
}  // namespace

OperatorResult<bool> ExpandOperator::load_next_input() {
  current_input_.reset();
  input_rows_.clear();
  current_row_ = 0;
  pending_position_ = pending_end_ = 0;
  batch_.clear();
  batch_begin_ = batch_end_ = batch_cursor_ = 0;
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> chunk, child_->next());
  if (!chunk) {
    done_ = true;
    return false;
  }
  input_rows_ = chunk->rows();
  current_input_ = std::move(chunk);
  return true;
}

OperatorResult<bool> ExpandOperator::load_edges_for_current_row(size_t room) {
  if (!current_input_ || current_row_ >= input_rows_.size()) return false;
  pending_position_ = pending_end_;
  if (source_column_ >= current_input_->columns.size())
    return OperatorError::column_not_found("Column " + std::to_string(source_column_) + " not found");
  if (current_row_ < batch_begin_ || current_row_ >= batch_end_) {
    // (Rows inside a batch were found to hold node ids when it was walked.)
    if (!current_input_->columns[source_column_].get_node_id(input_rows_[current_row_]))
      return OperatorError::execution("Expected node ID in source column");
    walk_batch(room);
  }
  // Rows are loaded one after another, so this row's entries start at the cursor.
  const size_t index = current_row_ - batch_begin_;
  pending_position_ = batch_cursor_;
  while (batch_cursor_ < batch_.size() && batch_[batch_cursor_].index == index) ++batch_cursor_;
  pending_end_ = batch_cursor_;
  return true;
}

void ExpandOperator::walk_batch(size_t room) {
  // Enough rows to fill the room at the edges-per-row seen so far, so that
  // little is walked beyond what this call hands out.
  const size_t rows_left = input_rows_.size() - current_row_;
  size_t want = rows_left;
  if (edges_kept_ > 0) {
    const double rows = static_cast<double>(room) * static_cast<double>(rows_walked_) /
                        static_cast<double>(edges_kept_);
    if (rows + 2 < static_cast<double>(rows_left)) want = static_cast<size_t>(rows) + 2;
  } else if (rows_walked_ == 0) {
    want = std::min(kFirstBatchRows, rows_left);
  }

  // The run stops before a row without a node id: that row fails when reached.
  const ValueVector& column = current_input_->columns[source_column_];
  batch_nodes_.clear();
  // (As get_node_id: empty for other storage, none for a null or absent row.)
  const auto ids = column.values<common::NodeId>();
  const bool nulls = column.has_nulls();
  for (size_t r = current_row_; r < current_row_ + want; ++r) {
    const uint32_t row = input_rows_[r];
    if (row >= ids.size() || (nulls && column.is_null(row))) break;
    batch_nodes_.push_back(ids[row]);
  }
  batch_begin_ = current_row_;
  batch_end_ = current_row_ + batch_nodes_.size();
  batch_cursor_ = 0;
  batch_.clear();

  const core::LpgStore& store = *store_;
  core::AdjacencyFilter filter;
  filter.epoch = epoch_;
  filter.tx = tx_ ? *tx_ : common::kSystemTx;
  if (edge_type_) {
    filter.type_id = store.find_edge_type_id(*edge_type_);
    if (!filter.type_id) return;  // no edge ever had this type
  }
  store.filtered_edges_of(batch_nodes_, direction_, filter, batch_);
  rows_walked_ += batch_nodes_.size();
  edges_kept_ += batch_.size();
}

DataChunk ExpandOperator::make_output() const {
  std::vector<LogicalType> schema;
  schema.reserve(current_input_->columns.size() + 2);
  for (const auto& c : current_input_->columns) schema.push_back(c.logical_type());
  schema.emplace_back(LogicalType::Kind::Edge);
  schema.emplace_back(LogicalType::Kind::Node);
  return DataChunk::with_capacity(schema, chunk_size_);
}

bool ExpandOperator::matches_output(const DataChunk& out) const {
  const auto& in = current_input_->columns;
  if (in.size() + 2 != out.columns.size()) return false;
  for (size_t c = 0; c < in.size(); ++c) {
    if (in[c].kind() != out.columns[c].kind()) return false;
  }
  return true;
}

void ExpandOperator::copy_input_cells(DataChunk& out) {
  if (out_rows_.empty()) return;
  uint32_t max_row = 0;
  for (uint32_t r : out_rows_) max_row = std::max(max_row, r);
  const auto& in = current_input_->columns;
  for (size_t c = 0; c < in.size(); ++c) {
    const ValueVector& src = in[c];
    ValueVector& dst = out.columns[c];
    // Plain typed cells copy in bulk exactly as one by one.
    if (src.kind() == dst.kind() && src.kind() != VectorKind::Generic && !src.has_nulls() && max_row < src.len()) {
      dst.append_rows(src, out_rows_);
    } else {
      for (uint32_t r : out_rows_) src.copy_row_to(r, dst);
    }
  }
  out_rows_.clear();
}

ChunkResult ExpandOperator::next() {
  if (done_) return end_of_stream();
  if (!current_input_) {
    VELMORA_ASSIGN_OR_RETURN(bool loaded, load_next_input());
    if (!loaded) return end_of_stream();
    VELMORA_TRY(load_edges_for_current_row(chunk_size_));
  } else {
    // Rows after the current one are walked afresh in this call.
    batch_end_ = std::min(batch_end_, current_row_ + 1);
  }
  if (chunk_size_ == 0) return end_of_stream();

  DataChunk out = make_output();
  size_t edge_col = out.columns.size() - 2, node_col = out.columns.size() - 1;
  out_rows_.clear();

  while (true) {
    while (pending_position_ >= pending_end_) {
      ++current_row_;
      if (current_row_ < input_rows_.size()) {
        VELMORA_TRY(load_edges_for_current_row(chunk_size_ - out.count));
        continue;
      }
      copy_input_cells(out);  // before the input changes
      VELMORA_ASSIGN_OR_RETURN(bool loaded, load_next_input());
      if (!loaded) {
        if (out.count == 0) return end_of_stream();
        return out;
      }
      VELMORA_TRY(load_edges_for_current_row(chunk_size_ - out.count));
      if (!matches_output(out)) {
        // The next chunk has another layout: hand out what we have first.
        if (out.count > 0) return out;
        out = make_output();
        edge_col = out.columns.size() - 2;
        node_col = out.columns.size() - 1;
      }
    }
    // As many of the current row's edges as the chunk has room for.
    const size_t n = std::min(pending_end_ - pending_position_, chunk_size_ - out.count);
    out_rows_.insert(out_rows_.end(), n, input_rows_[current_row_]);
    ValueVector& edges = out.columns[edge_col];
    ValueVector& others = out.columns[node_col];
    const auto entries = std::span<const core::AdjacentEdge>(batch_).subspan(pending_position_, n);
    edges.append_edge_ids(entries, &core::AdjacentEdge::edge);
    others.append_node_ids(entries, &core::AdjacentEdge::other);
    pending_position_ += n;
    out.count += n;
    if (out.count == chunk_size_) {
      copy_input_cells(out);
      return out;
    }
  }
}

void ExpandOperator::reset() {
  child_->reset();
  current_input_.reset();
  input_rows_.clear();
  batch_.clear();
  batch_begin_ = batch_end_ = batch_cursor_ = 0;
  current_row_ = 0;
  pending_position_ = pending_end_ = 0;
  done_ = false;
}

}  // namespace velmora::execution
