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
  batch_.clear();
  batch_begin_ = batch_end_ = cursor_ = 0;
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> chunk, child_->next());
  if (!chunk) {
    done_ = true;
    return false;
  }
  input_rows_ = chunk->rows();
  current_input_ = std::move(chunk);
  return true;
}

OperatorStatus ExpandOperator::walk_batch(size_t room) {
  const size_t first = batch_end_;
  if (source_column_ >= current_input_->columns.size())
    return OperatorError::column_not_found("Column " + std::to_string(source_column_) + " not found");
  const ValueVector& column = current_input_->columns[source_column_];
  const uint32_t first_row = input_rows_[first];
  if (!column.is_null(first_row) && !column.get_node_id(first_row)) {
    return OperatorError::execution("Expected node ID in source column");
  }

  // Enough rows to fill the room at the edges-per-row seen so far, so that
  // little is walked beyond what this call hands out.
  const size_t rows_left = input_rows_.size() - first;
  size_t want = rows_left;
  if (edges_kept_ > 0) {
    const double rows = static_cast<double>(room) * static_cast<double>(rows_walked_) /
                        static_cast<double>(edges_kept_);
    if (rows + 2 < static_cast<double>(rows_left)) want = static_cast<size_t>(rows) + 2;
  } else if (rows_walked_ == 0) {
    want = std::min(kFirstBatchRows, rows_left);
  }

  // A null node (an optional match that found nothing) has no edges. The run
  // stops before any other row without a node id: that row fails when reached.
  batch_nodes_.clear();
  batch_offsets_.clear();
  const auto ids = column.values<common::NodeId>();
  const bool nulls = column.has_nulls();
  bool skipped = false;
  size_t r = first;
  for (; r < first + want; ++r) {
    const uint32_t row = input_rows_[r];
    if (nulls && column.is_null(row)) {
      skipped = true;
      continue;
    }
    if (row >= ids.size()) break;
    batch_nodes_.push_back(ids[row]);
    batch_offsets_.push_back(static_cast<uint32_t>(r - first));
  }
  batch_begin_ = first;
  batch_end_ = r;
  cursor_ = 0;
  batch_.clear();

  const core::LpgStore& store = *store_;
  core::AdjacencyFilter filter;
  filter.epoch = epoch_;
  filter.tx = tx_ ? *tx_ : common::kSystemTx;
  if (edge_type_) {
    filter.type_id = store.find_edge_type_id(*edge_type_);
    if (!filter.type_id) return {};  // no edge ever had this type
  }
  if (unknown_target_label_) return {};  // no node carries it
  filter.other_labels = target_labels_;
  store.filtered_edges_of(batch_nodes_, direction_, filter, batch_);
  // Entries count rows from batch_begin_, the skipped ones included.
  if (skipped) {
    for (core::AdjacentEdge& e : batch_) e.index = batch_offsets_[e.index];
  }
  rows_walked_ += batch_nodes_.size();
  edges_kept_ += batch_.size();
  return {};
}

void ExpandOperator::require_target_labels(const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    auto id = store_->find_label_id(label);
    if (!id) {
      unknown_target_label_ = true;
      continue;
    }
    if (std::find(target_labels_.begin(), target_labels_.end(), *id) == target_labels_.end()) {
      target_labels_.push_back(*id);
    }
  }
}

void ExpandOperator::forget_rows_ahead() {
  if (cursor_ >= batch_.size()) return;  // every walked row is done
  const size_t current = batch_[cursor_].index;
  auto ahead = std::partition_point(batch_.begin() + static_cast<std::ptrdiff_t>(cursor_), batch_.end(),
                                    [current](const core::AdjacentEdge& e) { return e.index <= current; });
  batch_.erase(ahead, batch_.end());
  batch_end_ = batch_begin_ + current + 1;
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
  const auto& in = current_input_->columns;
  for (size_t c = 0; c < in.size(); ++c) out.columns[c].append_rows(in[c], out_rows_);
  out_rows_.clear();
}

DataChunk ExpandOperator::finish(DataChunk out) const {
  if (epoch_) {
    const ReadView view{*epoch_, tx_ ? *tx_ : common::kSystemTx};
    out.columns[out.columns.size() - 2].mark_visible_to(view);
    out.columns[out.columns.size() - 1].mark_visible_to(view);
  }
  return out;
}

ChunkResult ExpandOperator::next() {
  if (done_) return end_of_stream();
  if (!current_input_) {
    VELMORA_ASSIGN_OR_RETURN(bool loaded, load_next_input());
    if (!loaded) return end_of_stream();
  } else {
    forget_rows_ahead();
  }
  if (chunk_size_ == 0) return end_of_stream();

  DataChunk out = make_output();
  out_rows_.clear();
  while (true) {
    if (cursor_ == batch_.size()) {
      if (batch_end_ < input_rows_.size()) {
        VELMORA_TRY(walk_batch(chunk_size_ - out.count));
        continue;
      }
      copy_input_cells(out);  // before the input changes
      VELMORA_ASSIGN_OR_RETURN(bool loaded, load_next_input());
      if (!loaded) {
        if (out.count == 0) return end_of_stream();
        return finish(std::move(out));
      }
      if (!matches_output(out)) {
        // The next chunk has another layout: hand out what we have first.
        if (out.count > 0) {
          forget_rows_ahead();
          return finish(std::move(out));
        }
        out = make_output();
      }
      continue;
    }
    // As many of the walked entries as the chunk has room for, in one go.
    const size_t n = std::min(batch_.size() - cursor_, chunk_size_ - out.count);
    const auto entries = std::span<const core::AdjacentEdge>(batch_).subspan(cursor_, n);
    const uint32_t* rows = input_rows_.data() + batch_begin_;
    const size_t first_out = out_rows_.size();
    out_rows_.resize(first_out + n);
    uint32_t* out_row = out_rows_.data() + first_out;
    for (const core::AdjacentEdge& e : entries) *out_row++ = rows[e.index];
    const size_t edge_col = out.columns.size() - 2;
    out.columns[edge_col].append_edge_ids(entries, &core::AdjacentEdge::edge);
    out.columns[edge_col + 1].append_node_ids(entries, &core::AdjacentEdge::other);
    cursor_ += n;
    out.count += n;
    if (out.count == chunk_size_) {
      copy_input_cells(out);
      return finish(std::move(out));
    }
  }
}

void ExpandOperator::reset() {
  child_->reset();
  current_input_.reset();
  input_rows_.clear();
  batch_.clear();
  batch_begin_ = batch_end_ = cursor_ = 0;
  out_rows_.clear();
  done_ = false;
}

}  // namespace velmora::execution
