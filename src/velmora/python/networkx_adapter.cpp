/*
 * Exposes a Velmora database to Python as a NetworkX-style object whose only state is a database
 * handle and a directed flag. Per-node queries read the live store through NodeView under a brief
 * store access. Whole-graph queries and algorithms run on the snapshot obtained by with_graph.
 * When the flag is off, the algorithms routed through with_view see a symmetrised copy with every
 * edge taken both ways, while edges, connected_components, the counts and repr keep reading the
 * stored directed snapshot. Each method binds its arguments first and returns nullptr as soon as
 * binding or a Python conversion fails.
 */
#include "velmora/python/networkx_adapter.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/components.h"
#include "velmora/algorithms/shortest_path.h"
#include "velmora/python/algorithms_class_arguments.h"
#include "velmora/python/algorithms_class_results.h"
#include "velmora/python/algorithms_class_run.h"
#include "velmora/python/arguments.h"
#include "velmora/python/networkx_adapter_view.h"
#include "velmora/python/networkx_conversion.h"
#include "velmora/python/object_box.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

namespace alg = velmora::algorithms;
using common::NodeId;

// Message of the ValueError raised when a target is given but the search finds no path to it.
constexpr char kNoPath[] = "No path found";

// One node id argument named "node_id".
bool bind_node(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, NodeId& id) {
  // Static, so the one-entry table is built once and shared by every node-argument method;
  // node_argument runs only after binding succeeds.
  static constexpr std::array<Param, 1> kParams = {Param{"node_id"}};
  BoundArguments<1> in;
  return bind_arguments(function, kParams, args, nargs, kwnames, in) && node_argument(in[0], "node_id", id);
}

// Runs `work(graph, weights)` on the graph as the adapter shows it: the stored
// graph when directed, else every edge taken both ways. `weights(name)` gives
// the named edge property of that graph's edges by the weight rule.
template <class F>
auto with_view(const NetworkXAdapter& self, F&& work) {
  return with_graph(self.db, [&](const GraphAccess& a) {
    if (self.directed) {
      // Directed view: edge values are read straight from the stored graph's slots, with 1.0
      // passed as the default value.
      return work(a.graph(), [&](const std::optional<std::string>& name) { return a.values(name, 1.0); });
    }
    // Built afresh on every call, so each undirected algorithm call pays for a copy proportional
    // to the edge count.
    const Symmetrised both = symmetrised(a.graph());
    return work(both.graph, [&](const std::optional<std::string>& name) {
      // A named weight is read over the stored slots and then carried onto the symmetrised entries
      // through `from`; without a name every entry weighs 1.0 and nothing needs carrying.
      return name ? both.values(a.values(name, 1.0)) : alg::EdgeValues(1.0);
    });
  });
}

PyObject* number_of_nodes(NetworkXAdapter& self) {
  // Only one number is needed, so a brief store access suffices; the count comes from the store
  // rather than the snapshot.
  const size_t n = with_store_briefly(self.db, [](const core::LpgStore& store) { return store.node_count(); });
  return count_object(n).release();
}

PyObject* number_of_edges(NetworkXAdapter& self) {
  // Counts the stored snapshot's edges, so in the undirected view an edge is still counted once,
  // not twice as in the symmetrised copy.
  const size_t m = with_graph(self.db, [](const GraphAccess& a) { return a.graph().edge_count(); });
  return count_object(m).release();
}

PyObject* is_directed(NetworkXAdapter& self) { return PyBool_FromLong(self.directed); }

PyObject* nodes(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("NetworkXAdapter.nodes", args, nargs, kwnames)) return nullptr;
  // The shared pointer keeps the snapshot alive after with_graph returns, so the id list is built
  // outside the access.
  auto snapshot = with_graph(self.db, [](const GraphAccess& a) { return a.shared_graph(); });
  return id_list(snapshot->nodes->ids()).release();
}

PyObject* edges(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("NetworkXAdapter.edges", args, nargs, kwnames)) return nullptr;
  auto pairs = with_graph(self.db, [](const GraphAccess& a) {
    const alg::GraphSnapshot& g = a.graph();
    std::vector<std::pair<NodeId, NodeId>> out;
    out.reserve(g.edge_count());
    // Positions run in snapshot order, and each stored edge gives one (source, target) pair
    // whatever the directed flag; g.id turns positions back into node ids.
    for (alg::Pos u = 0; u < g.node_count(); ++u) {
      for (alg::Pos v : g.out(u)) out.emplace_back(g.id(u), g.id(v));
    }
    return out;
  });
  return id_pairs(pairs).release();
}

PyObject* neighbors(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  NodeId id;
  if (!bind_node("NetworkXAdapter.neighbors", args, nargs, kwnames, id)) return nullptr;
  auto ids = with_store_briefly(self.db, [&](const core::LpgStore& store) {
    NodeView node(store, id);
    // Directed lists one successor per edge, so parallel edges repeat a node; undirected merges
    // both directions and lists each neighbour once.
    return self.directed ? node.successors() : undirected_neighbours(node);
  });
  return id_list(ids).release();
}

PyObject* in_degree(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  NodeId id;
  if (!bind_node("NetworkXAdapter.in_degree", args, nargs, kwnames, id)) return nullptr;
  // An unknown or invisible node yields 0 rather than an error, because NodeView walks nothing for
  // it.
  uint64_t d = with_store_briefly(self.db, [&](const core::LpgStore& store) { return NodeView(store, id).in_degree(); });
  return count_object(d).release();
}

PyObject* out_degree(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  NodeId id;
  if (!bind_node("NetworkXAdapter.out_degree", args, nargs, kwnames, id)) return nullptr;
  // Same rule as in_degree: a node that is not visible has out-degree 0.
  uint64_t d = with_store_briefly(self.db, [&](const core::LpgStore& store) { return NodeView(store, id).out_degree(); });
  return count_object(d).release();
}

PyObject* degree(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  NodeId id;
  if (!bind_node("NetworkXAdapter.degree", args, nargs, kwnames, id)) return nullptr;
  // In both views: every edge end at the node, so a self-loop counts twice.
  uint64_t d = with_store_briefly(self.db, [&](const core::LpgStore& store) {
    NodeView node(store, id);
    return node.in_degree() + node.out_degree();
  });
  return count_object(d).release();
}

PyObject* has_edge(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 2> kParams = {Param{"source"}, Param{"target"}};
  BoundArguments<2> in;
  NodeId source, target;
  if (!bind_arguments("NetworkXAdapter.has_edge", kParams, args, nargs, kwnames, in) ||
      !node_argument(in[0], "source", source) || !node_argument(in[1], "target", target)) {
    return nullptr;
  }
  bool found = with_store_briefly(self.db, [&](const core::LpgStore& store) {
    if (NodeView(store, source).has_successor(target)) return true;
    // In the undirected view an edge stored target→source also counts, so has_edge(a, b) and
    // has_edge(b, a) agree.
    return !self.directed && NodeView(store, target).has_successor(source);
  });
  return PyBool_FromLong(found);
}

PyObject* has_node(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  NodeId id;
  if (!bind_node("NetworkXAdapter.has_node", args, nargs, kwnames, id)) return nullptr;
  // Visibility is tested at the store's current epoch, the same test NodeView applies to the other
  // ends of edges.
  bool found = with_store_briefly(self.db, [&](const core::LpgStore& store) { return NodeView(store, id).exists(); });
  return PyBool_FromLong(found);
}

PyObject* to_networkx_method(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("NetworkXAdapter.to_networkx", args, nargs, kwnames)) return nullptr;
  return to_networkx(self);
}

// Registered as a static method, so it binds only `g` and has no adapter; it returns the adapter
// of a newly built database.
PyObject* from_networkx_method(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"g"}};
  BoundArguments<1> in;
  if (!bind_arguments("NetworkXAdapter.from_networkx", kParams, args, nargs, kwnames, in)) return nullptr;
  return from_networkx(in[0]);
}

PyObject* pagerank(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 3> kParams = {Param{"alpha", false}, Param{"max_iter", false},
                                                   Param{"tol", false}};
  BoundArguments<3> in;
  // These initial values are the defaults shown in the method table and are kept when an argument
  // is left out.
  double alpha = 0.85, tol = 1e-6;
  uint64_t max_iter = 100;
  if (!bind_arguments("NetworkXAdapter.pagerank", kParams, args, nargs, kwnames, in) ||
      !float_argument(in[0], "alpha", alpha) || !count_argument(in[1], "max_iter", max_iter) ||
      !float_argument(in[2], "tol", tol)) {
    return nullptr;
  }
  // Weights are ignored; in the undirected view each edge takes part in both directions.
  auto scores = with_view(self, [&](const alg::GraphSnapshot& g, auto&&) {
    return alg::centrality::pagerank(g, alpha, max_iter, tol);
  });
  return float_dict(scores).release();
}

PyObject* betweenness_centrality(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"normalized", false}};
  BoundArguments<1> in;
  bool normalized = true;
  if (!bind_arguments("NetworkXAdapter.betweenness_centrality", kParams, args, nargs, kwnames, in) ||
      !flag_argument(in[0], "normalized", normalized)) {
    return nullptr;
  }
  auto scores = with_view(self, [&](const alg::GraphSnapshot& g, auto&&) {
    return alg::centrality::betweenness_centrality(g, normalized);
  });
  // Directed or normalized scores are returned as the library computes them.
  if (self.directed || normalized) return float_dict(scores).release();
  // Taken both ways, every unordered pair of ends was counted twice.
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (auto [id, score] : scores) {
    PyRef key = id_object(id);
    // Example: on the path a–b–c, the symmetrised graph has b on a→c and on c→a, a raw score of 2,
    // reported as 1.
    PyRef value = float_object(score / 2.0);
    // On failure the PyRef destructors drop the partial dict, and the error from the failed call
    // is left set.
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* closeness_centrality(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"wf_improved", false}};
  BoundArguments<1> in;
  // Off by default, matching the docstring; the flag goes straight to the library.
  bool wf_improved = false;
  if (!bind_arguments("NetworkXAdapter.closeness_centrality", kParams, args, nargs, kwnames, in) ||
      !flag_argument(in[0], "wf_improved", wf_improved)) {
    return nullptr;
  }
  auto scores = with_view(self, [&](const alg::GraphSnapshot& g, auto&&) {
    return alg::centrality::closeness_centrality(g, wf_improved);
  });
  return float_dict(scores).release();
}

PyObject* connected_components(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_no_arguments("NetworkXAdapter.connected_components", args, nargs, kwnames)) return nullptr;
  // Runs on the stored snapshot directly, not through with_view, so the directed flag does not
  // change which graph is searched.
  auto groups = with_graph(self.db, [](const GraphAccess& a) {
    return group_by_id(alg::components::connected_components(a.graph()));
  });
  return id_lists(groups).release();
}

// The arguments of shortest_path and shortest_path_length.
struct PathQuery {
  NodeId source;
  // An absent target asks for paths to every node in the result; an absent weight makes every edge
  // weigh 1.0.
  std::optional<NodeId> target;
  std::optional<std::string> weight;
};

bool bind_path_query(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PathQuery& q) {
  // Only source is required; target and weight may be left out.
  static constexpr std::array<Param, 3> kParams = {Param{"source"}, Param{"target", false}, Param{"weight", false}};
  BoundArguments<3> in;
  return bind_arguments(function, kParams, args, nargs, kwnames, in) && node_argument(in[0], "source", q.source) &&
         node_argument(in[1], "target", q.target) && text_argument(in[2], "weight", q.weight);
}

common::Result<alg::shortest_path::PathResult> path_between(const NetworkXAdapter& self, const PathQuery& q) {
  return with_view(self, [&](const alg::GraphSnapshot& g, auto&& weights) {
    // Dereferences target, so callers reach this only after checking q.target; the optional result
    // is empty when the target is unreachable.
    return alg::shortest_path::dijkstra_path(g, q.source, *q.target, weights(q.weight));
  });
}

common::Result<alg::shortest_path::DijkstraResult> paths_from(const NetworkXAdapter& self, const PathQuery& q) {
  return with_view(self, [&](const alg::GraphSnapshot& g, auto&& weights) {
    // Full Dijkstra from source; callers iterate its distances map and rebuild individual routes
    // with path_to.
    return alg::shortest_path::dijkstra(g, q.source, weights(q.weight));
  });
}

PyObject* shortest_path(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PathQuery q;
  if (!bind_path_query("NetworkXAdapter.shortest_path", args, nargs, kwnames, q)) return nullptr;
  if (q.target) {
    auto path = path_between(self, q);
    // A library error and an unreachable target are reported separately: the first as the
    // library's error, the second as ValueError.
    if (!path.ok()) return raise_library_error(path.error());
    if (!path.value()) return raise_value_error(kNoPath);
    // second holds the node ids from source to target; first is the distance, which
    // shortest_path_length returns instead.
    return id_list(path.value()->second).release();
  }
  auto tree = paths_from(self, q);
  if (!tree.ok()) return raise_library_error(tree.error());
  const alg::shortest_path::DijkstraResult& r = tree.value();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  // Only the keys matter; each node's path is rebuilt from the tree, and a node whose path_to is
  // empty is left out of the dict.
  for (auto [id, distance] : r.distances) {
    (void)distance;
    auto path = r.path_to(q.source, id);
    if (!path) continue;
    PyRef key = id_object(id);
    PyRef value = id_list(*path);
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* shortest_path_length(NetworkXAdapter& self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  PathQuery q;
  if (!bind_path_query("NetworkXAdapter.shortest_path_length", args, nargs, kwnames, q)) return nullptr;
  if (q.target) {
    auto path = path_between(self, q);
    if (!path.ok()) return raise_library_error(path.error());
    if (!path.value()) return raise_value_error(kNoPath);
    // Returned as a float even without weights, so two hops give 2.0.
    return float_object(path.value()->first).release();
  }
  auto tree = paths_from(self, q);
  if (!tree.ok()) return raise_library_error(tree.error());
  // Maps each node in the distance table to its distance from source.
  return float_dict(tree.value().distances).release();
}

PyObject* adapter_repr(NetworkXAdapter& self) {
  auto counts = with_graph(self.db, [](const GraphAccess& a) {
    return std::make_pair(a.graph().node_count(), a.graph().edge_count());
  });
  // Counts come from the stored snapshot, and the flag prints in lower case, e.g.
  // NetworkXAdapter(directed=true, nodes=3, edges=2).
  return text_object(std::string("NetworkXAdapter(directed=") + (self.directed ? "true" : "false") +
                     ", nodes=" + std::to_string(counts.first) + ", edges=" + std::to_string(counts.second) + ")");
}

template <auto Body>
constexpr PyCFunction method() {
  // Adapts a body taking NetworkXAdapter& and vector-call arguments to the PyCFunction the method
  // table needs, through shared_method.
  return as_method(shared_method<NetworkXAdapter, Body>);
}

// Each docstring opens with the name($self, …)\n--\n\n form that CPython reads as the text
// signature; the all-null entry ends the table.
PyMethodDef kMethods[] = {
    {"nodes", method<nodes>(), kMethodFlags, "nodes($self)\n--\n\nGet list of all node IDs."},
    {"edges", method<edges>(), kMethodFlags,
     "edges($self)\n--\n\nGet list of all edges as (source, target) tuples."},
    {"neighbors", method<neighbors>(), kMethodFlags, "neighbors($self, node_id)\n--\n\nGet neighbors of a node."},
    {"in_degree", method<in_degree>(), kMethodFlags, "in_degree($self, node_id)\n--\n\nGet in-degree of a node."},
    {"out_degree", method<out_degree>(), kMethodFlags,
     "out_degree($self, node_id)\n--\n\nGet out-degree of a node."},
    {"degree", method<degree>(), kMethodFlags,
     "degree($self, node_id)\n--\n\nGet degree of a node (in + out for directed, total for undirected)."},
    {"has_edge", method<has_edge>(), kMethodFlags, "has_edge($self, source, target)\n--\n\nCheck if an edge exists."},
    {"has_node", method<has_node>(), kMethodFlags, "has_node($self, node_id)\n--\n\nCheck if a node exists."},
    {"to_networkx", method<to_networkx_method>(), kMethodFlags,
     "to_networkx($self)\n--\n\nConvert to a NetworkX graph object.\n\nRequires networkx to be installed."},
    {"from_networkx", as_method(static_method<from_networkx_method>), kMethodFlags | METH_STATIC,
     "from_networkx(g)\n--\n\nCreate a Velmora database from a NetworkX graph.\n\nArgs:\n"
     "    G: NetworkX graph object\n\nReturns:\n    New PyNetworkXAdapter wrapping the imported graph"},
    {"pagerank", method<pagerank>(), kMethodFlags,
     "pagerank($self, alpha=0.85, max_iter=100, tol=1e-6)\n--\n\nCompute PageRank (NetworkX-compatible)."},
    {"betweenness_centrality", method<betweenness_centrality>(), kMethodFlags,
     "betweenness_centrality($self, normalized=True)\n--\n\nCompute betweenness centrality (NetworkX-compatible)."},
    {"closeness_centrality", method<closeness_centrality>(), kMethodFlags,
     "closeness_centrality($self, wf_improved=False)\n--\n\nCompute closeness centrality (NetworkX-compatible)."},
    {"connected_components", method<connected_components>(), kMethodFlags,
     "connected_components($self)\n--\n\nFind connected components (NetworkX-compatible)."},
    {"shortest_path", method<shortest_path>(), kMethodFlags,
     "shortest_path($self, source, target=None, weight=None)\n--\n\n"
     "Compute shortest path using Dijkstra (NetworkX-compatible)."},
    {"shortest_path_length", method<shortest_path_length>(), kMethodFlags,
     "shortest_path_length($self, source, target=None, weight=None)\n--\n\n"
     "Compute shortest path length (NetworkX-compatible)."},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes each entry a read-only attribute, so number_of_nodes is read as a property,
// not called.
PyGetSetDef kGetters[] = {
    {"number_of_nodes", shared_getter<NetworkXAdapter, number_of_nodes>, nullptr, "Get number of nodes.", nullptr},
    {"number_of_edges", shared_getter<NetworkXAdapter, number_of_edges>, nullptr, "Get number of edges.", nullptr},
    {"is_directed", shared_getter<NetworkXAdapter, is_directed>, nullptr, "Check if graph is directed.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Gives the type its repr and attaches the method and getter tables.
const PyType_Slot kSlots[] = {
    slot(Py_tp_repr, shared_slot<NetworkXAdapter, adapter_repr>),
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetters},
};

const ClassSpec kClass{
    "velmora.NetworkXAdapter",
    "NetworkX-compatible adapter for Velmora.\n\nProvides a view of a Velmora graph that can be used with NetworkX\n"
    "algorithms or converted to a NetworkX graph.\n\nUsage:\n```python\ndb = velmora.VelmoraDB()\n"
    "# ... populate graph ...\n\n# Get NetworkX adapter\nnx_adapter = db.as_networkx()\n\n"
    "# Use with NetworkX (requires networkx installed)\nimport networkx as nx\n"
    "G = nx_adapter.to_networkx()  # Convert to NetworkX graph\npr = nx.pagerank(G)\n\n"
    "# Or use native Velmora algorithms with NetworkX-style API\npr = nx_adapter.pagerank()\n```",
    false, kSlots};

}  // namespace

// Built from kClass by boxed_class; its instances box a NetworkXAdapter value.
PyTypeObject* networkx_adapter_type() { return boxed_class<NetworkXAdapter>(kClass); }

PyObject* make_networkx_adapter(const DatabaseHandle& db, bool directed) {
  // The new instance stores the handle, which keeps the database alive; no method here changes the
  // directed flag afterwards.
  return new_instance(networkx_adapter_type(), NetworkXAdapter{db, directed});
}

}  // namespace velmora::python
