/*
 * Produces one hop of a graph walk: it pulls chunks from the child and, for each selected input
 * row, lists the (other end, edge) pairs that pass the type and visibility filters, then emits
 * copies of that row extended with the edge id and the node id. load_next_input and
 * load_edges_for_current_row move the cursor state (current_input_, input_rows_, current_row_,
 * pending_edges_, pending_position_), and next consumes it. next loads lazily on its first call
 * and fills one output chunk until it is full, the child runs out, or an input chunk's column
 * layout differs. reset rewinds the child and the cursor.
 */
#include "velmora/core/execution/expand_operator.h"

#include "velmora/core/graph/lpg_store.h"

namespace velmora::core {

using common::LogicalType;

// Clears all per-chunk cursor state before pulling, so that when the child is exhausted no stale
// row or pending edge remains; done_ then makes every later next call end at once.
OperatorResult<bool> ExpandOperator::load_next_input() {
  current_input_.reset();
  input_rows_.clear();
  current_row_ = 0;
  pending_position_ = 0;
  pending_edges_.clear();
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> chunk, child_->next());
  if (!chunk) {
    done_ = true;
    return false;
  }
  // current_row_ indexes this list of physical rows, not the columns directly.
  input_rows_ = chunk->rows();
  current_input_ = std::move(chunk);
  return true;
}

OperatorResult<bool> ExpandOperator::load_edges_for_current_row() {
  // Past the last row it returns false without touching pending_edges_, and next moves on to the
  // following chunk.
  if (!current_input_ || current_row_ >= input_rows_.size()) return false;
  if (source_column_ >= current_input_->columns.size())
    return OperatorError::column_not_found("Column " + std::to_string(source_column_) + " not found");
  auto node = current_input_->columns[source_column_].get_node_id(input_rows_[current_row_]);
  if (!node) return OperatorError::execution("Expected node ID in source column");

  pending_edges_.clear();
  pending_position_ = 0;
  const LpgStore& store = *store_;
  std::optional<uint32_t> wanted_type;
  // The type name is resolved again for each row; an unknown name leaves the edge list empty but
  // returns true, so the row yields no output and the walk goes on.
  if (edge_type_) {
    wanted_type = store.find_edge_type_id(*edge_type_);
    if (!wanted_type) return true;  // no edge ever had this type
  }
  const common::EpochId store_epoch = store.current_epoch();
  // Without a transaction, visibility is checked as the system transaction.
  const common::TxId tx = tx_ ? *tx_ : common::kSystemTx;
  store.for_each_edge(*node, direction_, [&](common::NodeId other, common::EdgeId edge) {
    if (wanted_type) {
      // The type as the edge visible at the store epoch has it.
      auto record = store.get_edge_record_at(edge, store_epoch);
      if (!record || record->type_id != *wanted_type) return;
    }
    // Visibility is tested only when an epoch was given; otherwise every edge of the wanted type
    // passes. With an epoch, both the edge and its far node must be visible.
    if (epoch_ && !(store.is_edge_visible(edge, *epoch_, tx) && store.is_node_visible(other, *epoch_, tx))) return;
    pending_edges_.emplace_back(other, edge);
  });
  return true;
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

ChunkResult ExpandOperator::next() {
  if (done_) return end_of_stream();
  if (!current_input_) {
    VELMORA_ASSIGN_OR_RETURN(bool loaded, load_next_input());
    if (!loaded) return end_of_stream();
    VELMORA_TRY(load_edges_for_current_row());
  }
  // A zero chunk size would never meet the full-chunk return below, so it ends the stream at once.
  if (chunk_size_ == 0) return end_of_stream();

  DataChunk out = make_output();
  // The last two output columns take the edge id and the other node id; every column before
  // edge_col copies the input row.
  size_t edge_col = out.columns.size() - 2, node_col = out.columns.size() - 1;

  while (true) {
    // Advances to the next row that has edges left, skipping rows with no kept edges and loading
    // the next input chunk when this one runs out.
    while (pending_position_ >= pending_edges_.size()) {
      ++current_row_;
      if (current_row_ < input_rows_.size()) {
        VELMORA_TRY(load_edges_for_current_row());
        continue;
      }
      VELMORA_ASSIGN_OR_RETURN(bool loaded, load_next_input());
      if (!loaded) {
        // The child is exhausted: a partly filled chunk is returned now, and the following call
        // ends the stream through done_.
        if (out.count == 0) return end_of_stream();
        return out;
      }
      VELMORA_TRY(load_edges_for_current_row());
      // matches_output compares only the column count and the kinds of the input columns.
      if (!matches_output(out)) {
        // The next chunk has another layout: hand out what we have first.
        if (out.count > 0) return out;
        out = make_output();
        edge_col = out.columns.size() - 2;
        node_col = out.columns.size() - 1;
      }
    }
    // pending_position_ advances before the row is written, so a chunk returned because it is full
    // resumes with the next edge on the following call.
    const auto& [other, edge] = pending_edges_[pending_position_++];
    const size_t row = input_rows_[current_row_];
    for (size_t c = 0; c < edge_col; ++c) current_input_->columns[c].copy_row_to(row, out.columns[c]);
    out.columns[edge_col].push_edge_id(edge);
    out.columns[node_col].push_node_id(other);
    // Example: with chunk_size_ 2 and a row that has three edges, the chunk is returned after the
    // second edge, and the third starts the next chunk.
    if (++out.count == chunk_size_) return out;
  }
}

// Keeps the filters and chunk_size_; the next call reloads from the child's first chunk.
void ExpandOperator::reset() {
  child_->reset();
  current_input_.reset();
  input_rows_.clear();
  pending_edges_.clear();
  current_row_ = 0;
  pending_position_ = 0;
  done_ = false;
}

}  // namespace velmora::core
