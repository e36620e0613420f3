/*
 * Answers, for each input row, whether its source node has a matching hop, and appends that answer
 * to the chunk as a Bool column. prepare() runs lazily at the first pull after construction,
 * reset() or rearm(), and turns the hop's names into a store filter, source label ids and an
 * evaluator. answer() collects a chunk's non-null source nodes and drops those lacking the source
 * labels. Without a condition it counts their filtered edges; with one, it lists them and
 * test_condition() tries them in growing rounds. found_ holds the per-physical-row answer that
 * next_chunk() turns into the column.
 */
#include "velmora/execution/operator/expand/exists_hop_operator.h"

#include <algorithm>
#include <utility>

namespace velmora::execution {

ExistsHopOperator::ExistsHopOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, ExistsHop hop,
                                     std::optional<common::TxId> tx, common::EpochId epoch)
    : child_(std::move(child)), store_(std::move(store)), hop_(std::move(hop)), tx_(tx), epoch_(epoch) {
  types_ = child_->output_types();
  types_.emplace_back(common::LogicalType::Kind::Bool);
}

void ExistsHopOperator::prepare() {
  prepared_ = true;
  possible_ = true;
  filter_ = core::AdjacencyFilter{};
  filter_.epoch = epoch_;
  filter_.tx = tx_ ? *tx_ : common::kSystemTx;
  if (hop_.edge_type) {
    filter_.type_id = store_->find_edge_type_id(*hop_.edge_type);
    // An edge type the store has no id for means no edge can pass, so answer() leaves every row
    // false without touching adjacency.
    possible_ = filter_.type_id.has_value();
  }
  for (const auto& label : hop_.target_labels) {
    auto id = store_->find_label_id(label);
    if (!id) possible_ = false;
    else filter_.other_labels.push_back(*id);
  }
  source_label_ids_.emplace();
  for (const auto& label : hop_.source_labels) {
    auto id = store_->find_label_id(label);
    if (!id) {
      // An unknown source label leaves source_label_ids_ empty, which keep_labelled_sources()
      // reads as no source qualifying.
      source_label_ids_.reset();
      break;
    }
    source_label_ids_->push_back(*id);
  }
  evaluator_.reset();
  if (hop_.condition) {
    VariableColumns columns;
    // The condition is evaluated over the two-column chunk that test_condition() builds: the edge
    // at column 0 and the reached node at column 1. An unnamed edge is simply not bound.
    if (!hop_.edge_name.empty()) columns.add(hop_.edge_name, 0);
    columns.add(hop_.target_name, 1);
    evaluator_.emplace(hop_.condition->clone(), columns, GraphReader(store_, epoch_, tx_));
  }
}

void ExistsHopOperator::keep_labelled_sources() {
  if (!source_label_ids_) {
    nodes_.clear();
    node_rows_.clear();
    return;
  }
  for (uint32_t label : *source_label_ids_) {
    // Each label narrows nodes_ and node_rows_ in place, so the next label is checked only against
    // the nodes that survived.
    has_label_.assign(nodes_.size(), 0);
    store_->mark_nodes_with_label(nodes_, label, has_label_, ReadView{epoch_, tx_ ? *tx_ : common::kSystemTx});
    size_t kept = 0;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (!has_label_[i]) continue;
      nodes_[kept] = nodes_[i];
      node_rows_[kept] = node_rows_[i];
      ++kept;
    }
    nodes_.resize(kept);
    node_rows_.resize(kept);
  }
}

OperatorStatus ExistsHopOperator::answer(const DataChunk& chunk) {
  // found_ is indexed by physical row and cleared first, so rows outside the selection and rows
  // skipped below read false.
  found_.assign(chunk.count, 0);
  const size_t source = hop_.source_column;
  if (source >= chunk.columns.size()) {
    return OperatorError::column_not_found("Column " + std::to_string(source) + " not found");
  }
  const ValueVector& column = chunk.columns[source];
  if (column.kind() != VectorKind::NodeId) return OperatorError::execution("Expected node ID in source column");
  // The column checks come first, so a bad source column fails even when the hop can find nothing.
  if (!possible_) return {};
  const auto ids = column.values<common::NodeId>();
  const bool nulls = column.has_nulls();
  nodes_.clear();
  node_rows_.clear();
  chunk.for_each_row([&](size_t r) {
    if (r >= ids.size() || (nulls && column.is_null(r))) return;  // no node: no hop
    nodes_.push_back(ids[r]);
    node_rows_.push_back(static_cast<uint32_t>(r));
  });
  if (!hop_.source_labels.empty()) keep_labelled_sources();
  if (nodes_.empty()) return {};
  // Without a condition, existence is a nonzero count: counts {0, 3} for nodes from rows 2 and 5
  // set only found_[5].
  if (!evaluator_) {
    counts_.assign(nodes_.size(), 0);
    store_->count_filtered_edges_of(nodes_, hop_.direction, filter_, counts_);
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (counts_[i]) found_[node_rows_[i]] = 1;
    }
    return {};
  }
  runs_.clear();
  others_.clear();
  edges_.clear();
  store_->filtered_edges_into(nodes_, hop_.direction, filter_, core::AdjacentColumns{runs_, others_, edges_});
  test_condition();
  if (auto fault = evaluator_->fault()) return OperatorError::engine(std::move(*fault));
  return {};
}

void ExistsHopOperator::test_condition() {
  // Where each run starts among the listed edges.
  std::vector<uint32_t> starts(runs_.size());
  for (size_t k = 0, at = 0; k < runs_.size(); ++k) {
    starts[k] = static_cast<uint32_t>(at);
    at += runs_[k].count;
  }
  taken_.assign(runs_.size(), 0);
  std::vector<uint8_t> answered(runs_.size(), 0);
  const std::vector<common::LogicalType> types{common::LogicalType(common::LogicalType::Kind::Edge),
                                               common::LogicalType(common::LogicalType::Kind::Node)};
  const ReadView view{epoch_, tx_ ? *tx_ : common::kSystemTx};
  // Round sizes go 1, 2, 4 and so on, capped at 2^20 so the uint32 product cannot overflow. A run
  // of 5 edges that all fail is tested as 1, then 2, then the last 2. The method returns in the
  // first round where every run is answered or exhausted, because the batch is then empty.
  for (uint32_t round_size = 1;; round_size = std::min<uint32_t>(round_size * 2, 1u << 20)) {
    batch_.clear();
    batch_runs_.clear();
    for (size_t k = 0; k < runs_.size(); ++k) {
      if (answered[k] || taken_[k] == runs_[k].count) continue;
      const uint32_t take = std::min(round_size, runs_[k].count - taken_[k]);
      for (uint32_t j = 0; j < take; ++j) {
        batch_.push_back(starts[k] + taken_[k] + j);
        batch_runs_.push_back(static_cast<uint32_t>(k));
      }
      taken_[k] += take;
    }
    if (batch_.empty()) return;
    DataChunk edges = DataChunk::with_capacity(types, batch_.size());
    auto& edge_ids = *edges.columns[0].id_storage_for_append<common::EdgeId>();
    auto& node_ids = *edges.columns[1].id_storage_for_append<common::NodeId>();
    for (uint32_t at : batch_) {
      edge_ids.push_back(edges_[at]);
      node_ids.push_back(others_[at]);
    }
    edges.count = batch_.size();
    // The walk kept only edges and nodes the query sees.
    edges.columns[0].mark_visible_to(view);
    edges.columns[1].mark_visible_to(view);
    rows_.resize(batch_.size());
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i] = static_cast<uint32_t>(i);
    passed_.clear();
    evaluator_->select(edges, rows_, passed_);
    for (uint32_t i : passed_) {
      const uint32_t k = batch_runs_[i];
      // Several edges of one run can pass in the same round; the first one marks the run and the
      // rest are ignored.
      if (answered[k]) continue;
      answered[k] = 1;
      // runs_[k].index points into nodes_, and node_rows_ maps that position back to the chunk's
      // physical row.
      found_[node_rows_[runs_[k].index]] = 1;
    }
  }
}

ChunkResult ExistsHopOperator::next_chunk() {
  if (!prepared_) prepare();
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
  if (!input) return end_of_stream();
  DataChunk& chunk = *input;
  VELMORA_TRY(answer(chunk));
  ValueVector column = ValueVector::with_capacity(common::LogicalType(common::LogicalType::Kind::Bool), chunk.count);
  for (uint8_t f : found_) column.push_bool(f != 0);
  chunk.columns.push_back(std::move(column));
  return input;
}

void ExistsHopOperator::reset() {
  child_->reset();
  prepared_ = false;
}

bool ExistsHopOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  // The condition takes this run's parameter values; prepare() reads it anew.
  if (hop_.condition) {
    // Literals bound to a parameter slot take this run's value in hop_ itself, which prepare()
    // then clones into the new evaluator.
    hop_.condition->for_each_node([&](Expression& e) {
      auto* literal = std::get_if<Expression::Literal>(&e.node);
      if (literal && literal->parameter_slot) literal->value = run.value(literal->parameter_slot);
    });
  }
  epoch_ = run.epoch;
  tx_ = run.tx;
  prepared_ = false;
  return true;
}

}  // namespace velmora::execution
