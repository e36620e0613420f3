/*
 * Finds, for each input row, the edges between the node in one column and the node in another, and
 * emits one output row per edge: the input's cells, then the edge, then the second node.
 * next_chunk pulls input through load_next_input, asks find_edges for each row's edges, and
 * appends them through the hop_output helpers, noting in out_runs_ which input row each run of
 * output rows copies. A row with more edges than a chunk has room for resumes at row_cursor_ on
 * the next call. find_edges keeps the last from-node's walk, so consecutive rows sharing that node
 * read its adjacency once per call.
 */
#include "velmora/execution/operator/expand/closing_edge_operator.h"
#include "velmora/execution/operator/expand/hop_output.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace velmora::execution {

using common::EdgeId;
using common::LogicalType;
using common::NodeId;

namespace {
// A walk this long is ordered for lookups by the second row that asks it;
// a shorter one is read through.
constexpr size_t kOrderFrom = 16;
}  // namespace

ClosingEdgeOperator::ClosingEdgeOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store,
                                         size_t from_column, size_t to_column, common::EdgeDirection direction,
                                         std::optional<std::string> edge_type, std::optional<common::TxId> tx,
                                         std::optional<common::EpochId> epoch, size_t chunk_size)
    : child_(std::move(child)),
      store_(std::move(store)),
      from_column_(from_column),
      to_column_(to_column),
      direction_(direction),
      edge_type_(std::move(edge_type)),
      tx_(tx),
      epoch_(epoch),
      chunk_size_(chunk_size) {
  // Output rows are the input's columns followed by the matched edge and the row's to-node;
  // next_chunk writes the edge into the second-to-last column and the node into the last.
  types_ = child_->output_types();
  types_.emplace_back(LogicalType::Kind::Edge);
  types_.emplace_back(LogicalType::Kind::Node);
}

// Per-input cursors are cleared before the pull; when the child's stream ends, done_ makes every
// later call end at once.
OperatorResult<bool> ClosingEdgeOperator::load_next_input() {
  current_input_.reset();
  input_rows_.clear();
  next_row_ = 0;
  row_found_ = false;
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> chunk, child_->next());
  if (!chunk) {
    done_ = true;
    return false;
  }
  input_rows_ = chunk->rows();
  current_input_ = std::move(chunk);
  return true;
}

void ClosingEdgeOperator::find_edges(NodeId from, NodeId to) {
  row_edges_.clear();
  // A new from-node is walked in full and matched by a linear scan; walk_others_ and walk_edges_
  // stay aligned index for index for the rows that follow with the same from-node.
  if (!walked_ || walked_node_ != from) {
    walked_ = true;
    walked_node_ = from;
    ordered_ = false;
    walk_runs_.clear();
    walk_others_.clear();
    walk_edges_.clear();
    core::AdjacencyFilter filter;
    filter.epoch = epoch_;
    filter.tx = tx_ ? *tx_ : common::kSystemTx;
    // When the type is unknown to the store nothing is walked, yet the node still counts as
    // walked, so later rows from it find no edges without another lookup.
    if (edge_type_) filter.type_id = store_->find_edge_type_id(*edge_type_);
    if (!edge_type_ || filter.type_id) {  // else no edge ever had the type
      store_->filtered_edges_into(std::span<const NodeId>(&from, 1), direction_, filter,
                                  core::AdjacentColumns{walk_runs_, walk_others_, walk_edges_});
    }
    for (size_t i = 0; i < walk_others_.size(); ++i) {
      if (walk_others_[i] == to) row_edges_.push_back(walk_edges_[i]);
    }
    return;
  }
  // Second and later rows from one node: a walk of kOrderFrom or more entries gets an index sorted
  // by other end, built once and kept until another node is walked; a 20-entry walk is scanned
  // once, sorted on the next row, then binary-searched.
  if (!ordered_ && walk_others_.size() >= kOrderFrom) {
    by_other_.resize(walk_others_.size());
    std::iota(by_other_.begin(), by_other_.end(), 0u);
    // Stable: the edges to one node keep their walk order.
    std::stable_sort(by_other_.begin(), by_other_.end(),
                     [&](uint32_t x, uint32_t y) { return walk_others_[x] < walk_others_[y]; });
    ordered_ = true;
  }
  if (ordered_) {
    // The entries from the first match onward that share the end `to` are its parallel edges, in
    // walk order.
    auto it = std::lower_bound(by_other_.begin(), by_other_.end(), to,
                               [&](uint32_t x, NodeId n) { return walk_others_[x] < n; });
    for (; it != by_other_.end() && walk_others_[*it] == to; ++it) row_edges_.push_back(walk_edges_[*it]);
    return;
  }
  for (size_t i = 0; i < walk_others_.size(); ++i) {
    if (walk_others_[i] == to) row_edges_.push_back(walk_edges_[i]);
  }
}

DataChunk ClosingEdgeOperator::make_output() const { return hop_output(*current_input_, chunk_size_, chunk_size_); }

bool ClosingEdgeOperator::matches_output(const DataChunk& out) const { return hop_output_fits(*current_input_, out); }

void ClosingEdgeOperator::copy_input_cells(DataChunk& out) { copy_hop_input_cells(*current_input_, out, out_runs_); }

DataChunk ClosingEdgeOperator::finish(DataChunk out) const { return finish_hop_output(std::move(out), epoch_, tx_); }

ChunkResult ClosingEdgeOperator::next_chunk() {
  if (done_) return end_of_stream();
  // No row could ever be placed in a zero-sized chunk, so the stream ends at once.
  if (chunk_size_ == 0) return end_of_stream();
  walked_ = false;  // each call reads the adjacency as it stands
  if (!current_input_) {
    VELMORA_ASSIGN_OR_RETURN(bool loaded, load_next_input());
    if (!loaded) return end_of_stream();
  }
  DataChunk out = make_output();
  out_runs_.clear();
  while (out.count < chunk_size_) {
    // The input is used up: its cells for the rows already placed are copied before it is
    // replaced, since out_runs_ refer to its rows.
    if (next_row_ == input_rows_.size()) {
      copy_input_cells(out);
      VELMORA_ASSIGN_OR_RETURN(bool loaded, load_next_input());
      if (!loaded) {
        if (out.count == 0) return end_of_stream();
        return finish(std::move(out));
      }
      // A chunk that cannot take the new input's cells is handed out as it is, or remade empty to
      // fit; the new input is read from its first row either way.
      if (!matches_output(out)) {
        if (out.count > 0) return finish(std::move(out));
        out = make_output();
      }
      continue;
    }
    const uint32_t row = input_rows_[next_row_];
    if (!row_found_) {
      const auto& columns = current_input_->columns;
      const size_t width = columns.size();
      if (from_column_ >= width) return OperatorError::column_not_found("Column " + std::to_string(from_column_) + " not found");
      if (to_column_ >= width) return OperatorError::column_not_found("Column " + std::to_string(to_column_) + " not found");
      const ValueVector& from = columns[from_column_];
      const ValueVector& to = columns[to_column_];
      row_edges_.clear();
      // A null end finds no edges, so the row yields no output and is passed over below.
      if (!from.is_null(row) && !to.is_null(row)) {
        auto f = from.get_node_id(row);
        auto t = to.get_node_id(row);
        if (!f || !t) return OperatorError::execution("Expected node ID in source column");
        find_edges(*f, *t);
      }
      row_found_ = true;
      row_cursor_ = 0;
    }
    // A row may span calls: with chunk_size_ 4, three rows placed and a row of three edges, one
    // edge goes now, row_cursor_ becomes 1, and the next call places the other two.
    const size_t n = std::min(chunk_size_ - out.count, row_edges_.size() - row_cursor_);
    if (n > 0) {
      const size_t edge_col = out.columns.size() - 2;
      // n > 0 means edges were found, which only happens when the to-node was non-null.
      const NodeId to = *current_input_->columns[to_column_].get_node_id(row);
      common::IdVector<EdgeId>& edges = *out.columns[edge_col].id_storage_for_append<EdgeId>();
      common::IdVector<NodeId>& nodes = *out.columns[edge_col + 1].id_storage_for_append<NodeId>();
      const auto from = static_cast<std::ptrdiff_t>(row_cursor_);
      edges.insert(edges.end(), row_edges_.begin() + from, row_edges_.begin() + from + static_cast<std::ptrdiff_t>(n));
      nodes.insert(nodes.end(), n, to);
      out_runs_.push_back(RowRun{row, static_cast<uint32_t>(n)});
      row_cursor_ += n;
      out.count += n;
    }
    if (row_cursor_ == row_edges_.size()) {
      ++next_row_;
      row_found_ = false;
    }
  }
  copy_input_cells(out);
  return finish(std::move(out));
}

// Takes the new run's transaction and epoch and drops any partly read input, so the next call
// starts afresh from the rearmed child.
bool ClosingEdgeOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  tx_ = run.tx;
  epoch_ = run.epoch;
  restart();
  return true;
}

void ClosingEdgeOperator::reset() {
  child_->reset();
  restart();
}

// Clears every cursor and the cached walk, including done_, so a finished operator can run again.
void ClosingEdgeOperator::restart() {
  current_input_.reset();
  input_rows_.clear();
  next_row_ = 0;
  row_found_ = false;
  row_edges_.clear();
  row_cursor_ = 0;
  out_runs_.clear();
  walked_ = false;
  done_ = false;
}

}  // namespace velmora::execution
