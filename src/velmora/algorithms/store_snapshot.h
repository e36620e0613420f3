#pragma once

#include <optional>
#include <string_view>

#include "velmora/algorithms/graph_snapshot.h"

namespace velmora::core {
class LpgStore;
}
namespace velmora::common {
class Value;
}

namespace velmora::algorithms {

// The only code of the library that reads the store.

// One snapshot of the store at its current epoch: the visible nodes in the
// store's listing order and, per node, its outgoing edges that are visible at
// that epoch and lead to a listed node, in adjacency order.
GraphSnapshot build_snapshot(const core::LpgStore& store);

// The weight rule: an Int64 as its nearest double, a Float64 as stored,
// anything else (or nothing) gives `fallback`.
double numeric_or(const common::Value* value, double fallback);

// The named property of every edge of `g` by slot under the weight rule;
// without a name every edge counts `fallback`.
EdgeValues read_edge_values(const core::LpgStore& store, const GraphSnapshot& g,
                            std::optional<std::string_view> name, double fallback);

// The weight rule for one edge: `fallback` when there is no name, or the edge
// is not visible at the store's epoch, or the value is not a number.
double read_edge_value(const core::LpgStore& store, EdgeId edge, std::optional<std::string_view> name,
                       double fallback);

}  // namespace velmora::algorithms
