/*
 * Computes, per input row, the product of its hop counts without expanding edges, and appends it
 * as an Int64 column. make_filters() resolves the hop names at the first pull of a run.
 * count_rows() then seeds each physical row with 1 or its weight, and count_hop() multiplies in
 * one hop at a time, skipping rows already at 0. next_chunk() drops rows at 0 through the
 * selection or by copying, unless keep_empty.
 */
#include "velmora/execution/operator/expand/expand_count_operator.h"

#include <cassert>
#include <span>
#include <utility>

#include "velmora/execution/operator/row_count.h"

namespace velmora::execution {

ExpandCountOperator::ExpandCountOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store,
                                         std::vector<HopCount> hops, std::optional<common::TxId> tx,
                                         common::EpochId epoch, bool keep_empty, std::optional<size_t> weight_column)
    : child_(std::move(child)),
      store_(std::move(store)),
      hops_(std::move(hops)),
      tx_(tx),
      epoch_(epoch),
      keep_empty_(keep_empty),
      weight_column_(weight_column) {
  // keep_empty is only accepted with exactly one hop.
  assert(!keep_empty_ || hops_.size() == 1);
  types_ = child_->output_types();
  types_.emplace_back(common::LogicalType::Kind::Int64);
}

void ExpandCountOperator::make_filters() {
  filters_.clear();
  source_labels_.clear();
  names_found_ = true;
  for (const auto& hop : hops_) {
    // Every hop gets an entry here and in filters_, even when a name is missing, so both stay
    // indexed like hops_.
    auto& sources = source_labels_.emplace_back(std::vector<uint32_t>{});
    for (const auto& label : hop.source_labels) {
      auto id = store_->find_label_id(label);
      if (!id) {
        // An unknown source label turns the hop's entry into none, which keep_labelled_nodes()
        // reads as no source counting.
        sources.reset();
        names_found_ = false;
        break;
      }
      sources->push_back(*id);
    }
    core::AdjacencyFilter filter;
    filter.epoch = epoch_;
    filter.tx = tx_ ? *tx_ : common::kSystemTx;
    bool possible = true;
    for (const auto& label : hop.target_labels) {
      auto id = store_->find_label_id(label);
      if (!id) possible = false;
      else filter.other_labels.push_back(*id);
    }
    names_found_ = names_found_ && possible;
    std::vector<core::AdjacencyFilter>& filters = filters_.emplace_back();
    // An unknown target label leaves this hop with no filters, so every node counts 0 for it.
    if (!possible) continue;
    if (hop.edge_type) {
      filter.type_id = store_->find_edge_type_id(*hop.edge_type);
      names_found_ = names_found_ && filter.type_id;
      if (filter.type_id) filters.push_back(std::move(filter));
    } else if (!hop.edge_types.empty()) {
      // Each edge has one type: the counts of the types add up.
      for (const auto& type : hop.edge_types) {
        filter.type_id = store_->find_edge_type_id(type);
        names_found_ = names_found_ && filter.type_id;
        // filter is copied rather than moved because it is reused for the next type; an unknown
        // type adds no filter and so nothing to the sum.
        if (filter.type_id) filters.push_back(filter);
      }
    } else {
      filters.push_back(std::move(filter));
    }
  }
  filters_made_ = true;
}

OperatorStatus ExpandCountOperator::count_rows(const DataChunk& chunk) {
  counts_.assign(chunk.count, 0);
  if (weight_column_) {
    // Each row starts at its weight, which the hops multiply (a weight past
    // the largest Int64 stays one until a hop counts 0).
    if (*weight_column_ >= chunk.columns.size())
      return OperatorError::column_not_found("Column " + std::to_string(*weight_column_) + " not found");
    const auto weights = chunk.columns[*weight_column_].values<int64_t>();
    // Rows are seeded by physical index; rows outside the selection stay at 0 from the assign
    // above.
    chunk.for_each_row([&](size_t r) { counts_[r] = r < weights.size() ? static_cast<uint64_t>(weights[r]) : 1; });
  } else {
    chunk.for_each_row([&](size_t r) { counts_[r] = 1; });
  }
  for (size_t hop = 0; hop < hops_.size(); ++hop) VELMORA_TRY(count_hop(chunk, hop));
  for (uint64_t n : counts_) {
    // The overflow check runs once over the final counts, after every hop has multiplied in.
    if (n > kLargestCount) return count_overflow();
  }
  return {};
}

OperatorStatus ExpandCountOperator::count_hop(const DataChunk& chunk, size_t hop) {
  const size_t source = hops_[hop].source_column;
  if (source >= chunk.columns.size())
    return OperatorError::column_not_found("Column " + std::to_string(source) + " not found");
  const ValueVector& column = chunk.columns[source];
  if (column.kind() != VectorKind::NodeId) return OperatorError::execution("Expected node ID in source column");
  const auto ids = column.values<common::NodeId>();
  const bool nulls = column.has_nulls();
  nodes_.clear();
  node_rows_.clear();
  chunk.for_each_row([&](size_t r) {
    if (counts_[r] == 0) return;  // an earlier hop found nothing
    if (r >= column.len() || (nulls && column.is_null(r))) {
      counts_[r] = 0;  // no node: counts 0
      return;
    }
    nodes_.push_back(ids[r]);
    node_rows_.push_back(static_cast<uint32_t>(r));
  });
  // Both filters keep nodes_ and node_rows_ in step and in row order, which the merge below relies
  // on.
  if (keep_empty_) keep_visible_nodes();
  keep_labelled_nodes(hop);
  node_counts_.assign(nodes_.size(), 0);
  if (!nodes_.empty()) {
    for (const auto& filter : filters_[hop]) {
      store_->count_filtered_edges_of(nodes_, hops_[hop].direction, filter, node_counts_);
    }
  }
  // node_rows_ follows the chunk's row order; a row left out of it (no node,
  // or one the query cannot see) counts 0.
  size_t next = 0;
  // Example: selected rows 0, 1 and 4, row 0 dropped as unlabelled, node_rows_ {1, 4} and
  // node_counts_ {2, 3}. Row 1 is multiplied by 2 through count_times, row 4 by 3, and row 0
  // becomes 0.
  chunk.for_each_row([&](size_t r) {
    if (next < node_rows_.size() && node_rows_[next] == r) {
      counts_[r] = count_times(counts_[r], node_counts_[next++]);
    } else {
      counts_[r] = 0;
    }
  });
  return {};
}

void ExpandCountOperator::keep_labelled_nodes(size_t hop) {
  const auto& labels = source_labels_[hop];
  // No labels asked keeps every node; labels unknown to the store keep none.
  if (labels && labels->empty()) return;
  size_t kept = nodes_.size();
  if (!labels) kept = 0;
  // Each label narrows the kept prefix in place, and the loop stops once no node is left.
  for (size_t l = 0; labels && l < labels->size() && kept > 0; ++l) {
    has_label_.assign(kept, 0);
    store_->mark_nodes_with_label(std::span(nodes_.data(), kept), (*labels)[l], has_label_,
                                  common::ReadView{epoch_, tx_ ? *tx_ : common::kSystemTx});
    size_t out = 0;
    for (size_t i = 0; i < kept; ++i) {
      if (!has_label_[i]) continue;
      nodes_[out] = nodes_[i];
      node_rows_[out] = node_rows_[i];
      ++out;
    }
    kept = out;
  }
  nodes_.resize(kept);
  node_rows_.resize(kept);
}

void ExpandCountOperator::keep_visible_nodes() {
  visible_ = nodes_;
  // It works on a copy so that nodes_ keeps its pairing with node_rows_ until the walk below.
  store_->retain_visible_nodes(visible_, epoch_, tx_ ? *tx_ : common::kSystemTx);
  // visible_ is the visible part of nodes_, in order.
  size_t kept = 0;
  for (size_t i = 0, v = 0; i < nodes_.size(); ++i) {
    // Two-pointer walk: a node is kept only when it is the next visible one. For example, nodes
    // {a, b, c} with visible {a, c} keep the rows of a and c.
    if (v == visible_.size() || visible_[v] != nodes_[i]) continue;
    ++v;
    nodes_[kept] = nodes_[i];
    node_rows_[kept] = node_rows_[i];
    ++kept;
  }
  nodes_.resize(kept);
  node_rows_.resize(kept);
}

ChunkResult ExpandCountOperator::next_chunk() {
  if (!filters_made_) make_filters();
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
    if (!input) return end_of_stream();
    DataChunk& chunk = *input;
    VELMORA_TRY(count_rows(chunk));

    ValueVector count_column = ValueVector::with_capacity(common::LogicalType(common::LogicalType::Kind::Int64),
                                                          chunk.count);
    // Every count fits an Int64 (count_rows checked).
    count_column.append_int64s(std::span(reinterpret_cast<const int64_t*>(counts_.data()), counts_.size()));
    if (keep_empty_) {
      chunk.columns.push_back(std::move(count_column));
      return input;
    }

    std::vector<uint32_t> kept;
    chunk.for_each_row([&](size_t r) {
      if (counts_[r] != 0) kept.push_back(static_cast<uint32_t>(r));
    });
    // A chunk whose rows all count 0 gives nothing; the loop pulls the next chunk instead of
    // returning an empty one.
    if (kept.empty()) continue;
    if (kept.size() == chunk.row_count()) {
      chunk.columns.push_back(std::move(count_column));
      return input;
    }
    if (chunk.count <= DataChunk::kMaxSelectableRows) {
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

bool ExpandCountOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  tx_ = run.tx;
  epoch_ = run.epoch;
  // When every name resolved, only the epoch and tx of the existing filters change; otherwise the
  // filters are rebuilt at the next pull.
  if (filters_made_ && names_found_) {
    // A name keeps its id for the store's life: only the view changes.
    for (auto& filters : filters_) {
      for (core::AdjacencyFilter& filter : filters) {
        filter.epoch = epoch_;
        filter.tx = tx_ ? *tx_ : common::kSystemTx;
      }
    }
  } else {
    filters_made_ = false;  // made again: a type or label may have come since
  }
  return true;
}

void ExpandCountOperator::reset() {
  child_->reset();
  filters_made_ = false;
}

}  // namespace velmora::execution
