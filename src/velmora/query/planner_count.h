#pragma once

// Counting rows without making them: aggregations that only count the rows of
// a pattern whose outer nodes serve only to connect.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/query/logical_plan.h"

namespace velmora::query {

// A hop whose rows are counted instead of made: from the node `from` of each
// row, the number of its edges of `edge_type` (any when absent) walked in
// `direction` whose other end carries every label of `target_labels`.
struct CountedHop {
  std::string from;
  ExpandDirection direction = ExpandDirection::Outgoing;
  std::optional<std::string> edge_type;
  std::vector<std::string> target_labels;
  bool anonymous_edge = false;  // written without an edge variable
  // With no `edge_type`: when not empty, only edges of one of these types
  // (a choice written -[:R|S]->), each counted once.
  std::vector<std::string> edge_types;
  // Labels `from` must carry for the hop to count at all (else it counts 0):
  // those an optional side asks of the node it is keyed on.
  std::vector<std::string> source_labels;
};

// A SUM taken along the counted hop (see CountPlan::summed): per edge of the
// hop, its `property`, or `*factor * property` (`property * *factor` when not
// `factor_left`), the factor reading only names of the rows.
struct SummedValue {
  std::string property;
  // Points into the aggregation's own plan (null: the property alone).
  const LogicalExpression* factor = nullptr;
  bool factor_left = true;
};

// An aggregation of counts over the rows of `rows`, each row standing for as
// many rows of the whole pattern as the product of the counts of `hops` from
// it (a row where one of them is 0 stands for none).
//
// Every aggregate is count() or count(v) of a variable the pattern binds, so
// that each row of the pattern counts once, and nothing reads the node a
// counted hop reaches or its edge but label tests of that node. Rows are what
// the pattern makes: a self-loop walked both ways, parallel edges and a node
// reached by two paths count as often as rows would, and two hops may walk the
// same edge, as two expansions would.
struct CountPlan {
  LogicalOperator rows;
  std::vector<CountedHop> hops;
  // One hop, the optional side of a left join keyed on the node it is
  // counted from: a row without edges stays, with the count 0.
  bool optional = false;
  // Each row is a group of its own: the rows are a scan of a node that the
  // aggregation groups by (under filters and WITH passing it on).
  bool one_row_per_group = false;
  // Per aggregate: true when it reads its argument from the rows, each row
  // taken as many times as it stands for (a sum, an average, a count of a
  // value that may be null, ...); false for a count the counts add up to.
  std::vector<bool> weighted;
  // Per aggregate, when not empty: the SUM (of the hop's edge property, or a
  // WITH item that multiplies it by values of the rows) that the hop adds up
  // per row as it walks, instead of the rows holding the edge. `hops` then
  // holds that one hop, and the rows stand for their counts only for the
  // other aggregates.
  std::vector<std::optional<SummedValue>> summed;
};

// The number of nodes carrying every label of `labels` (every node when it is
// empty), as far as the planner knows it.
using NodeEstimate = std::function<double(const std::vector<std::string>& labels)>;

// The count plan of `op`, or none when the aggregation needs the rows. Where
// a pattern is one hop whose both ends only connect, the end with fewer
// estimated nodes stays in the rows. `lists_incoming`: the store walks an
// edge from its target too; without that a hop is counted only from the end
// it is written from. `place`: conditions of the rows are placed part by
// part (as place_conjuncts does). `weighted`: aggregates other than counts
// (sums, averages, minima, ...) may take their rows counted too, reading
// their arguments from the rows, which then keep every name they read.
// `summed` (with `weighted`): a SUM of a property of a hop's edge (or of a
// WITH item multiplying it) may be summed along that hop, counted like the
// others (see CountPlan::summed).
std::optional<CountPlan> count_plan(const AggregateOp& op, const NodeEstimate& estimate, bool lists_incoming,
                                    bool place, bool weighted = false, bool summed = false);

// Whether `op` counts a one-hop OPTIONAL MATCH per row of the rows before it
// (the count plan of such an aggregation, see CountPlan::optional).
bool counts_optional_hop(const AggregateOp& op, bool lists_incoming);

}  // namespace velmora::query
