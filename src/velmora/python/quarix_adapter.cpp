/*
 * Defines QuarixAdapter, a Python class that runs graph algorithms over a database handle. Each
 * method first binds and converts its arguments, then checks any method-name choice, then runs the
 * algorithm inside with_graph on the GraphAccess that call provides. It turns the result into
 * Python objects with helpers such as path_tuple, count_dict and float_dict, whose PyRef is
 * released to the caller. Edge weights, capacities and costs come from a.values(name, default):
 * the named edge property, or the constant default when no name is given. Every method goes
 * through shared_method and so runs under a shared borrow of the adapter.
 */
#include "velmora/python/quarix_adapter.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/community.h"
#include "velmora/algorithms/components.h"
#include "velmora/algorithms/flow.h"
#include "velmora/algorithms/mst.h"
#include "velmora/algorithms/shortest_path.h"
#include "velmora/algorithms/structure.h"
#include "velmora/python/algorithms_class_arguments.h"
#include "velmora/python/algorithms_class_results.h"
#include "velmora/python/algorithms_class_run.h"
#include "velmora/python/arguments.h"
#include "velmora/python/object_box.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

namespace alg = velmora::algorithms;
using common::NodeId;

// Shared by max_flow and min_cost_max_flow when the algorithm gives no flow for the given source
// and sink.
constexpr char kInvalidFlowEnds[] = "Invalid source or sink node";

// Raises ValueError; for example "Unknown method: floyd. Use 'kruskal' or 'prim'". If building the
// text fails, that failure's exception stays set instead.
PyObject* unknown_method(const std::string& method, const char* choices) {
  PyRef text = PyRef::steal(text_object("Unknown method: " + method + ". Use " + choices));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

// source and target are required node ids; weight and method are optional. With no weight every
// edge counts 1.0, so the distance is the number of edges on the path. method starts as "dijkstra"
// and is replaced only when the caller passes one.
PyObject* shortest_path(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 4> kParams = {Param{"source"}, Param{"target"}, Param{"weight", false},
                                                   Param{"method", false}};
  BoundArguments<4> in;
  NodeId source, target;
  std::optional<std::string> weight;
  std::string method = "dijkstra";
  if (!bind_arguments("QuarixAdapter.shortest_path", kParams, args, nargs, kwnames, in) ||
      !node_argument(in[0], "source", source) || !node_argument(in[1], "target", target) ||
      !text_argument(in[2], "weight", weight) || !text_argument(in[3], "method", method)) {
    return nullptr;
  }
  // The method name is checked before the graph is touched, so a bad name never runs an algorithm.
  if (method != "dijkstra" && method != "bellman_ford" && method != "astar")
    return unknown_method(method, "'dijkstra', 'bellman_ford', or 'astar'");
  auto path = with_graph(self.db, [&](const GraphAccess& a) -> common::Result<alg::shortest_path::PathResult> {
    const alg::EdgeValues w = a.values(weight, 1.0);
    if (method == "dijkstra") return alg::shortest_path::dijkstra_path(a.graph(), source, target, w);
    // A* is given an empty heuristic argument.
    if (method == "astar") return alg::shortest_path::astar(a.graph(), source, target, {}, w);
    // Bellman-Ford computes distances from source to all nodes. The path to target is then taken
    // from that result, and a negative cycle turns into the library's error result.
    auto r = alg::shortest_path::bellman_ford(a.graph(), source, w);
    if (r.has_negative_cycle) return alg::shortest_path::negative_cycle_error();
    auto nodes = r.path_to(target);
    // An unreachable target gives a default-constructed PathResult.
    if (!nodes) return alg::shortest_path::PathResult{};
    // The distance is read from the computed distances for target and paired with the node list.
    return alg::shortest_path::PathResult{std::make_pair(r.distances.at(target), std::move(*nodes))};
  });
  // Library errors, such as the negative-cycle one, become Python exceptions through
  // raise_library_error; a successful result is converted by path_tuple.
  if (!path.ok()) return raise_library_error(path.error());
  return path_tuple(path.value()).release();
}

// Runs Floyd-Warshall over every node pair. distance_pairs turns the result into a dict keyed by
// (source, target).
PyObject* all_pairs_shortest_paths(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"weight", false}};
  BoundArguments<1> in;
  std::optional<std::string> weight;
  if (!bind_arguments("QuarixAdapter.all_pairs_shortest_paths", kParams, args, nargs, kwnames, in) ||
      !text_argument(in[0], "weight", weight)) {
    return nullptr;
  }
  auto r = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::shortest_path::floyd_warshall(a.graph(), a.values(weight, 1.0));
  });
  if (!r.ok()) return raise_library_error(r.error());
  return distance_pairs(r.value()).release();
}

// With no capacity name every edge has capacity 1.0. A failed run is reported only as an invalid
// source or sink, never as a library error.
PyObject* max_flow(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 3> kParams = {Param{"source"}, Param{"sink"}, Param{"capacity", false}};
  BoundArguments<3> in;
  NodeId source, sink;
  std::optional<std::string> capacity;
  if (!bind_arguments("QuarixAdapter.max_flow", kParams, args, nargs, kwnames, in) ||
      !node_argument(in[0], "source", source) || !node_argument(in[1], "sink", sink) ||
      !text_argument(in[2], "capacity", capacity)) {
    return nullptr;
  }
  auto flow = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::flow::max_flow(a.graph(), source, sink, a.values(capacity, 1.0));
  });
  if (!flow) return raise_value_error(kInvalidFlowEnds);
  return max_flow_dict(*flow).release();
}

// There are two failure levels. A Result error becomes a library exception, and an empty value
// inside a good Result means the ends were invalid. With no cost name every edge costs 0.0.
PyObject* min_cost_max_flow(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 4> kParams = {Param{"source"}, Param{"sink"}, Param{"capacity", false},
                                                   Param{"cost", false}};
  BoundArguments<4> in;
  NodeId source, sink;
  std::optional<std::string> capacity, cost;
  if (!bind_arguments("QuarixAdapter.min_cost_max_flow", kParams, args, nargs, kwnames, in) ||
      !node_argument(in[0], "source", source) || !node_argument(in[1], "sink", sink) ||
      !text_argument(in[2], "capacity", capacity) || !text_argument(in[3], "cost", cost)) {
    return nullptr;
  }
  auto flow = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::flow::min_cost_max_flow(a.graph(), source, sink, a.values(capacity, 1.0), a.values(cost, 0.0));
  });
  if (!flow.ok()) return raise_library_error(flow.error());
  if (!flow.value()) return raise_value_error(kInvalidFlowEnds);
  return min_cost_flow_dict(*flow.value()).release();
}

// The default method is Kruskal; Prim is called with no start node. The tree result goes to
// mst_dict without an error check.
PyObject* minimum_spanning_tree(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 2> kParams = {Param{"weight", false}, Param{"method", false}};
  BoundArguments<2> in;
  std::optional<std::string> weight;
  std::string method = "kruskal";
  if (!bind_arguments("QuarixAdapter.minimum_spanning_tree", kParams, args, nargs, kwnames, in) ||
      !text_argument(in[0], "weight", weight) || !text_argument(in[1], "method", method)) {
    return nullptr;
  }
  if (method != "kruskal" && method != "prim") return unknown_method(method, "'kruskal' or 'prim'");
  auto tree = with_graph(self.db, [&](const GraphAccess& a) {
    const alg::EdgeValues w = a.values(weight, 1.0);
    return method == "kruskal" ? alg::mst::kruskal(a.graph(), w) : alg::mst::prim(a.graph(), w, std::nullopt);
  });
  return mst_dict(tree).release();
}

PyObject* connected_components(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("QuarixAdapter.connected_components", args, nargs, kwnames)) return nullptr;
  // count_dict maps each node id to its component id.
  auto ids = with_graph(self.db, [](const GraphAccess& a) { return alg::components::connected_components(a.graph()); });
  return count_dict(ids).release();
}

PyObject* strongly_connected_components(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  if (!bind_no_arguments("QuarixAdapter.strongly_connected_components", args, nargs, kwnames)) return nullptr;
  auto ids = with_graph(self.db, [](const GraphAccess& a) {
    return alg::components::strongly_connected_components(a.graph());
  });
  return count_dict(ids).release();
}

// An empty result from topological_sort is returned as None; the docstring reads this as a graph
// with a cycle.
PyObject* topological_sort(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("QuarixAdapter.topological_sort", args, nargs, kwnames)) return nullptr;
  auto order = with_graph(self.db, [](const GraphAccess& a) { return alg::components::topological_sort(a.graph()); });
  if (!order) Py_RETURN_NONE;
  return id_list(*order).release();
}

PyObject* pagerank(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 3> kParams = {Param{"damping", false}, Param{"max_iter", false},
                                                   Param{"tol", false}};
  BoundArguments<3> in;
  // These initial values match the defaults in the docstring, and bound arguments overwrite them.
  double damping = 0.85, tol = 1e-6;
  uint64_t max_iter = 100;
  if (!bind_arguments("QuarixAdapter.pagerank", kParams, args, nargs, kwnames, in) ||
      !float_argument(in[0], "damping", damping) || !count_argument(in[1], "max_iter", max_iter) ||
      !float_argument(in[2], "tol", tol)) {
    return nullptr;
  }
  auto scores = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::centrality::pagerank(a.graph(), damping, max_iter, tol);
  });
  return float_dict(scores).release();
}

PyObject* betweenness_centrality(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"normalized", false}};
  BoundArguments<1> in;
  // normalized is True unless the caller passes a flag.
  bool normalized = true;
  if (!bind_arguments("QuarixAdapter.betweenness_centrality", kParams, args, nargs, kwnames, in) ||
      !flag_argument(in[0], "normalized", normalized)) {
    return nullptr;
  }
  auto scores = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::centrality::betweenness_centrality(a.graph(), normalized);
  });
  return float_dict(scores).release();
}

PyObject* louvain(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"resolution", false}};
  BoundArguments<1> in;
  double resolution = 1.0;
  if (!bind_arguments("QuarixAdapter.louvain", kParams, args, nargs, kwnames, in) ||
      !float_argument(in[0], "resolution", resolution)) {
    return nullptr;
  }
  // All three parts of the Louvain result go into one dict: the node-to-community map, the
  // modularity score and the community count.
  auto r = with_graph(self.db, [&](const GraphAccess& a) { return alg::community::louvain(a.graph(), resolution); });
  return dict_of({{"communities", count_dict(r.communities)},
                  {"modularity", float_object(r.modularity)},
                  {"num_communities", count_object(r.num_communities)}})
      .release();
}

PyObject* articulation_points(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("QuarixAdapter.articulation_points", args, nargs, kwnames)) return nullptr;
  auto points = with_graph(self.db, [](const GraphAccess& a) { return alg::structure::articulation_points(a.graph()); });
  return id_list(points).release();
}

PyObject* bridges(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("QuarixAdapter.bridges", args, nargs, kwnames)) return nullptr;
  auto pairs = with_graph(self.db, [](const GraphAccess& a) { return alg::structure::bridges(a.graph()); });
  return id_pairs(pairs).release();
}

// Collects three counts in one with_graph call, so they all come from the same graph access.
struct Stats {
  uint64_t nodes = 0;
  uint64_t edges = 0;
  uint64_t components = 0;
};

PyObject* graph_stats(QuarixAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("QuarixAdapter.graph_stats", args, nargs, kwnames)) return nullptr;
  Stats s = with_graph(self.db, [](const GraphAccess& a) {
    return Stats{a.graph().node_count(), a.graph().edge_count(),
                 alg::components::connected_component_count(a.graph())};
  });
  // Directed density E / (N(N-1)): 4 nodes and 6 edges give 6 / 12 = 0.5. Fewer than 2 nodes gives
  // 0.0, which avoids a zero divisor.
  const double density =
      s.nodes < 2 ? 0.0 : static_cast<double>(s.edges) / static_cast<double>(s.nodes * (s.nodes - 1));
  return dict_of({{"nodes", count_object(s.nodes)},
                  {"edges", count_object(s.edges)},
                  {"density", float_object(density)},
                  {"components", count_object(s.components)}})
      .release();
}

PyObject* quarix_repr(QuarixAdapter& self) {
  // Both counts are read in one graph access. 3 nodes and 2 edges give "QuarixAdapter(nodes=3,
  // edges=2)".
  auto counts = with_graph(self.db, [](const GraphAccess& a) {
    return std::make_pair(a.graph().node_count(), a.graph().edge_count());
  });
  return text_object("QuarixAdapter(nodes=" + std::to_string(counts.first) +
                     ", edges=" + std::to_string(counts.second) + ")");
}

// Wraps a body with shared_method for QuarixAdapter and casts it to PyCFunction, which keeps the
// method table short.
template <auto Body>
constexpr PyCFunction method() {
  return as_method(shared_method<QuarixAdapter, Body>);
}

// Each docstring starts with a signature line followed by "--", which Python uses as the method's
// text signature. The all-null entry ends the table.
PyMethodDef kMethods[] = {
    {"shortest_path", method<shortest_path>(), kMethodFlags,
     "shortest_path($self, source, target, weight=None, method=\"dijkstra\")\n--\n\n"
     "Compute shortest path between two nodes.\n\nArgs:\n    source: Source node ID\n    target: Target node ID\n"
     "    weight: Optional edge property name for weights (default: 1.0)\n"
     "    method: 'dijkstra', 'bellman_ford', or 'astar' (default: 'dijkstra')\n\nReturns:\n"
     "    Tuple of (distance, path) or None if unreachable"},
    {"all_pairs_shortest_paths", method<all_pairs_shortest_paths>(), kMethodFlags,
     "all_pairs_shortest_paths($self, weight=None)\n--\n\nCompute all-pairs shortest paths.\n\nArgs:\n"
     "    weight: Optional edge property name for weights (default: 1.0)\n\nReturns:\n"
     "    Dict mapping (source, target) tuples to distances"},
    {"max_flow", method<max_flow>(), kMethodFlags,
     "max_flow($self, source, sink, capacity=None)\n--\n\nCompute maximum flow in a network.\n\nArgs:\n"
     "    source: Source node ID\n    sink: Sink node ID\n"
     "    capacity: Optional edge property name for capacities (default: 1.0)\n\nReturns:\n"
     "    Dict with 'max_flow' and 'flow_edges' (list of (from, to, flow))"},
    {"min_cost_max_flow", method<min_cost_max_flow>(), kMethodFlags,
     "min_cost_max_flow($self, source, sink, capacity=None, cost=None)\n--\n\nCompute minimum cost maximum "
     "flow.\n\nArgs:\n    source: Source node ID\n    sink: Sink node ID\n"
     "    capacity: Optional edge property name for capacities (default: 1.0)\n"
     "    cost: Optional edge property name for costs (default: 0.0)\n\nReturns:\n"
     "    Dict with 'max_flow', 'total_cost', and 'flow_edges' (list of (from, to, flow, cost))"},
    {"minimum_spanning_tree", method<minimum_spanning_tree>(), kMethodFlags,
     "minimum_spanning_tree($self, weight=None, method=\"kruskal\")\n--\n\nCompute minimum spanning tree.\n\n"
     "Args:\n    weight: Optional edge property name for weights (default: 1.0)\n"
     "    method: 'kruskal' or 'prim' (default: 'kruskal')\n\nReturns:\n"
     "    Dict with 'edges' (list of (from, to, weight)) and 'total_weight'"},
    {"connected_components", method<connected_components>(), kMethodFlags,
     "connected_components($self)\n--\n\nFind connected components.\n\nReturns:\n"
     "    Dict mapping node ID to component ID"},
    {"strongly_connected_components", method<strongly_connected_components>(), kMethodFlags,
     "strongly_connected_components($self)\n--\n\nFind strongly connected components.\n\nReturns:\n"
     "    Dict mapping node ID to component ID"},
    {"topological_sort", method<topological_sort>(), kMethodFlags,
     "topological_sort($self)\n--\n\nTopological sort of the graph.\n\nReturns:\n"
     "    List of node IDs in topological order, or None if the graph has a cycle"},
    {"pagerank", method<pagerank>(), kMethodFlags,
     "pagerank($self, damping=0.85, max_iter=100, tol=1e-6)\n--\n\nCompute PageRank scores.\n\nArgs:\n"
     "    damping: Damping factor (default: 0.85)\n    max_iter: Maximum iterations (default: 100)\n"
     "    tol: Convergence tolerance (default: 1e-6)\n\nReturns:\n    Dict mapping node ID to PageRank score"},
    {"betweenness_centrality", method<betweenness_centrality>(), kMethodFlags,
     "betweenness_centrality($self, normalized=True)\n--\n\nCompute betweenness centrality.\n\nArgs:\n"
     "    normalized: If True, normalize scores (default: True)\n\nReturns:\n"
     "    Dict mapping node ID to betweenness score"},
    {"louvain", method<louvain>(), kMethodFlags,
     "louvain($self, resolution=1.0)\n--\n\nDetect communities using Louvain algorithm.\n\nArgs:\n"
     "    resolution: Resolution parameter (default: 1.0)\n\nReturns:\n"
     "    Dict with 'communities', 'modularity', and 'num_communities'"},
    {"articulation_points", method<articulation_points>(), kMethodFlags,
     "articulation_points($self)\n--\n\nFind articulation points (cut vertices).\n\nReturns:\n"
     "    List of node IDs"},
    {"bridges", method<bridges>(), kMethodFlags,
     "bridges($self)\n--\n\nFind bridges (cut edges).\n\nReturns:\n    List of (u, v) tuples"},
    {"graph_stats", method<graph_stats>(), kMethodFlags,
     "graph_stats($self)\n--\n\nGet graph statistics.\n\nReturns:\n"
     "    Dict with 'nodes', 'edges', 'density', and 'components'"},
    {nullptr, nullptr, 0, nullptr},
};

// Only repr and the method table are set here.
const PyType_Slot kSlots[] = {
    slot(Py_tp_repr, shared_slot<QuarixAdapter, quarix_repr>),
    {Py_tp_methods, kMethods},
};

// The usage example gets the adapter through db.as_quarix().
const ClassSpec kClass{"velmora.QuarixAdapter",
                       "quarix-compatible adapter for Velmora.\n\n"
                       "Provides Operations Research style graph algorithms with a quarix-compatible API.\n\n"
                       "Usage:\n```python\ndb = velmora.VelmoraDB()\n# ... populate graph ...\n\n"
                       "qx = db.as_quarix()\nresult = qx.shortest_path(source, target, weight=\"cost\")\n"
                       "flow = qx.max_flow(source, sink, capacity=\"capacity\")\n"
                       "stats = qx.graph_stats()\n```",
                       false, kSlots};

}  // namespace

PyTypeObject* quarix_adapter_type() { return boxed_class<QuarixAdapter>(kClass); }

// Builds the adapter from the handle and boxes it in a new instance of the class from
// quarix_adapter_type().
PyObject* make_quarix_adapter(const DatabaseHandle& db) {
  return new_instance(quarix_adapter_type(), QuarixAdapter{db});
}

}  // namespace velmora::python
