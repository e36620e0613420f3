#pragma once

#include <optional>
#include <string>

#include "velmora/query/graph_figures.h"
#include "velmora/query/logical_plan.h"

namespace velmora::query {

// A rough count of the rows of a plan of scans, one-hop expansions, filters
// and WITH, from the figures alone: a scan lists the nodes of its label, an
// expansion multiplies by the average degree of the type from the nodes of
// the labels its start is known to carry; conditions other than label tests
// are taken to keep every row (the count is high rather than low). None for
// a plan of other operators (joins, aggregations, unions, ...).
struct RowEstimate {
  double rows = 0;
  // The nodes that may stand under `name` in those rows: those of the
  // rarest label it is known to carry, else every node.
  double nodes_of(const std::string& name) const;

  const GraphFigures* figures = nullptr;
  std::vector<std::pair<std::string, std::vector<std::string>>> labels;  // per name met
};

std::optional<RowEstimate> estimate_rows(const LogicalOperator& plan, const GraphFigures& figures);

}  // namespace velmora::query
