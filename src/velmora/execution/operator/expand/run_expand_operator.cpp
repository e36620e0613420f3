/*
 * Expands each input row into one row per kept edge, or per group of consecutive parallel edges to
 * the same node, each with a weight. next_chunk loads a child chunk, walk_rows walks up to
 * kWalkRows of its rows into the pending buffers, and emit slices these into chunks of at most
 * kStandardSize rows. pending_at_, row_at_ and row_taken_ record where the slice stopped. The
 * weight is a new Int64 column when no weight column is given; otherwise it stays in the existing
 * column, multiplied by group length where groups were collapsed.
 */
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
// The entries a walk has room for from the start.
constexpr size_t kWalkRoom = 64;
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
  // With a weight column the weights stay there; otherwise one Int64 column follows the edge and
  // node columns.
  if (!weight_column_) types_.emplace_back(LogicalType::Kind::Int64);
}

void RunExpandOperator::make_filter() {
  filter_ = core::AdjacencyFilter{};
  filter_.epoch = epoch_;
  filter_.tx = tx_ ? *tx_ : common::kSystemTx;
  // possible_ turns false when the edge type or any target label is unknown to the store;
  // walk_rows then keeps nothing.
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
  // Bounds and the node-id kind are checked once per chunk here, so walk_rows reads the source
  // column unchecked.
  if (chunk->columns[source_column_].kind() != VectorKind::NodeId) {
    return OperatorError::execution("Expected node ID in source column");
  }
  rows_ = chunk->rows();
  input_ = std::move(chunk);
  return true;
}

void RunExpandOperator::clear_pending() {
  pending_edges_.clear();
  pending_others_.clear();
  pending_rows_.clear();
  pending_lengths_.clear();
  pending_at_ = 0;
  row_at_ = 0;
  row_taken_ = 0;
}

void RunExpandOperator::walk_rows() {
  // Called only once every entry of the previous walk has been emitted.
  clear_pending();
  const ValueVector& column = input_->columns[source_column_];
  const auto ids = column.values<NodeId>();
  batch_.clear();
  batch_rows_.clear();
  const size_t end = std::min(rows_.size(), next_row_ + kWalkRows);
  for (; next_row_ < end; ++next_row_) {
    const uint32_t r = rows_[next_row_];
    // next_row_ still advances past skipped rows, so a walk may cover fewer than kWalkRows nodes.
    if (r >= ids.size() || column.is_null(r)) continue;  // no node: no edges
    batch_.push_back(ids[r]);
    batch_rows_.push_back(r);
  }
  // With nothing walked the pending buffers stay empty, and next_chunk walks the next rows or
  // loads another chunk.
  if (!possible_ || batch_.empty()) return;
  runs_.clear();
  others_.clear();
  edges_.clear();
  // A walk handed on whole leaves the next one without room.
  others_.reserve(kWalkRoom);
  edges_.reserve(kWalkRoom);
  store_->filtered_edges_into(batch_, direction_, filter_, core::AdjacentColumns{runs_, others_, edges_});
  // Parallel edges are listed together: where no entry of a row reaches the
  // node the one before it reaches, every run is one edge long and the
  // walk's entries are the pending ones.
  bool parallel = false;
  size_t from = 0;
  for (const core::AdjacentRun& run : runs_) {
    // Only neighbours within one run are compared, since groups are counted per row.
    for (size_t k = from + 1; k < from + run.count && !parallel; ++k) parallel = others_[k] == others_[k - 1];
    from += run.count;
  }
  if (!parallel) {
    // The swap hands the buffers over without copying; edges_ and others_ get back the emptied
    // pending vectors.
    pending_edges_.swap(edges_);
    pending_others_.swap(others_);
    for (const core::AdjacentRun& run : runs_) pending_rows_.push_back(RowRun{batch_rows_[run.index], run.count});
    return;
  }
  size_t at = 0;
  for (const core::AdjacentRun& run : runs_) {
    const size_t before = pending_edges_.size();
    for (size_t k = at; k < at + run.count;) {
      size_t same = k + 1;
      while (same < at + run.count && others_[same] == others_[k]) ++same;
      // Consecutive entries to one node collapse into one entry that keeps the first edge, with
      // the group size in pending_lengths_. Others [a, a, b] with edges [e1, e2, e3] give (e1, a,
      // 2) and (e3, b, 1).
      pending_edges_.push_back(edges_[k]);
      pending_others_.push_back(others_[k]);
      pending_lengths_.push_back(static_cast<uint32_t>(same - k));
      k = same;
    }
    // The row run counts collapsed entries, not edges, so emit's row mapping lines up with
    // pending_edges_.
    pending_rows_.push_back(RowRun{batch_rows_[run.index], static_cast<uint32_t>(pending_edges_.size() - before)});
    at += run.count;
  }
}

DataChunk RunExpandOperator::emit() {
  const size_t n = std::min(DataChunk::kStandardSize, pending_edges_.size() - pending_at_);
  // The input rows of the entries handed out.
  out_runs_.clear();
  // The cursor carries across calls: with runs {r5, 3} and {r9, 4} and n = 5 from the start, three
  // rows go to r5 and two to r9. This leaves row_at_ at 1 and row_taken_ at 2.
  for (size_t left = n; left > 0;) {
    const RowRun& run = pending_rows_[row_at_];
    const size_t take = std::min(left, run.count - row_taken_);
    out_runs_.push_back(RowRun{run.row, static_cast<uint32_t>(take)});
    left -= take;
    row_taken_ += take;
    if (row_taken_ == run.count) {
      ++row_at_;
      row_taken_ = 0;
    }
  }
  // Laid out as the input chunk is (as an expansion's output is). Where
  // every run is one edge long, a row weighs what its input row weighs: the
  // weights are copied as the other input cells are.
  const bool reweigh = !pending_lengths_.empty();
  const size_t width = input_->columns.size();
  DataChunk out;
  out.columns.reserve(width + 3);
  for (size_t c = 0; c < width; ++c) {
    const ValueVector& in = input_->columns[c];
    ValueVector& column = out.columns.emplace_back(ValueVector::with_capacity(in.logical_type(), n));
    // When reweighing, the weight column is left empty here and filled below.
    if (!reweigh || c != weight_column_) column.append_row_runs(in, out_runs_);
  }
  // The whole walk in one chunk takes the walk's columns as they are.
  const bool whole = pending_at_ == 0 && n == pending_edges_.size();
  // A whole walk moves its vectors in by swap, so the id columns need no room of their own.
  const size_t room = whole ? 0 : n;
  ValueVector& edges = out.columns.emplace_back(ValueVector::with_capacity(LogicalType(LogicalType::Kind::Edge), room));
  ValueVector& others = out.columns.emplace_back(ValueVector::with_capacity(LogicalType(LogicalType::Kind::Node), room));
  if (whole) {
    edges.id_storage_for_append<EdgeId>()->swap(pending_edges_);
    others.id_storage_for_append<NodeId>()->swap(pending_others_);
  } else {
    edges.append_edge_ids(std::span<const EdgeId>(pending_edges_.data() + pending_at_, n));
    others.append_node_ids(std::span<const NodeId>(pending_others_.data() + pending_at_, n));
  }
  if (!weight_column_ || reweigh) {
    weights_.clear();
    if (!reweigh) {
      // Without collapsed groups each output row stands for one row.
      weights_.assign(n, 1);
    } else if (!weight_column_) {
      // Without a weight column, a collapsed entry weighs its group length.
      weights_.assign(pending_lengths_.begin() + static_cast<std::ptrdiff_t>(pending_at_),
                      pending_lengths_.begin() + static_cast<std::ptrdiff_t>(pending_at_ + n));
    } else {
      // A weight the rows below made (kCountOverflow read back from an
      // Int64 as -1); a row without one (never the case for rows this hop
      // is planned over) stands for one row.
      const auto in = input_->columns[*weight_column_].values<int64_t>();
      // k walks pending_lengths_ from the slice start in step with out_runs_, pairing each entry's
      // group length with its input row's weight.
      size_t k = pending_at_;
      for (const RowRun& run : out_runs_) {
        const uint64_t weight = run.row < in.size() ? static_cast<uint64_t>(in[run.row]) : 1;
        for (uint32_t i = 0; i < run.count; ++i) {
          weights_.push_back(static_cast<int64_t>(count_times(weight, pending_lengths_[k++])));
        }
      }
    }
    if (weight_column_) {
      // Fills the weight column left empty above, in output-row order.
      out.columns[*weight_column_].append_int64s(weights_);
    } else {
      out.columns.emplace_back(ValueVector::with_capacity(LogicalType(LogicalType::Kind::Int64), n))
          .append_int64s(weights_);
    }
  }
  const ReadView view{epoch_, tx_ ? *tx_ : common::kSystemTx};
  out.columns[width].mark_visible_to(view);
  out.columns[width + 1].mark_visible_to(view);
  out.capacity = n;
  out.count = n;
  // The next call resumes from here; once the end is reached, next_chunk walks again.
  pending_at_ += n;
  return out;
}

ChunkResult RunExpandOperator::next_chunk() {
  if (!filter_made_) make_filter();
  while (true) {
    if (pending_at_ < pending_edges_.size()) return std::optional<DataChunk>(emit());
    // Checked after pending so that the last walk's entries are handed out first.
    if (done_) return end_of_stream();
    // A chunk with no rows leads straight to loading the next one.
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
  clear_pending();
  // The next call resolves the type and labels again, so ones the store gained since then count.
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
