#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// An EXISTS subquery plan that asks one thing of a node the rows around it
// hold: whether it has a hop (an edge of a type, or any, in a direction) to
// a node of the subquery's own that carries some labels and passes some
// conditions, which read nothing but that node and the edge. Answered by a
// walk of each row's edges that stops once one passes (ExistsHopOperator),
// never by matching the subquery's rows.
struct ExistsHopShape {
  std::string source;   // the node of the rows
  std::string target;   // the node reached, the subquery's own
  std::optional<std::string> edge;  // the edge's name, when the subquery names it
  ExpandDirection direction = ExpandDirection::Outgoing;  // walked from `source`
  std::optional<std::string> edge_type;
  std::vector<std::string> source_labels;
  std::vector<std::string> target_labels;
  // The other conditions on the node reached and the edge, in plan order.
  std::vector<const LogicalExpression*> conditions;
};

// The shape of `plan` (an EXISTS subquery plan as translated: filters over
// one expansion over a scan) when it is one: the expansion walked from the
// end that `is_input_node` says the rows hold as a node, the other end and
// the edge being the subquery's own (the rows hold neither). Walking an edge
// from its written target needs a store that lists incoming edges
// (`lists_incoming`). A condition holding a subquery, or reading a name
// other than the node reached and the edge, makes it no such shape.
std::optional<ExistsHopShape> exists_hop_shape(const LogicalOperator& plan,
                                               const std::function<bool(const std::string&)>& is_input_node,
                                               const std::function<bool(const std::string&)>& is_input_name,
                                               bool lists_incoming);

}  // namespace velmora::query
