#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmora/algorithms/flow.h"
#include "velmora/algorithms/mst.h"
#include "velmora/algorithms/node_map.h"
#include "velmora/algorithms/shortest_path.h"
#include "velmora/python/py_ref.h"

namespace velmora::python {

// Python objects for the algorithm library's results. Each returns a new
// reference, or an empty one with an exception set when the interpreter
// cannot make the object.

PyRef id_object(common::NodeId id);
PyRef float_object(double value);
PyRef count_object(uint64_t value);

// [id, ...] in order.
PyRef id_list(std::span<const common::NodeId> ids);
// [[id, ...], ...] in order.
PyRef id_lists(const std::vector<std::vector<common::NodeId>>& lists);
// [(a, b), ...] in order.
PyRef id_pairs(std::span<const std::pair<common::NodeId, common::NodeId>> pairs);

// {id: value} in the map's order.
PyRef float_dict(const algorithms::NodeMap<double>& map);
PyRef count_dict(const algorithms::NodeMap<uint64_t>& map);
PyRef id_dict(const algorithms::NodeMap<common::NodeId>& map);

// The nodes of each group id, one list per group in order of the ids.
std::vector<std::vector<common::NodeId>> group_by_id(const algorithms::NodeMap<uint64_t>& groups);

// (distance, [id, ...]) or None.
PyRef path_tuple(const algorithms::shortest_path::PathResult& path);

// {(u, v): distance} for every pair of the node list with a finite distance,
// u varying slowest.
PyRef distance_pairs(const algorithms::shortest_path::FloydWarshallResult& result);

// {"edges": [(from, to, weight), ...], "total_weight": w}
PyRef mst_dict(const algorithms::mst::MstResult& tree);
// {"max_flow": f, "flow_edges": [(from, to, flow), ...]}
PyRef max_flow_dict(const algorithms::flow::MaxFlowResult& flow);
// {"max_flow": f, "total_cost": c, "flow_edges": [(from, to, flow, cost), ...]}
PyRef min_cost_flow_dict(const algorithms::flow::MinCostFlowResult& flow);

// A dict filled from (key, value) pairs in order.
PyRef dict_of(std::initializer_list<std::pair<const char*, PyRef>> items);

}  // namespace velmora::python
