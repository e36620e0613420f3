// Planning of node scans whose conditions equate the node's id with a value
// (the node is looked up by that id), or, for a labelled scan, a property of
// the node with a value (the store's equality index finds the candidates),
// instead of a pass over every node of the label.
#include <string>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velmora/execution/operator/scan/index_seek_operator.h"
#include "velmora/execution/operator/scan/node_id_seek_operator.h"
#include "velmora/query/conjuncts.h"
#include "velmora/query/id_condition.h"
#include "velmora/query/planner.h"
#include "velmora/query/planner_expression.h"
#include "velmora/query/recorded_figures.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

// A condition `v.key = value` (either way round) on the scanned node, where
// the value is a literal or an expression of literals (its value is what the
// filter compares with on every row).
struct Seek {
  const std::string* key;
  common::Value value;
  // The parameter slot the value is, or the expression it was folded from.
  uint32_t slot = 0;
  const E* folded = nullptr;
};

// A condition `id(v) = value` (either way round) on the scanned node: the
// value of a literal or of an expression of literals.
std::optional<Seek> id_seek_of(const E& condition, const std::string& variable) {
  auto id = id_equality(condition);
  if (!id || *id->variable != variable) return std::nullopt;
  if (const auto* literal = std::get_if<E::Literal>(&id->value->data)) {
    return Seek{nullptr, literal->value, literal->parameter_slot};
  }
  auto folded = fold_constant(*id->value);
  if (!folded.ok()) return std::nullopt;
  return Seek{nullptr, std::move(*folded), 0, id->value};
}

std::optional<Seek> seek_of(const E& condition, const std::string& variable) {
  const auto* b = std::get_if<E::Binary>(&condition.data);
  if (!b || b->op != BinaryOp::Eq) return std::nullopt;
  for (const auto& [side, other] : {std::pair{b->left.get(), b->right.get()}, std::pair{b->right.get(), b->left.get()}}) {
    const auto* property = std::get_if<E::Property>(&side->data);
    if (!property || property->variable != variable) continue;
    if (const auto* literal = std::get_if<E::Literal>(&other->data)) {
      return Seek{&property->property, literal->value, literal->parameter_slot};
    }
    if (auto folded = fold_constant(*other); folded.ok()) return Seek{&property->property, std::move(*folded), 0, other};
  }
  return std::nullopt;
}

std::optional<Seek> first_seek(const NodeScanOp& scan, std::span<const E* const> conditions) {
  if (!scan.label || scan.input) return std::nullopt;
  for (const E* c : conditions) {
    if (auto seek = seek_of(*c, scan.variable)) return seek;
  }
  return std::nullopt;
}

std::optional<Seek> first_id_seek(const NodeScanOp& scan, std::span<const E* const> conditions) {
  if (scan.input) return std::nullopt;
  for (const E* c : conditions) {
    if (auto seek = id_seek_of(*c, scan.variable)) return seek;
  }
  return std::nullopt;
}

}  // namespace

bool Planner::seek_finds_many(const std::string& label, const std::string& key, const common::Value& value) {
  if (split_threads_ <= 1) return false;
  const StoreFigures store_figures(*store);
  RecordedFigures recorded(store_figures);
  const double nodes = recorded.nodes_with_label(label);
  for (auto& read : std::move(recorded).take()) figures.push_back(std::move(read));
  if (nodes < options.parallel_rows) return false;
  const std::optional<uint32_t> label_id = store->find_label_id(label);
  if (!label_id) return false;
  std::vector<common::NodeId> candidates;
  store->equal_property_candidates(*label_id, key, value, candidates);
  return static_cast<double>(candidates.size()) * static_cast<double>(split_threads_) >= nodes;
}

std::optional<common::Result<PhysicalPlan>> Planner::plan_seek(const FilterOp& op) {
  if (!options.index_seek && !options.id_seek) return std::nullopt;
  // The filters stacked on a scan, innermost first.
  absl::InlinedVector<const FilterOp*, 4> filters{&op};
  while (filters.back()->input) {
    const auto* inner = std::get_if<FilterOp>(&filters.back()->input->data);
    if (!inner) break;
    filters.push_back(inner);
  }
  const auto* scan = filters.back()->input ? std::get_if<NodeScanOp>(&filters.back()->input->data) : nullptr;
  if (!scan) return std::nullopt;
  absl::InlinedVector<const E*, 8> conditions;
  for (auto f = filters.rbegin(); f != filters.rend(); ++f) {
    for (const E* part : conjuncts_of((*f)->predicate)) conditions.push_back(part);
  }
  PhysicalPlan plan;
  if (auto id = options.id_seek ? first_id_seek(*scan, conditions) : std::nullopt) {
    plan.op = std::make_unique<execution::NodeIdSeekOperator>(store, scan->label, std::move(id->value), id->slot,
                                                              viewing_epoch, tx);
    if (id->folded) fix_slots(*id->folded);
  } else if (auto seek = options.index_seek ? first_seek(*scan, conditions) : std::nullopt) {
    if (seek_finds_many(*scan->label, *seek->key, seek->value)) return std::nullopt;
    auto seek_op = std::make_unique<execution::IndexSeekOperator>(store, *scan->label, *seek->key,
                                                                  std::move(seek->value), viewing_epoch, tx);
    if (seek->slot) seek_op->take_value_from(seek->slot);
    if (seek->folded) fix_slots(*seek->folded);
    plan.op = std::move(seek_op);
  } else {
    return std::nullopt;
  }
  plan.columns.push_back(scan->variable);
  // The candidates may not pass the condition sought by: every condition stays.
  const LogicalOperator* scanned = filters.back()->input.get();
  VELMORA_TRY(add_filter(plan, conditions, [scanned] { return scanned->clone(); }));
  return plan;
}

}  // namespace velmora::query
