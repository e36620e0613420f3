#pragma once

// A pattern region of a logical plan: the scans, one-hop expansions, filters
// and inner joins on shared names that match the patterns of a MATCH clause,
// together with the patterns of later clauses that continue them, read into
// nodes, edges and conditions so that the order they are matched in can be
// chosen anew. The rows the region continues (an earlier clause's, through
// WITH or OPTIONAL MATCH) are its input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/query/logical_plan.h"
#include "velmora/query/logical_plan_variables.h"

namespace velmora::query {

struct PatternNode {
  std::string name;
  // Every label the node must carry: those written on its scans, then those
  // its conditions test, each once.
  std::vector<std::string> labels;
  // Labels written on scans of the node; a scan that is not the start of the
  // new order tests them as conditions.
  std::vector<std::string> scan_labels;
  bool bound = false;  // the input's rows hold it
};

// One hop, as written: from `from` to `to` in `direction`.
struct PatternEdge {
  uint32_t from = 0;
  uint32_t to = 0;
  std::optional<std::string> variable;
  ExpandDirection direction = ExpandDirection::Outgoing;
  std::optional<std::string> type;
};

// How much of what reaches it a condition lets through, by its form.
enum class ConditionKind : uint8_t {
  Label,     // 'L' IN labels(v): counted exactly from the store's figures
  Equality,  // a property (or id) of one variable equal to a value
  Range,     // a property of one variable compared with a value
  Same,      // two node variables equal: the same node reached twice
  Other,
};

// One part of a filter condition of the region (split at AND).
struct PatternCondition {
  LogicalExpression* expression = nullptr;  // in the plan, until the region is rebuilt
  NameSet names;
  std::vector<uint32_t> nodes;  // the pattern nodes it reads
  std::vector<uint32_t> edges;  // the pattern edges whose variable it reads
  bool outside = false;         // reads a name neither the pattern nor its input binds
  ConditionKind kind = ConditionKind::Other;
  std::string label;          // of a Label condition
  bool seekable = false;      // an Equality of a property with a literal
  bool id = false;            // an Equality of the id of one variable with a value
};

struct PatternGraph {
  std::vector<PatternNode> nodes;
  std::vector<PatternEdge> edges;
  std::vector<PatternCondition> conditions;  // bottom-up, each filter's parts left to right
  // The rows the pattern continues, and the names they carry.
  LogicalOperator* input = nullptr;
  NameSet input_names;
  // The region as written, when it is one chain of expansions over a scan or
  // over the input: the scanned node (none: the input) and the edges, each
  // walked from its `from`, bottom-up.
  bool chain = true;
  std::optional<uint32_t> written_start;
  std::vector<uint32_t> written_edges;

  std::optional<uint32_t> node(std::string_view name) const;
};

// The kinds of operator a region is made of.
bool is_pattern_operator(const LogicalOperator& op);

// What reading a region finds: its graph when its order can be chosen, and
// in any case the subtrees below it that are not part of it.
struct PatternRegion {
  std::optional<PatternGraph> graph;
  std::vector<LogicalOperator*> below;
};

// Reads the region whose topmost operator is `root` (a pattern operator). No
// graph for a region holding a hop of variable length, a join on anything but
// shared names, more than one input, an input whose names are not known, or
// an edge variable used twice or as a node.
PatternRegion read_pattern(LogicalOperator& root);

}  // namespace velmora::query
