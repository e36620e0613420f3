/*
 * Defines the Python class velmora.Algorithms, whose methods each follow the same path. The Python
 * arguments are bound against a fixed parameter table and converted to node ids, names, numbers or
 * flags. One algorithm is then run inside with_graph on the graph reached through the object's
 * DatabaseHandle, and the result is converted into Python lists, dicts or tuples. kMethods pairs
 * each wrapper with its docstring, kSlots and kClass describe the type, and algorithms_type and
 * make_algorithms build the type and its instances. Every method returns nullptr as soon as a
 * binding, conversion or library step fails.
 */
#include "velmora/python/algorithms_class.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/community.h"
#include "velmora/algorithms/components.h"
#include "velmora/algorithms/flow.h"
#include "velmora/algorithms/mst.h"
#include "velmora/algorithms/shortest_path.h"
#include "velmora/algorithms/structure.h"
#include "velmora/algorithms/traversal.h"
#include "velmora/python/algorithms_class_arguments.h"
#include "velmora/python/algorithms_class_results.h"
#include "velmora/python/algorithms_class_run.h"
#include "velmora/python/arguments.h"
#include "velmora/python/astar.h"
#include "velmora/python/object_box.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

namespace alg = velmora::algorithms;
using common::NodeId;

// This message is shared by max_flow and min_cost_max_flow. Both raise it when the library returns
// an empty result for the given source and sink.
constexpr char kInvalidFlowEnds[] = "Invalid source or sink node";

// Methods that take one start node and return the library's node list(s).
template <auto Run>
PyObject* from_start(Algorithms& self, const char* function, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  // Run is a lambda given as a template argument. The function-local static table is shared by
  // every method built from this template. The type of the algorithm's result selects the
  // conversion: a flat vector of ids becomes one list, and anything else is passed to id_lists as
  // a list of lists, as bfs_layers returns.
  static constexpr std::array<Param, 1> kParams = {Param{"start"}};
  BoundArguments<1> in;
  NodeId start;
  if (!bind_arguments(function, kParams, args, nargs, kwnames, in) || !node_argument(in[0], "start", start)) return nullptr;
  // The lambda captures `start` by reference and runs while with_graph provides the graph. Its
  // return value becomes `result`.
  auto result = with_graph(self.db, [&](const GraphAccess& a) { return Run(a.graph(), start); });
  if constexpr (std::is_same_v<decltype(result), std::vector<NodeId>>) {
    return id_list(result).release();
  } else {
    return id_lists(result).release();
  }
}

// The three start-node methods differ only in which traversal function their lambda calls and in
// the name used in argument errors.
PyObject* bfs(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_start<[](const alg::GraphSnapshot& g, NodeId s) { return alg::traversal::bfs(g, s); }>(
      self, "Algorithms.bfs", args, nargs, kwnames);
}

PyObject* bfs_layers(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_start<[](const alg::GraphSnapshot& g, NodeId s) { return alg::traversal::bfs_layers(g, s); }>(
      self, "Algorithms.bfs_layers", args, nargs, kwnames);
}

PyObject* dfs(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_start<[](const alg::GraphSnapshot& g, NodeId s) { return alg::traversal::dfs(g, s); }>(
      self, "Algorithms.dfs", args, nargs, kwnames);
}

// Methods without parameters use bind_no_arguments, which rejects any positional or keyword
// argument.
PyObject* dfs_all(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("Algorithms.dfs_all", args, nargs, kwnames)) return nullptr;
  auto order = with_graph(self.db, [](const GraphAccess& a) { return alg::traversal::dfs_all(a.graph()); });
  return id_list(order).release();
}

PyObject* connected_components(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("Algorithms.connected_components", args, nargs, kwnames)) return nullptr;
  auto ids = with_graph(self.db, [](const GraphAccess& a) { return alg::components::connected_components(a.graph()); });
  // count_dict builds a dict that maps each node id to its component id.
  return count_dict(ids).release();
}

PyObject* connected_component_count(Algorithms& self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  if (!bind_no_arguments("Algorithms.connected_component_count", args, nargs, kwnames)) return nullptr;
  uint64_t count =
      with_graph(self.db, [](const GraphAccess& a) { return alg::components::connected_component_count(a.graph()); });
  return count_object(count).release();
}

PyObject* strongly_connected_components(Algorithms& self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  if (!bind_no_arguments("Algorithms.strongly_connected_components", args, nargs, kwnames)) return nullptr;
  auto groups = with_graph(self.db, [](const GraphAccess& a) {
    // The component groups are formed by group_by_id inside the lambda, so the algorithm's result
    // is regrouped before with_graph returns. id_lists then makes one list per group.
    return group_by_id(alg::components::strongly_connected_components(a.graph()));
  });
  return id_lists(groups).release();
}

PyObject* topological_sort(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("Algorithms.topological_sort", args, nargs, kwnames)) return nullptr;
  auto order = with_graph(self.db, [](const GraphAccess& a) { return alg::components::topological_sort(a.graph()); });
  // An empty optional from topological_sort is returned to Python as None. The docstring describes
  // this as the graph having a cycle.
  if (!order) Py_RETURN_NONE;
  return id_list(*order).release();
}

PyObject* is_dag(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("Algorithms.is_dag", args, nargs, kwnames)) return nullptr;
  bool dag = with_graph(self.db, [](const GraphAccess& a) {
    // is_dag runs the full topological sort and keeps only whether it succeeded, so it costs as
    // much as topological_sort.
    return alg::components::topological_sort(a.graph()).has_value();
  });
  return PyBool_FromLong(dag);
}

PyObject* dijkstra(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Entries built with a second argument of false are the ones the docstrings list with a default
  // (here target and weight). Only `source` must be passed.
  static constexpr std::array<Param, 3> kParams = {Param{"source"}, Param{"target", false}, Param{"weight", false}};
  BoundArguments<3> in;
  NodeId source;
  std::optional<NodeId> target;
  std::optional<std::string> weight;
  if (!bind_arguments("Algorithms.dijkstra", kParams, args, nargs, kwnames, in) || !node_argument(in[0], "source", source) ||
      !node_argument(in[1], "target", target) || !text_argument(in[2], "weight", weight)) {
    return nullptr;
  }
  // With a target, the result is one path converted by path_tuple. Without a target, every
  // distance from the source is returned.
  if (target) {
    auto path = with_graph(self.db, [&](const GraphAccess& a) {
      // a.values receives the weight property name, possibly empty, and 1.0 as the default. This
      // matches the docstring's unit weights when no property is named.
      return alg::shortest_path::dijkstra_path(a.graph(), source, *target, a.values(weight, 1.0));
    });
    // A failed library result is turned into a Python exception by raise_library_error before any
    // conversion is tried.
    if (!path.ok()) return raise_library_error(path.error());
    return path_tuple(path.value()).release();
  }
  auto tree = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::shortest_path::dijkstra(a.graph(), source, a.values(weight, 1.0));
  });
  if (!tree.ok()) return raise_library_error(tree.error());
  // Only the distances of the shortest-path tree are returned. Any other fields of the tree are
  // not exposed by this method.
  return float_dict(tree.value().distances).release();
}

PyObject* astar(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 4> kParams = {Param{"source"}, Param{"target"}, Param{"heuristic", false},
                                                   Param{"weight", false}};
  BoundArguments<4> in;
  NodeId source, target;
  std::optional<std::string> weight;
  if (!bind_arguments("Algorithms.astar", kParams, args, nargs, kwnames, in) || !node_argument(in[0], "source", source) ||
      !node_argument(in[1], "target", target) || !heuristic_argument(in[2], "heuristic") ||
      !text_argument(in[3], "weight", weight)) {
    return nullptr;
  }
  // heuristic_argument has already checked in[2] within the binding chain. heuristic_items then
  // fills the Heuristic from that same object and can still fail on its own.
  Heuristic heuristic;
  if (!heuristic_items(in[2], heuristic)) return nullptr;
  auto path = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::shortest_path::astar(a.graph(), source, target, heuristic, a.values(weight, 1.0));
  });
  if (!path.ok()) return raise_library_error(path.error());
  return path_tuple(path.value()).release();
}

PyObject* bellman_ford(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 2> kParams = {Param{"source"}, Param{"weight", false}};
  BoundArguments<2> in;
  NodeId source;
  std::optional<std::string> weight;
  if (!bind_arguments("Algorithms.bellman_ford", kParams, args, nargs, kwnames, in) ||
      !node_argument(in[0], "source", source) || !text_argument(in[1], "weight", weight)) {
    return nullptr;
  }
  auto r = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::shortest_path::bellman_ford(a.graph(), source, a.values(weight, 1.0));
  });
  // bellman_ford's result is used directly, with no ok() check. A negative cycle is reported in
  // the returned dict under has_negative_cycle rather than raised as an exception.
  return dict_of({{"distances", float_dict(r.distances)},
                  {"predecessors", id_dict(r.predecessors)},
                  {"has_negative_cycle", PyRef::steal(PyBool_FromLong(r.has_negative_cycle))}})
      .release();
}

PyObject* floyd_warshall(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"weight", false}};
  BoundArguments<1> in;
  std::optional<std::string> weight;
  if (!bind_arguments("Algorithms.floyd_warshall", kParams, args, nargs, kwnames, in) ||
      !text_argument(in[0], "weight", weight)) {
    return nullptr;
  }
  auto r = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::shortest_path::floyd_warshall(a.graph(), a.values(weight, 1.0));
  });
  if (!r.ok()) return raise_library_error(r.error());
  // distance_pairs builds a dict keyed by (source, target) tuples, as the docstring describes.
  return distance_pairs(r.value()).release();
}

// This builds the per-node dict with in, out and total degree counts, each converted by
// count_object.
PyRef degree_entry(uint64_t in, uint64_t out, uint64_t total) {
  return dict_of({{"in_degree", count_object(in)}, {"out_degree", count_object(out)},
                  {"total_degree", count_object(total)}});
}

PyObject* degree_centrality(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"normalized", false}};
  BoundArguments<1> in;
  // The default of false differs from betweenness_centrality, whose `normalized` defaults to true.
  // Each default matches its docstring.
  bool normalized = false;
  if (!bind_arguments("Algorithms.degree_centrality", kParams, args, nargs, kwnames, in) ||
      !flag_argument(in[0], "normalized", normalized)) {
    return nullptr;
  }
  // With normalization, one float score per node is returned. Without it, each node maps to the
  // three-count dict built below.
  if (normalized) {
    auto scores = with_graph(self.db, [](const GraphAccess& a) {
      return alg::centrality::degree_centrality_normalized(a.graph());
    });
    return float_dict(scores).release();
  }
  auto r = with_graph(self.db, [](const GraphAccess& a) { return alg::centrality::degree_centrality(a.graph()); });
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  // The loop walks total_degree and looks up the in and out maps per node, using 0 when a node has
  // no entry. For example, a node with two outgoing edges and no incoming ones gives in_degree 0,
  // out_degree from its map entry, and its total from total_degree.
  for (auto [id, total] : r.total_degree) {
    const uint64_t* in_degree = r.in_degree.find(id);
    const uint64_t* out_degree = r.out_degree.find(id);
    PyRef key = id_object(id);
    PyRef entry = degree_entry(in_degree ? *in_degree : 0, out_degree ? *out_degree : 0, total);
    // On any failed conversion or insert the method returns nullptr, and the PyRef holders release
    // the partly built dict and the current key and entry.
    if (!key || !entry || PyDict_SetItem(dict.get(), key.get(), entry.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* pagerank(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 3> kParams = {Param{"damping", false}, Param{"max_iterations", false},
                                                   Param{"tolerance", false}};
  BoundArguments<3> in;
  // These defaults match the docstring, at damping 0.85, tolerance 1e-6 and 100 iterations. They
  // stay unchanged when the caller omits the argument.
  double damping = 0.85, tolerance = 1e-6;
  uint64_t max_iterations = 100;
  if (!bind_arguments("Algorithms.pagerank", kParams, args, nargs, kwnames, in) ||
      !float_argument(in[0], "damping", damping) || !count_argument(in[1], "max_iterations", max_iterations) ||
      !float_argument(in[2], "tolerance", tolerance)) {
    return nullptr;
  }
  auto scores = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::centrality::pagerank(a.graph(), damping, max_iterations, tolerance);
  });
  return float_dict(scores).release();
}

PyObject* betweenness_centrality(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"normalized", false}};
  BoundArguments<1> in;
  // The default here is true, unlike degree_centrality's false, so omitting the argument gives
  // normalized scores.
  bool normalized = true;
  if (!bind_arguments("Algorithms.betweenness_centrality", kParams, args, nargs, kwnames, in) ||
      !flag_argument(in[0], "normalized", normalized)) {
    return nullptr;
  }
  auto scores = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::centrality::betweenness_centrality(a.graph(), normalized);
  });
  return float_dict(scores).release();
}

PyObject* closeness_centrality(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"wf_improved", false}};
  BoundArguments<1> in;
  bool wf_improved = false;
  if (!bind_arguments("Algorithms.closeness_centrality", kParams, args, nargs, kwnames, in) ||
      !flag_argument(in[0], "wf_improved", wf_improved)) {
    return nullptr;
  }
  auto scores = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::centrality::closeness_centrality(a.graph(), wf_improved);
  });
  return float_dict(scores).release();
}

PyObject* label_propagation(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"max_iterations", false}};
  BoundArguments<1> in;
  // The count is passed to the library unchanged. The docstring describes 0 as meaning no limit.
  uint64_t max_iterations = 100;
  if (!bind_arguments("Algorithms.label_propagation", kParams, args, nargs, kwnames, in) ||
      !count_argument(in[0], "max_iterations", max_iterations)) {
    return nullptr;
  }
  auto labels = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::community::label_propagation(a.graph(), max_iterations);
  });
  return count_dict(labels).release();
}

PyObject* louvain(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"resolution", false}};
  BoundArguments<1> in;
  double resolution = 1.0;
  if (!bind_arguments("Algorithms.louvain", kParams, args, nargs, kwnames, in) ||
      !float_argument(in[0], "resolution", resolution)) {
    return nullptr;
  }
  // The communities map, the modularity and the community count from one Louvain run become three
  // keys of one dict.
  auto r = with_graph(self.db, [&](const GraphAccess& a) { return alg::community::louvain(a.graph(), resolution); });
  return dict_of({{"communities", count_dict(r.communities)},
                  {"modularity", float_object(r.modularity)},
                  {"num_communities", count_object(r.num_communities)}})
      .release();
}

PyObject* kruskal(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"weight", false}};
  BoundArguments<1> in;
  std::optional<std::string> weight;
  if (!bind_arguments("Algorithms.kruskal", kParams, args, nargs, kwnames, in) || !text_argument(in[0], "weight", weight)) {
    return nullptr;
  }
  auto tree = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::mst::kruskal(a.graph(), a.values(weight, 1.0));
  });
  // kruskal and prim both return through mst_dict, which gives the dict of edges and total weight
  // that their docstrings describe.
  return mst_dict(tree).release();
}

PyObject* prim(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 2> kParams = {Param{"weight", false}, Param{"start", false}};
  BoundArguments<2> in;
  std::optional<std::string> weight;
  // `start` is optional. When it is omitted, the empty optional goes to prim unchanged, and the
  // library picks the starting node.
  std::optional<NodeId> start;
  if (!bind_arguments("Algorithms.prim", kParams, args, nargs, kwnames, in) || !text_argument(in[0], "weight", weight) ||
      !node_argument(in[1], "start", start)) {
    return nullptr;
  }
  auto tree = with_graph(self.db, [&](const GraphAccess& a) {
    return alg::mst::prim(a.graph(), a.values(weight, 1.0), start);
  });
  return mst_dict(tree).release();
}

PyObject* max_flow(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 3> kParams = {Param{"source"}, Param{"sink"}, Param{"capacity", false}};
  BoundArguments<3> in;
  NodeId source, sink;
  std::optional<std::string> capacity;
  if (!bind_arguments("Algorithms.max_flow", kParams, args, nargs, kwnames, in) || !node_argument(in[0], "source", source) ||
      !node_argument(in[1], "sink", sink) || !text_argument(in[2], "capacity", capacity)) {
    return nullptr;
  }
  auto flow = with_graph(self.db, [&](const GraphAccess& a) {
    // Capacities default to 1.0 per edge. An empty result means the library rejected the source or
    // sink, which becomes a ValueError with kInvalidFlowEnds.
    return alg::flow::max_flow(a.graph(), source, sink, a.values(capacity, 1.0));
  });
  if (!flow) return raise_value_error(kInvalidFlowEnds);
  return max_flow_dict(*flow).release();
}

PyObject* min_cost_max_flow(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 4> kParams = {Param{"source"}, Param{"sink"}, Param{"capacity", false},
                                                   Param{"cost", false}};
  BoundArguments<4> in;
  NodeId source, sink;
  std::optional<std::string> capacity, cost;
  if (!bind_arguments("Algorithms.min_cost_max_flow", kParams, args, nargs, kwnames, in) ||
      !node_argument(in[0], "source", source) || !node_argument(in[1], "sink", sink) ||
      !text_argument(in[2], "capacity", capacity) || !text_argument(in[3], "cost", cost)) {
    return nullptr;
  }
  auto flow = with_graph(self.db, [&](const GraphAccess& a) {
    // Costs default to 0.0 and capacities to 1.0. The result is checked in two stages: a library
    // error first, then an empty optional for invalid ends.
    return alg::flow::min_cost_max_flow(a.graph(), source, sink, a.values(capacity, 1.0), a.values(cost, 0.0));
  });
  if (!flow.ok()) return raise_library_error(flow.error());
  if (!flow.value()) return raise_value_error(kInvalidFlowEnds);
  return min_cost_flow_dict(*flow.value()).release();
}

PyObject* articulation_points(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("Algorithms.articulation_points", args, nargs, kwnames)) return nullptr;
  auto points = with_graph(self.db, [](const GraphAccess& a) { return alg::structure::articulation_points(a.graph()); });
  return id_list(points).release();
}

PyObject* bridges(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("Algorithms.bridges", args, nargs, kwnames)) return nullptr;
  auto pairs = with_graph(self.db, [](const GraphAccess& a) { return alg::structure::bridges(a.graph()); });
  // id_pairs converts each bridge into a (source, target) tuple.
  return id_pairs(pairs).release();
}

PyObject* kcore(Algorithms& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"k", false}};
  BoundArguments<1> in;
  // With k, the method returns the node list of that k-core. Without k, it returns the core-number
  // dict with an extra "max_core" string key added, so that dict mixes node-id keys with one
  // string key.
  std::optional<uint64_t> k;
  if (!bind_arguments("Algorithms.kcore", kParams, args, nargs, kwnames, in) || !count_argument(in[0], "k", k)) return nullptr;
  // The full decomposition is computed whether or not k is given. k is applied only afterward,
  // through k_core.
  auto r = with_graph(self.db, [](const GraphAccess& a) { return alg::structure::kcore_decomposition(a.graph()); });
  if (k) return id_list(r.k_core(*k)).release();
  PyRef dict = count_dict(r.core_numbers);
  PyRef max_core = count_object(r.max_core);
  if (!dict || !max_core || PyDict_SetItemString(dict.get(), "max_core", max_core.get()) < 0) return nullptr;
  return dict.release();
}

// The repr is the fixed text "Algorithms()" and shows nothing of the database.
PyObject* algorithms_repr(Algorithms&) { return text_object("Algorithms()"); }

// This adapts an `Algorithms&` body to a CPython method pointer through shared_method and
// as_method, so each table entry can take the body directly.
template <auto Body>
constexpr PyCFunction method() {
  return as_method(shared_method<Algorithms, Body>);
}

// Each entry's docstring begins with "name($self, ...)\n--\n\n", the CPython text-signature form
// that lets inspect report the parameters. The final all-null entry ends the table and must stay
// last.
PyMethodDef kMethods[] = {
    {"bfs", method<bfs>(), kMethodFlags,
     "bfs($self, start)\n--\n\nBreadth-first search from a starting node.\n\nArgs:\n    start: Starting node ID\n\n"
     "Returns:\n    List of node IDs in BFS order"},
    {"bfs_layers", method<bfs_layers>(), kMethodFlags,
     "bfs_layers($self, start)\n--\n\nBFS layers - returns nodes grouped by distance from start.\n\nArgs:\n"
     "    start: Starting node ID\n\nReturns:\n    List of lists, where result[i] contains nodes at distance i"},
    {"dfs", method<dfs>(), kMethodFlags,
     "dfs($self, start)\n--\n\nDepth-first search from a starting node.\n\nArgs:\n    start: Starting node ID\n\n"
     "Returns:\n    List of node IDs in post-order (finished order)"},
    {"dfs_all", method<dfs_all>(), kMethodFlags,
     "dfs_all($self)\n--\n\nDFS visiting all nodes in the graph.\n\nReturns:\n    List of all node IDs in DFS "
     "post-order"},
    {"connected_components", method<connected_components>(), kMethodFlags,
     "connected_components($self)\n--\n\nFind connected components (treating graph as undirected).\n\nReturns:\n"
     "    Dict mapping node ID to component ID"},
    {"connected_component_count", method<connected_component_count>(), kMethodFlags,
     "connected_component_count($self)\n--\n\nCount the number of connected components."},
    {"strongly_connected_components", method<strongly_connected_components>(), kMethodFlags,
     "strongly_connected_components($self)\n--\n\nFind strongly connected components.\n\nReturns:\n"
     "    List of lists, each inner list is a strongly connected component"},
    {"topological_sort", method<topological_sort>(), kMethodFlags,
     "topological_sort($self)\n--\n\nTopological sort of the graph.\n\nReturns:\n"
     "    List of node IDs in topological order, or None if graph has cycle"},
    {"is_dag", method<is_dag>(), kMethodFlags, "is_dag($self)\n--\n\nCheck if the graph is a DAG."},
    {"dijkstra", method<dijkstra>(), kMethodFlags,
     "dijkstra($self, source, target=None, weight=None)\n--\n\nDijkstra's shortest path algorithm.\n\nArgs:\n"
     "    source: Source node ID\n    target: Optional target node ID (returns single path if provided)\n"
     "    weight: Optional edge property name for weights (default: 1.0)\n\nReturns:\n"
     "    If target is None: Dict mapping node ID to distance\n"
     "    If target is provided: Tuple of (distance, path) or None if unreachable"},
    {"astar", method<astar>(), kMethodFlags,
     "astar($self, source, target, heuristic=None, weight=None)\n--\n\nA* shortest path algorithm.\n\nArgs:\n"
     "    source: Source node ID\n    target: Target node ID\n"
     "    heuristic: Optional dict mapping node ID to heuristic value\n"
     "    weight: Optional edge property name for weights\n\nReturns:\n"
     "    Tuple of (distance, path) or None if unreachable"},
    {"bellman_ford", method<bellman_ford>(), kMethodFlags,
     "bellman_ford($self, source, weight=None)\n--\n\nBellman-Ford shortest path algorithm (handles negative "
     "weights).\n\nArgs:\n    source: Source node ID\n    weight: Optional edge property name for weights\n\n"
     "Returns:\n    Dict with 'distances', 'predecessors', and 'has_negative_cycle' keys"},
    {"floyd_warshall", method<floyd_warshall>(), kMethodFlags,
     "floyd_warshall($self, weight=None)\n--\n\nFloyd-Warshall all-pairs shortest paths.\n\nArgs:\n"
     "    weight: Optional edge property name for weights\n\nReturns:\n"
     "    Dict mapping (source, target) tuples to distances"},
    {"degree_centrality", method<degree_centrality>(), kMethodFlags,
     "degree_centrality($self, normalized=False)\n--\n\nCompute degree centrality for all nodes.\n\nArgs:\n"
     "    normalized: If True, normalize by (n-1) (default: False)\n\nReturns:\n"
     "    Dict mapping node ID to centrality score"},
    {"pagerank", method<pagerank>(), kMethodFlags,
     "pagerank($self, damping=0.85, max_iterations=100, tolerance=1e-6)\n--\n\nCompute PageRank scores.\n\nArgs:\n"
     "    damping: Damping factor (default: 0.85)\n    max_iterations: Maximum iterations (default: 100)\n"
     "    tolerance: Convergence tolerance (default: 1e-6)\n\nReturns:\n    Dict mapping node ID to PageRank score"},
    {"betweenness_centrality", method<betweenness_centrality>(), kMethodFlags,
     "betweenness_centrality($self, normalized=True)\n--\n\nCompute betweenness centrality using Brandes' "
     "algorithm.\n\nArgs:\n    normalized: If True, normalize scores (default: True)\n\nReturns:\n"
     "    Dict mapping node ID to betweenness score"},
    {"closeness_centrality", method<closeness_centrality>(), kMethodFlags,
     "closeness_centrality($self, wf_improved=False)\n--\n\nCompute closeness centrality.\n\nArgs:\n"
     "    wf_improved: Use Wasserman-Faust formula (default: False)\n\nReturns:\n"
     "    Dict mapping node ID to closeness score"},
    {"label_propagation", method<label_propagation>(), kMethodFlags,
     "label_propagation($self, max_iterations=100)\n--\n\nDetect communities using Label Propagation.\n\nArgs:\n"
     "    max_iterations: Maximum iterations (default: 100, 0 for unlimited)\n\nReturns:\n"
     "    Dict mapping node ID to community ID"},
    {"louvain", method<louvain>(), kMethodFlags,
     "louvain($self, resolution=1.0)\n--\n\nDetect communities using Louvain algorithm.\n\nArgs:\n"
     "    resolution: Resolution parameter (default: 1.0)\n\nReturns:\n"
     "    Dict with 'communities', 'modularity', and 'num_communities' keys"},
    {"kruskal", method<kruskal>(), kMethodFlags,
     "kruskal($self, weight=None)\n--\n\nCompute MST using Kruskal's algorithm.\n\nArgs:\n"
     "    weight: Edge property name for weights (default: 1.0)\n\nReturns:\n"
     "    Dict with 'edges' (list of (src, dst, weight)) and 'total_weight'"},
    {"prim", method<prim>(), kMethodFlags,
     "prim($self, weight=None, start=None)\n--\n\nCompute MST using Prim's algorithm.\n\nArgs:\n"
     "    weight: Edge property name for weights (default: 1.0)\n    start: Starting node ID (optional)\n\n"
     "Returns:\n    Dict with 'edges' (list of (src, dst, weight)) and 'total_weight'"},
    {"max_flow", method<max_flow>(), kMethodFlags,
     "max_flow($self, source, sink, capacity=None)\n--\n\nCompute maximum flow using Edmonds-Karp.\n\nArgs:\n"
     "    source: Source node ID\n    sink: Sink node ID\n    capacity: Edge property name for capacities "
     "(default: 1.0)\n\nReturns:\n    Dict with 'max_flow' and 'flow_edges' (list of (src, dst, flow))"},
    {"min_cost_max_flow", method<min_cost_max_flow>(), kMethodFlags,
     "min_cost_max_flow($self, source, sink, capacity=None, cost=None)\n--\n\nCompute minimum cost maximum "
     "flow.\n\nArgs:\n    source: Source node ID\n    sink: Sink node ID\n"
     "    capacity: Edge property name for capacities (default: 1.0)\n"
     "    cost: Edge property name for costs (default: 0.0)\n\nReturns:\n"
     "    Dict with 'max_flow', 'total_cost', and 'flow_edges'"},
    {"articulation_points", method<articulation_points>(), kMethodFlags,
     "articulation_points($self)\n--\n\nFind articulation points (cut vertices).\n\nReturns:\n"
     "    List of node IDs that are articulation points"},
    {"bridges", method<bridges>(), kMethodFlags,
     "bridges($self)\n--\n\nFind bridges (cut edges).\n\nReturns:\n"
     "    List of (source, target) tuples representing bridges"},
    {"kcore", method<kcore>(), kMethodFlags,
     "kcore($self, k=None)\n--\n\nCompute k-core decomposition.\n\nArgs:\n"
     "    k: If provided, return only nodes in the k-core\n\nReturns:\n"
     "    If k is None: Dict mapping node ID to core number\n    If k is provided: List of node IDs in the k-core"},
    {nullptr, nullptr, 0, nullptr},
};

// The type has only two slots, repr and the method table, and no extra attributes or constructor
// slot.
const PyType_Slot kSlots[] = {
    slot(Py_tp_repr, shared_slot<Algorithms, algorithms_repr>),
    {Py_tp_methods, kMethods},
};

// The spec gives the type's qualified name, its docstring, a false flag and the slot list to
// boxed_class.
const ClassSpec kClass{"velmora.Algorithms",
                       "Python algorithms interface.\n\nProvides access to all Velmora graph algorithms through a "
                       "unified API.\nAccessible via `db.algorithms` property.",
                       false, kSlots};

}  // namespace

// The class comes from boxed_class, which builds it for the Algorithms payload from kClass.
PyTypeObject* algorithms_type() { return boxed_class<Algorithms>(kClass); }

PyObject* make_algorithms(const DatabaseHandle& db) {
  // The new instance wraps an Algorithms value initialised from `db`. That value is the `self.db`
  // every method above passes to with_graph.
  return new_instance(algorithms_type(), Algorithms{db});
}

}  // namespace velmora::python
