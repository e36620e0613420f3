#include "velmora/execution/operator/expand/expand_operator.h"
#include "velmora/execution/operator/expand/hop_output.h"

#include <algorithm>
#include <span>

namespace velmora::execution {

using common::EdgeId;
using common::LogicalType;
using common::NodeId;

namespace {
constexpr size_t kFirstBatchRows = 64;
}  // namespace

OperatorResult<bool> ExpandOperator::load_next_input() {
  current_input_.reset();
  input_rows_.clear();
  next_row_ = 0;
  pending_others_.clear();
  pending_edges_.clear();
  pending_cursor_ = 0;
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> chunk, child_->next());
  if (!chunk) {
    done_ = true;
    return false;
  }
  input_rows_.resize(chunk->row_count());
  uint32_t* row = input_rows_.data();
  chunk->for_each_row([&row](size_t r) { *row++ = static_cast<uint32_t>(r); });
  current_input_ = std::move(chunk);
  return true;
}

void ExpandOperator::emit_pending(DataChunk& out, size_t room) {
  const size_t n = std::min(room, pending_edges_.size() - pending_cursor_);
  const size_t edge_col = out.columns.size() - 2;
  common::IdVector<EdgeId>& edges = *out.columns[edge_col].id_storage_for_append<EdgeId>();
  common::IdVector<NodeId>& others = *out.columns[edge_col + 1].id_storage_for_append<NodeId>();
  const auto from = static_cast<std::ptrdiff_t>(pending_cursor_);
  const auto to = static_cast<std::ptrdiff_t>(pending_cursor_ + n);
  edges.insert(edges.end(), pending_edges_.begin() + from, pending_edges_.begin() + to);
  others.insert(others.end(), pending_others_.begin() + from, pending_others_.begin() + to);
  out_runs_.push_back(RowRun{pending_row_, static_cast<uint32_t>(n)});
  pending_cursor_ += n;
  out.count += n;
}

OperatorStatus ExpandOperator::walk_batch(DataChunk& out, size_t room) {
  const size_t first = next_row_;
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
  batch_positions_.clear();
  const auto ids = column.values<NodeId>();
  const bool nulls = column.has_nulls();
  size_t r = first;
  for (; r < first + want; ++r) {
    const uint32_t row = input_rows_[r];
    if (nulls && column.is_null(row)) continue;
    if (row >= ids.size()) break;
    batch_nodes_.push_back(ids[row]);
    batch_positions_.push_back(static_cast<uint32_t>(r));
  }
  next_row_ = r;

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

  // The walk appends to the output's own columns.
  const size_t edge_col = out.columns.size() - 2;
  common::IdVector<EdgeId>& edges = *out.columns[edge_col].id_storage_for_append<EdgeId>();
  common::IdVector<NodeId>& others = *out.columns[edge_col + 1].id_storage_for_append<NodeId>();
  const size_t base = edges.size();
  walk_runs_.clear();
  store.filtered_edges_into(batch_nodes_, direction_, filter, core::AdjacentColumns{walk_runs_, others, edges});
  const size_t added = edges.size() - base;
  rows_walked_ += batch_nodes_.size();
  edges_kept_ += added;

  // The runs' rows as input rows, up to the room. The row of the last entry
  // that fits keeps the rest of its entries for the next call; the rows after
  // it are walked again then.
  size_t take = 0;
  for (const core::AdjacentRun& run : walk_runs_) {
    const uint32_t row = input_rows_[batch_positions_[run.index]];
    if (take + run.count <= room) {
      out_runs_.push_back(RowRun{row, run.count});
      take += run.count;
      if (take < room) continue;
    } else {
      const size_t fits = room - take;
      const auto from = static_cast<std::ptrdiff_t>(base + room);
      const auto to = static_cast<std::ptrdiff_t>(base + take + run.count);
      pending_edges_.assign(edges.begin() + from, edges.begin() + to);
      pending_others_.assign(others.begin() + from, others.begin() + to);
      pending_cursor_ = 0;
      pending_row_ = row;
      out_runs_.push_back(RowRun{row, static_cast<uint32_t>(fits)});
      take = room;
    }
    // The room is full.
    if (take < added) {
      edges.resize(base + room);
      others.resize(base + room);
      next_row_ = batch_positions_[run.index] + 1;
    }
    break;
  }
  out.count += take;
  return {};
}

void ExpandOperator::require_target_labels(const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    auto id = store_->find_label_id(label);
    if (!id) {
      unknown_target_label_ = true;
      unknown_labels_.push_back(label);
      continue;
    }
    if (std::find(target_labels_.begin(), target_labels_.end(), *id) == target_labels_.end()) {
      target_labels_.push_back(*id);
    }
  }
}

DataChunk ExpandOperator::make_output() const {
  // The edge and node columns get room for what walks overshoot the chunk
  // before the rest is cut back.
  return hop_output(*current_input_, chunk_size_, chunk_size_ + chunk_size_ / 8);
}

bool ExpandOperator::matches_output(const DataChunk& out) const { return hop_output_fits(*current_input_, out); }

void ExpandOperator::copy_input_cells(DataChunk& out) { copy_hop_input_cells(*current_input_, out, out_runs_); }

DataChunk ExpandOperator::finish(DataChunk out) const { return finish_hop_output(std::move(out), epoch_, tx_); }

ChunkResult ExpandOperator::next_chunk() {
  if (done_) return end_of_stream();
  if (!current_input_) {
    VELMORA_ASSIGN_OR_RETURN(bool loaded, load_next_input());
    if (!loaded) return end_of_stream();
  }
  if (chunk_size_ == 0) return end_of_stream();

  DataChunk out = make_output();
  out_runs_.clear();
  while (out.count < chunk_size_) {
    if (pending_cursor_ < pending_edges_.size()) {
      emit_pending(out, chunk_size_ - out.count);
      continue;
    }
    if (next_row_ < input_rows_.size()) {
      VELMORA_TRY(walk_batch(out, chunk_size_ - out.count));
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
      if (out.count > 0) return finish(std::move(out));
      out = make_output();
    }
  }
  copy_input_cells(out);
  return finish(std::move(out));
}

bool ExpandOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  tx_ = run.tx;
  epoch_ = run.epoch;
  if (unknown_target_label_) {
    // A label the store has seen since counts like any other.
    std::vector<std::string> labels = std::move(unknown_labels_);
    unknown_labels_.clear();
    unknown_target_label_ = false;
    require_target_labels(labels);
  }
  restart();
  return true;
}

void ExpandOperator::reset() {
  child_->reset();
  restart();
}

void ExpandOperator::restart() {
  current_input_.reset();
  input_rows_.clear();
  next_row_ = 0;
  pending_others_.clear();
  pending_edges_.clear();
  pending_cursor_ = 0;
  out_runs_.clear();
  done_ = false;
}

}  // namespace velmora::execution
