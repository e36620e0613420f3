#include "velmora/execution/operator/expand/closing_count_operator.h"

#include <algorithm>
#include <span>
#include <utility>

#include "velmora/execution/operator/row_count.h"

namespace velmora::execution {

using common::NodeId;

namespace {
// Rows whose walks are made together: bounds the entries held at once.
constexpr size_t kWalkBatch = 64;
// Runs shorter than this are counted by lookups without weighing the other
// way: a few rows rarely read more than the paths would.
constexpr size_t kWeighFrom = 8;
}  // namespace

ClosingCountOperator::ClosingCountOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store,
                                           ClosingLeg probed, ClosingLeg walked, std::vector<std::string> middle_labels,
                                           std::optional<common::TxId> tx, common::EpochId epoch,
                                           std::optional<size_t> weight_column)
    : child_(std::move(child)),
      store_(std::move(store)),
      probed_(std::move(probed)),
      walked_(std::move(walked)),
      middle_labels_(std::move(middle_labels)),
      weight_column_(weight_column),
      tx_(tx),
      epoch_(epoch) {
  types_ = child_->output_types();
  types_.emplace_back(common::LogicalType::Kind::Int64);
}

void ClosingCountOperator::make_filters() {
  possible_ = true;
  probe_filter_ = core::AdjacencyFilter{};
  probe_filter_.epoch = epoch_;
  probe_filter_.tx = tx_ ? *tx_ : common::kSystemTx;
  walk_filter_ = probe_filter_;
  if (probed_.edge_type) {
    probe_filter_.type_id = store_->find_edge_type_id(*probed_.edge_type);
    possible_ = possible_ && probe_filter_.type_id.has_value();
  }
  if (walked_.edge_type) {
    walk_filter_.type_id = store_->find_edge_type_id(*walked_.edge_type);
    possible_ = possible_ && walk_filter_.type_id.has_value();
  }
  // The middle node's labels are tested on the probed leg alone, once per
  // probed node: a walked entry to a node without them finds no mark.
  for (const auto& label : middle_labels_) {
    auto id = store_->find_label_id(label);
    if (!id) {
      possible_ = false;
      continue;
    }
    auto& labels = probe_filter_.other_labels;
    if (std::find(labels.begin(), labels.end(), *id) == labels.end()) labels.push_back(*id);
  }
  // From the middle node back to the walked node: the reverse direction,
  // which walks the same edges only where the store lists both ends'.
  may_walk_back_ = store_->has_backward_adjacency();
  switch (walked_.direction) {
    case common::EdgeDirection::Outgoing: walk_back_ = common::EdgeDirection::Incoming; break;
    case common::EdgeDirection::Incoming: walk_back_ = common::EdgeDirection::Outgoing; break;
    case common::EdgeDirection::Both: walk_back_ = common::EdgeDirection::Both; break;
  }
  // Node ids are handed out densely: a count per id up to a small multiple
  // of the nodes there are, and a map past that.
  // The limit follows the graph from run to run while dense_ keeps what an
  // earlier run made of it: it never reaches past the limit, so that a
  // count filed on the sparse side is read back from there.
  clear_marks();
  dense_limit_ = std::max<uint64_t>(uint64_t{1} << 16, 2 * store_->node_count() + 1024);
  if (dense_.size() > dense_limit_) dense_.resize(dense_limit_);
  probed_any_ = false;
  filters_made_ = true;
}

void ClosingCountOperator::clear_marks() {
  for (uint64_t id : touched_) dense_[id] = 0;
  touched_.clear();
  sparse_.clear();
  marks_ = Marks::None;
}

void ClosingCountOperator::add_mark(NodeId node, uint64_t n) {
  const uint64_t id = node.value;
  if (id < dense_limit_) {
    if (id >= dense_.size()) {
      dense_.resize(std::max<uint64_t>(id + 1, std::min<uint64_t>(dense_limit_, dense_.size() * 2)));
    }
    uint32_t& mark = dense_[id];
    if (mark == 0) touched_.push_back(id);
    if (mark != kInSparse && mark + n < kInSparse) {
      mark += static_cast<uint32_t>(n);
      return;
    }
    if (mark != kInSparse) {
      sparse_[id] = mark;
      mark = kInSparse;
    }
  }
  sparse_[id] += n;
}

void ClosingCountOperator::walk_probed(NodeId node) {
  clear_marks();
  probed_any_ = true;
  probed_node_ = node;
  runs_.clear();
  probed_ends_.clear();
  edges_.clear();
  store_->filtered_edges_into(std::span<const NodeId>(&node, 1), probed_.direction, probe_filter_,
                              core::AdjacentColumns{runs_, probed_ends_, edges_});
}

void ClosingCountOperator::mark_ends() {
  clear_marks();
  for (NodeId end : probed_ends_) add_mark(end, 1);
  marks_ = Marks::Ends;
}

void ClosingCountOperator::mark_paths() {
  clear_marks();
  // Each end as often as an edge leads to it: every such edge starts paths.
  for (size_t from = 0; from < probed_ends_.size(); from += kWalkBatch) {
    const size_t to = std::min(probed_ends_.size(), from + kWalkBatch);
    runs_.clear();
    others_.clear();
    edges_.clear();
    store_->filtered_edges_into(std::span<const NodeId>(probed_ends_.data() + from, to - from), walk_back_,
                                walk_filter_, core::AdjacentColumns{runs_, others_, edges_});
    for (NodeId other : others_) add_mark(other, 1);
  }
  marks_ = Marks::Paths;
}

bool ClosingCountOperator::paths_pay(std::span<const NodeId> walk_ids, size_t begin, size_t end) {
  if (!may_walk_back_ || end - begin < kWeighFrom) return false;
  // Entries read by lookups: every row's walked edges.
  uint64_t lookups = 0;
  for (size_t from = begin; from < end; from += kWalkBatch) {
    const size_t to = std::min(end, from + kWalkBatch);
    batch_.clear();
    for (size_t i = from; i < to; ++i) batch_.push_back(walk_ids[rows_[i]]);
    degrees_.assign(batch_.size(), 0);
    store_->count_filtered_edges_of(batch_, walked_.direction, walk_filter_, degrees_);
    for (uint64_t d : degrees_) lookups += d;
  }
  // Entries read by paths: every walked edge back from the probed ends, and
  // a read per row; counted until they reach the lookups.
  uint64_t paths = end - begin;
  for (size_t from = 0; from < probed_ends_.size() && paths < lookups; from += kWalkBatch) {
    const size_t to = std::min(probed_ends_.size(), from + kWalkBatch);
    degrees_.assign(to - from, 0);
    store_->count_filtered_edges_of(std::span<const NodeId>(probed_ends_.data() + from, to - from), walk_back_,
                                    walk_filter_, degrees_);
    for (uint64_t d : degrees_) paths += d;
  }
  return paths < lookups;
}

OperatorStatus ClosingCountOperator::count_rows(const DataChunk& chunk) {
  counts_.assign(chunk.count, 0);
  if (!possible_) return {};
  const size_t width = chunk.columns.size();
  if (probed_.column >= width)
    return OperatorError::column_not_found("Column " + std::to_string(probed_.column) + " not found");
  if (walked_.column >= width)
    return OperatorError::column_not_found("Column " + std::to_string(walked_.column) + " not found");
  const ValueVector& probe_column = chunk.columns[probed_.column];
  const ValueVector& walk_column = chunk.columns[walked_.column];
  if (probe_column.kind() != VectorKind::NodeId || walk_column.kind() != VectorKind::NodeId) {
    return OperatorError::execution("Expected node ID in source column");
  }
  const auto probe_ids = probe_column.values<NodeId>();
  const auto walk_ids = walk_column.values<NodeId>();
  rows_.clear();
  chunk.for_each_row([&](size_t r) {
    if (r >= probe_ids.size() || r >= walk_ids.size() || probe_column.is_null(r) || walk_column.is_null(r)) return;
    rows_.push_back(static_cast<uint32_t>(r));
  });
  // Runs of rows holding one probed node.
  for (size_t begin = 0; begin < rows_.size();) {
    const NodeId probe = probe_ids[rows_[begin]];
    size_t end = begin + 1;
    while (end < rows_.size() && probe_ids[rows_[end]] == probe) ++end;
    if (!probed_any_ || probed_node_ != probe) walk_probed(probe);
    if (probed_ends_.empty()) {
      begin = end;  // no edge to close with: every row of the run counts 0
      continue;
    }
    if (marks_ != Marks::Paths && paths_pay(walk_ids, begin, end)) mark_paths();
    if (marks_ == Marks::Paths) {
      for (size_t i = begin; i < end; ++i) counts_[rows_[i]] = marks_of(walk_ids[rows_[i]]);
      begin = end;
      continue;
    }
    if (marks_ != Marks::Ends) mark_ends();
    for (size_t from = begin; from < end; from += kWalkBatch) {
      const size_t to = std::min(end, from + kWalkBatch);
      batch_.clear();
      for (size_t i = from; i < to; ++i) batch_.push_back(walk_ids[rows_[i]]);
      runs_.clear();
      others_.clear();
      edges_.clear();
      store_->filtered_edges_into(batch_, walked_.direction, walk_filter_, core::AdjacentColumns{runs_, others_, edges_});
      size_t at = 0;
      for (const core::AdjacentRun& run : runs_) {
        uint64_t sum = 0;
        for (size_t k = at; k < at + run.count; ++k) sum += marks_of(others_[k]);
        at += run.count;
        counts_[rows_[from + run.index]] += sum;
      }
    }
    begin = end;
  }
  if (weight_column_) {
    if (*weight_column_ >= width)
      return OperatorError::column_not_found("Column " + std::to_string(*weight_column_) + " not found");
    const auto weights = chunk.columns[*weight_column_].values<int64_t>();
    for (uint32_t r : rows_) {
      if (r < weights.size() && weights[r] != 1) counts_[r] = count_times(counts_[r], static_cast<uint64_t>(weights[r]));
    }
  }
  for (uint64_t n : counts_) {
    if (n > kLargestCount) return count_overflow();
  }
  return {};
}

ChunkResult ClosingCountOperator::next_chunk() {
  if (!filters_made_) make_filters();
  // The probed marks serve one call: what a call reads is the adjacency as
  // it stands then.
  probed_any_ = false;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
    if (!input) return end_of_stream();
    DataChunk& chunk = *input;
    VELMORA_TRY(count_rows(chunk));
    std::vector<uint32_t> kept;
    chunk.for_each_row([&](size_t r) {
      if (counts_[r] != 0) kept.push_back(static_cast<uint32_t>(r));
    });
    if (kept.empty()) continue;
    ValueVector count_column = ValueVector::with_capacity(common::LogicalType(common::LogicalType::Kind::Int64),
                                                          chunk.count);
    // Every count fits an Int64 (count_rows checked).
    count_column.append_int64s(std::span(reinterpret_cast<const int64_t*>(counts_.data()), counts_.size()));
    chunk.columns.push_back(std::move(count_column));
    if (kept.size() == chunk.row_count()) return input;
    if (chunk.count <= DataChunk::kMaxSelectableRows) {
      chunk.selection.emplace(kept.begin(), kept.end());
      return input;
    }
    DataChunk out = DataChunk::with_capacity(types_, kept.size());
    for (size_t c = 0; c < chunk.columns.size() && c < out.columns.size(); ++c) {
      out.columns[c].append_rows(chunk.columns[c], kept);
    }
    out.count = kept.size();
    return std::optional<DataChunk>(std::move(out));
  }
}

bool ClosingCountOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  tx_ = run.tx;
  epoch_ = run.epoch;
  filters_made_ = false;
  return true;
}

void ClosingCountOperator::reset() {
  child_->reset();
  filters_made_ = false;
}

}  // namespace velmora::execution
