/*
 * Recognises an EXISTS subquery plan made of filters over one single-hop expansion over an
 * input-less scan of its start node, and describes it as an ExistsHopShape. below_filters collects
 * the filters' conjuncts bottom-up on both sides of the expansion. exists_hop_shape then picks
 * which end the outer rows hold as a node and orients the walk from it. Each conjunct becomes a
 * label of either end or a condition on the target and edge. Any other arrangement gives nullopt.
 */
#include "velmora/query/exists_hop.h"

#include <utility>

#include "velmora/query/conjuncts.h"
#include "velmora/query/logical_plan_names.h"
#include "velmora/query/logical_plan_parts.h"
#include "velmora/query/logical_plan_variables.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

// The conjuncts of the filters stacked on `op`, appended bottom-up; the
// operator below them.
const LogicalOperator* below_filters(const LogicalOperator* op, std::vector<const E*>& parts) {
  std::vector<const FilterOp*> filters;
  while (const auto* f = std::get_if<FilterOp>(&op->data)) {
    // A filter without input gives null, which the caller takes as no shape.
    if (!f->input) return nullptr;
    filters.push_back(f);
    op = f->input.get();
  }
  // Reversing puts the lowest filter's conjuncts first.
  for (auto f = filters.rbegin(); f != filters.rend(); ++f) {
    for (const E* part : conjuncts_of((*f)->predicate)) parts.push_back(part);
  }
  return op;
}

}  // namespace

std::optional<ExistsHopShape> exists_hop_shape(const LogicalOperator& plan,
                                               const std::function<bool(const std::string&)>& is_input_node,
                                               const std::function<bool(const std::string&)>& is_input_name,
                                               bool lists_incoming) {
  std::vector<const E*> above;
  const LogicalOperator* op = below_filters(&plan, above);
  const auto* expand = op ? std::get_if<ExpandOp>(&op->data) : nullptr;
  if (!expand || !expand->input || expand->min_hops != 1 || expand->max_hops != 1) return std::nullopt;
  std::vector<const E*> parts;
  const LogicalOperator* bottom = below_filters(expand->input.get(), parts);
  const auto* scan = bottom ? std::get_if<NodeScanOp>(&bottom->data) : nullptr;
  if (!scan || scan->input || scan->variable != expand->from_variable) return std::nullopt;
  // Conjuncts under the expansion precede those above it, keeping bottom-up plan order.
  parts.insert(parts.end(), above.begin(), above.end());

  const std::string& from = expand->from_variable;
  const std::string& to = expand->to_variable;
  if (from == to) return std::nullopt;
  if (expand->edge_variable && (*expand->edge_variable == from || *expand->edge_variable == to ||
                                is_input_name(*expand->edge_variable))) {
    return std::nullopt;
  }
  ExistsHopShape shape;
  shape.edge = expand->edge_variable;
  shape.edge_type = expand->edge_type;
  // Example: (a)-[:R]->(b) with a held by the rows and b not gives source a, target b, outgoing.
  if (is_input_node(from) && !is_input_name(to)) {
    shape.source = from;
    shape.target = to;
    shape.direction = expand->direction;
    if (scan->label) shape.source_labels.push_back(*scan->label);
  } else if (is_input_node(to) && !is_input_name(from)) {
    // Written from the subquery's own node: walked back from the rows' node.
    if (expand->direction != ExpandDirection::Both && !lists_incoming) return std::nullopt;
    shape.source = to;
    shape.target = from;
    // The walk starts at `to`, so the direction flips, and the scan's label belongs to `from`, now
    // the target.
    shape.direction = reversed(expand->direction);
    if (scan->label) shape.target_labels.push_back(*scan->label);
  } else {
    return std::nullopt;
  }

  for (const E* part : parts) {
    if (auto label = pattern_label(*part)) {
      if (label->variable == shape.source) {
        shape.source_labels.push_back(std::move(label->label));
        continue;
      }
      if (label->variable == shape.target) {
        shape.target_labels.push_back(std::move(label->label));
        continue;
      }
    }
    if (holds_subquery(*part)) return std::nullopt;
    NameSet names;
    collect_variables(*part, names);
    // A condition reading the source, such as b.x > a.x, would need each row's values, so it
    // rejects the shape.
    for (const auto& name : names) {
      if (name != shape.target && name != shape.edge) return std::nullopt;
    }
    shape.conditions.push_back(part);
  }
  return shape;
}

}  // namespace velmora::query
