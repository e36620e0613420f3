#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/common/ids.h"

namespace velmora::core {
class LpgStore;
}
namespace velmora::common {
class Value;
}

namespace velmora::algorithms {

// The only code of the library that reads the store.

// The snapshot of the store at its current epoch: the visible nodes in the
// store's listing order and, per node, its outgoing edges that are visible at
// that epoch and lead to a listed node, in adjacency order. Kept with the
// store and shared by every call until the graph changes (a node or edge is
// created, deleted, discarded or restored, or the store epoch moves), so a
// call after no such change builds nothing. Safe to call from several threads
// while others write.
std::shared_ptr<const GraphSnapshot> snapshot_of(const core::LpgStore& store);

// A fresh snapshot of the store at its current epoch (what snapshot_of keeps),
// built without looking at or filling the kept one.
GraphSnapshot build_snapshot(const core::LpgStore& store);
// The same at a given epoch: a few passes over the store's records and
// adjacency lists, each holding a store lock for one run of ids at a time.
// The caller keeps `epoch` pinned meanwhile (LpgStore::readers).
GraphSnapshot build_snapshot_at(const core::LpgStore& store, common::EpochId epoch);

// The weight rule: an Int64 as its nearest double, a Float64 as stored,
// anything else (or nothing) gives `fallback`.
double numeric_or(const common::Value* value, double fallback);

// The named property of every edge of `g` by slot under the weight rule;
// without a name every edge counts `fallback`. For the store's kept snapshot
// the values are kept with it until an edge property changes.
EdgeValues read_edge_values(const core::LpgStore& store, const GraphSnapshot& g,
                            std::optional<std::string_view> name, double fallback);

// The weight rule for one edge: `fallback` when there is no name, or the edge
// is not visible at the store's epoch, or the value is not a number.
double read_edge_value(const core::LpgStore& store, EdgeId edge, std::optional<std::string_view> name,
                       double fallback);

}  // namespace velmora::algorithms
