#pragma once

#include <string>

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// The one-line display form of the logical plan's values, as error messages
// and column names embed it:
//   NodeScan(NodeScanOp { variable: "n", label: Some("Person"), input: None })
//   Binary { left: Property { variable: "n", property: "age" }, op: Gt, right: Literal(Int64(30)) }
// Operators print as Variant(PayloadOp { field: value, ... }), Empty bare;
// expression variants as tuples or records under their own name; texts
// quoted with escapes; absent values "None", present ones "Some(...)".
// The walk keeps its own work list: a plan of any depth displays without
// deep recursion.
void append_display(std::string& out, const LogicalOperator& op);
void append_display(std::string& out, const LogicalExpression& e);
void append_display(std::string& out, const Projection& item);
void append_display(std::string& out, const ReturnItem& item);
void append_display(std::string& out, const SortKey& key);
void append_display(std::string& out, const AggregateExpr& aggregate);
void append_display(std::string& out, const JoinCondition& condition);
void append_display(std::string& out, const TripleComponent& component);
void append_display(std::string& out, const PropertyList& properties);

template <class T>
std::string display(const T& value) {
  std::string out;
  append_display(out, value);
  return out;
}

}  // namespace velmora::query
