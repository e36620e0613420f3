"""The quarix and NetworkX adapters: class facts, results on fixed graphs,
errors, and the undirected view."""

import inspect
import math

import pytest

import velmora


def make_graph(n, edges, directed=None):
    db = velmora.VelmoraDB()
    ids = [db.create_node(["N"]).id for _ in range(n)]
    for e in edges:
        props = e[2] if len(e) > 2 else None
        if props:
            db.create_edge(ids[e[0]], ids[e[1]], "E", props)
        else:
            db.create_edge(ids[e[0]], ids[e[1]], "E")
    return db


# ---- quarix ---------------------------------------------------------------

QUARIX_SIGNATURES = {
    "shortest_path": "(source, target, weight=None, method='dijkstra')",
    "all_pairs_shortest_paths": "(weight=None)",
    "max_flow": "(source, sink, capacity=None)",
    "min_cost_max_flow": "(source, sink, capacity=None, cost=None)",
    "minimum_spanning_tree": "(weight=None, method='kruskal')",
    "connected_components": "()",
    "strongly_connected_components": "()",
    "topological_sort": "()",
    "pagerank": "(damping=0.85, max_iter=100, tol=1e-06)",
    "betweenness_centrality": "(normalized=True)",
    "louvain": "(resolution=1.0)",
    "articulation_points": "()",
    "bridges": "()",
    "graph_stats": "()",
}


def test_quarix_class_facts():
    qx = velmora.VelmoraDB().as_quarix()
    assert type(qx) is velmora.QuarixAdapter
    doc = velmora.QuarixAdapter.__doc__
    assert doc.startswith("quarix-compatible adapter for Velmora.\n\n"
                          "Provides Operations Research style graph algorithms with a quarix-compatible API.")
    with pytest.raises(TypeError):
        velmora.QuarixAdapter()
    methods = [n for n, v in vars(velmora.QuarixAdapter).items() if callable(v) and not n.startswith("__")]
    assert methods == list(QUARIX_SIGNATURES)
    for name, sig in QUARIX_SIGNATURES.items():
        assert str(inspect.signature(getattr(qx, name))) == sig, name
        assert getattr(qx, name).__doc__.split("\n")[0].endswith(".")
    assert qx.graph_stats.__doc__.startswith("Get graph statistics.")
    assert qx.shortest_path.__doc__.startswith("Compute shortest path between two nodes.")


def test_quarix_empty_graph():
    qx = velmora.VelmoraDB().as_quarix()
    assert repr(qx) == "QuarixAdapter(nodes=0, edges=0)"
    stats = qx.graph_stats()
    assert stats == {"nodes": 0, "edges": 0, "density": 0.0, "components": 0}
    assert list(stats) == ["nodes", "edges", "density", "components"]
    assert qx.all_pairs_shortest_paths() == {}
    assert qx.topological_sort() == []
    assert qx.connected_components() == {} and qx.strongly_connected_components() == {}
    assert qx.pagerank() == {} and qx.betweenness_centrality() == {}
    assert qx.louvain() == {"communities": {}, "modularity": 0.0, "num_communities": 0}
    assert qx.minimum_spanning_tree() == {"edges": [], "total_weight": 0.0}
    assert qx.minimum_spanning_tree(method="prim") == {"edges": [], "total_weight": 0.0}
    assert qx.articulation_points() == [] and qx.bridges() == []
    for method in ("dijkstra", "bellman_ford", "astar"):
        assert qx.shortest_path(0, 0, method=method) is None
    with pytest.raises(ValueError, match="^Invalid source or sink node$"):
        qx.max_flow(0, 1)


def test_quarix_stats_and_repr():
    qx = make_graph(2, [(0, 1)]).as_quarix()
    assert qx.graph_stats() == {"nodes": 2, "edges": 1, "density": 0.5, "components": 1}
    qx = make_graph(2, [(0, 1), (0, 1), (0, 1)]).as_quarix()
    assert qx.graph_stats()["density"] == 1.5
    assert repr(qx) == "QuarixAdapter(nodes=2, edges=3)"
    assert qx.all_pairs_shortest_paths() == {(0, 0): 0.0, (0, 1): 1.0, (1, 1): 0.0}
    single = make_graph(1, []).as_quarix()
    assert single.all_pairs_shortest_paths() == {(0, 0): 0.0}


def test_quarix_shortest_path_methods():
    db = make_graph(4, [(0, 1, {"w": 1}), (1, 2, {"w": 2}), (0, 2, {"w": 5})])
    qx = db.as_quarix()
    for method in ("dijkstra", "bellman_ford", "astar"):
        assert qx.shortest_path(0, 2, "w", method) == (3.0, [0, 1, 2]), method
        assert qx.shortest_path(0, 0, method=method) == (0.0, [0])
        assert qx.shortest_path(0, 3, method=method) is None
        assert qx.shortest_path(9, 0, method=method) is None
        assert qx.shortest_path(0, 9, method=method) is None
    assert qx.shortest_path(0, 2) == (1.0, [0, 2])
    with pytest.raises(ValueError, match=r"^Unknown method: Dijkstra\. Use 'dijkstra', 'bellman_ford', or 'astar'$"):
        qx.shortest_path(0, 2, method="Dijkstra")
    with pytest.raises(ValueError, match=r"^Unknown method: Prim\. Use 'kruskal' or 'prim'$"):
        qx.minimum_spanning_tree(method="Prim")
    with pytest.raises(TypeError, match="^argument 'method': "):
        qx.shortest_path(0, 2, method=None)
    with pytest.raises(TypeError, match="^argument 'source': "):
        qx.shortest_path("0", 2, method="nope")
    with pytest.raises(TypeError, match="^argument 'damping': "):
        qx.pagerank(damping=None)
    with pytest.raises(OverflowError):
        qx.pagerank(max_iter=-1)
    with pytest.raises(TypeError, match="^argument 'normalized': "):
        qx.betweenness_centrality(1)
    assert qx.pagerank(1, 100, 1) == qx.pagerank(1.0, 100, 1.0)


def test_quarix_negative_cycle_and_results():
    # Bellman-Ford reports a negative cycle whatever the target.
    db = make_graph(4, [(0, 1, {"w": 1}), (1, 2, {"w": -3}), (2, 1, {"w": 1})])
    qx = db.as_quarix()
    for method in ("dijkstra", "bellman_ford", "astar"):
        with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
            qx.shortest_path(0, 0 if method == "bellman_ford" else 2, "w", method)
    caps = [(0, 1, {"c": 2, "k": 1}), (1, 2, {"c": 1, "k": 1}), (0, 2, {"c": 1, "k": 5})]
    qx = make_graph(3, caps).as_quarix()
    assert qx.max_flow(0, 2, "c")["max_flow"] == 2.0
    mc = qx.min_cost_max_flow(0, 2, "c", "k")
    assert (mc["max_flow"], mc["total_cost"]) == (2.0, 7.0)
    assert sorted(mc["flow_edges"]) == [(0, 1, 1.0, 1.0), (0, 2, 1.0, 5.0), (1, 2, 1.0, 1.0)]
    assert qx.max_flow(0, 0) == {"max_flow": 0.0, "flow_edges": []}
    with pytest.raises(ValueError, match="^Invalid source or sink node$"):
        qx.min_cost_max_flow(0, 7)
    assert qx.minimum_spanning_tree("k")["total_weight"] == 2.0
    assert qx.minimum_spanning_tree("k", "prim")["total_weight"] == 2.0
    assert qx.connected_components() == {0: 0, 1: 0, 2: 0}
    assert sorted(qx.strongly_connected_components().values()) == [0, 1, 2]
    lv = qx.louvain()
    assert list(lv) == ["communities", "modularity", "num_communities"]


# ---- NetworkX adapter ------------------------------------------------------

NX_SIGNATURES = {
    "nodes": "()",
    "edges": "()",
    "neighbors": "(node_id)",
    "in_degree": "(node_id)",
    "out_degree": "(node_id)",
    "degree": "(node_id)",
    "has_edge": "(source, target)",
    "has_node": "(node_id)",
    "to_networkx": "()",
    "from_networkx": "(g)",
    "pagerank": "(alpha=0.85, max_iter=100, tol=1e-06)",
    "betweenness_centrality": "(normalized=True)",
    "closeness_centrality": "(wf_improved=False)",
    "connected_components": "()",
    "shortest_path": "(source, target=None, weight=None)",
    "shortest_path_length": "(source, target=None, weight=None)",
}


def test_networkx_adapter_class_facts():
    ad = velmora.VelmoraDB().as_networkx()
    assert type(ad) is velmora.NetworkXAdapter
    assert velmora.NetworkXAdapter.__doc__.startswith("NetworkX-compatible adapter for Velmora.\n\n")
    assert "pr = nx_adapter.pagerank()\n```" in velmora.NetworkXAdapter.__doc__
    with pytest.raises(TypeError):
        velmora.NetworkXAdapter()
    for name, sig in NX_SIGNATURES.items():
        assert str(inspect.signature(getattr(ad, name))) == sig, name
    assert ad.degree.__doc__ == "Get degree of a node (in + out for directed, total for undirected)."
    assert ad.to_networkx.__doc__ == "Convert to a NetworkX graph object.\n\nRequires networkx to be installed."
    assert velmora.NetworkXAdapter.from_networkx.__doc__ == (
        "Create a Velmora database from a NetworkX graph.\n\nArgs:\n    G: NetworkX graph object\n\n"
        "Returns:\n    New PyNetworkXAdapter wrapping the imported graph")
    assert velmora.NetworkXAdapter.number_of_nodes.__doc__ == "Get number of nodes."
    assert velmora.NetworkXAdapter.is_directed.__doc__ == "Check if graph is directed."
    with pytest.raises(TypeError):
        ad.number_of_nodes()
    with pytest.raises(AttributeError):
        ad.is_directed = False


def test_networkx_adapter_empty():
    db = velmora.VelmoraDB()
    ad = db.as_networkx()
    assert (ad.number_of_nodes, ad.number_of_edges, ad.is_directed) == (0, 0, True)
    assert ad.nodes() == [] and ad.edges() == [] and ad.connected_components() == []
    assert ad.pagerank() == {} and ad.betweenness_centrality() == {} and ad.closeness_centrality() == {}
    assert repr(ad) == "NetworkXAdapter(directed=true, nodes=0, edges=0)"
    assert repr(db.as_networkx(directed=False)) == "NetworkXAdapter(directed=false, nodes=0, edges=0)"
    assert db.as_networkx(False).is_directed is False
    assert ad.neighbors(0) == [] and ad.in_degree(0) == 0 and ad.degree(0) == 0
    assert ad.has_node(0) is False and ad.has_edge(0, 1) is False
    assert ad.shortest_path(0) == {} and ad.shortest_path_length(0) == {}
    with pytest.raises(ValueError, match="^No path found$"):
        ad.shortest_path(0, 0)


def test_networkx_adapter_directed_queries():
    # a->b twice, a->a, b->c; d alone.
    db = make_graph(4, [(0, 1), (0, 1), (0, 0), (1, 2)])
    ad = db.as_networkx()
    assert ad.number_of_nodes == 4 and ad.number_of_edges == 4
    assert sorted(ad.edges()) == [(0, 0), (0, 1), (0, 1), (1, 2)]
    assert ad.neighbors(0) == [1, 1, 0]
    assert ad.neighbors(1) == [2] and ad.neighbors(2) == []
    assert (ad.in_degree(0), ad.out_degree(0), ad.degree(0)) == (1, 3, 4)
    assert (ad.in_degree(1), ad.out_degree(1), ad.degree(1)) == (2, 1, 3)
    assert ad.has_edge(0, 1) and not ad.has_edge(1, 0) and ad.has_edge(0, 0)
    assert ad.has_node(3) and not ad.has_node(4)
    assert ad.shortest_path(0, 2) == [0, 1, 2]
    assert ad.shortest_path(0, 0) == [0] and ad.shortest_path_length(0, 0) == 0.0
    assert ad.shortest_path(2) == {2: [2]} and ad.shortest_path_length(2) == {2: 0.0}
    assert ad.shortest_path(0) == {0: [0], 1: [0, 1], 2: [0, 1, 2]}
    assert ad.shortest_path_length(0) == {0: 0.0, 1: 1.0, 2: 2.0}
    for call in (lambda: ad.shortest_path(2, 0), lambda: ad.shortest_path_length(2, 0),
                 lambda: ad.shortest_path(9, 0), lambda: ad.shortest_path(0, 9)):
        with pytest.raises(ValueError, match="^No path found$"):
            call()
    assert sorted(sorted(c) for c in ad.connected_components()) == [[0, 1, 2], [3]]
    assert repr(ad) == "NetworkXAdapter(directed=true, nodes=4, edges=4)"
    # A node created after the adapter shows up.
    db.create_node(["N"])
    assert ad.number_of_nodes == 5 and 4 in ad.nodes()


def test_networkx_adapter_undirected_view():
    # a->b only.
    db = make_graph(2, [(0, 1)])
    ad = db.as_networkx(directed=False)
    assert ad.degree(0) == 1 and ad.degree(1) == 1
    assert ad.has_edge(1, 0) and ad.has_edge(0, 1)
    assert ad.neighbors(1) == [0] and ad.neighbors(0) == [1]
    assert ad.edges() == [(0, 1)]
    assert ad.shortest_path(1, 0) == [1, 0] and ad.shortest_path_length(1, 0) == 1.0
    assert ad.in_degree(1) == 1 and ad.out_degree(1) == 0
    # A self-loop counts twice in the degree; neighbours are listed once.
    db = make_graph(3, [(0, 0), (0, 1), (1, 0), (2, 0)])
    ad = db.as_networkx(directed=False)
    assert ad.degree(0) == 5
    assert ad.neighbors(0) == [0, 1, 2]
    # The algorithms run on the graph taken both ways.
    path = make_graph(3, [(0, 1), (2, 1)]).as_networkx(directed=False)
    assert path.shortest_path(0, 2) == [0, 1, 2]
    assert path.closeness_centrality() == {0: pytest.approx(2 / 3), 1: 1.0, 2: pytest.approx(2 / 3)}
    assert path.betweenness_centrality() == {0: 0.0, 1: 1.0, 2: 0.0}
    assert path.betweenness_centrality(False) == {0: 0.0, 1: 1.0, 2: 0.0}
    pr = path.pagerank(tol=1e-12, max_iter=1000)
    assert pr[0] == pytest.approx(pr[2]) and pr[1] > pr[0]
    directed = make_graph(3, [(0, 1), (2, 1)]).as_networkx()
    assert directed.betweenness_centrality() == {0: 0.0, 1: 0.0, 2: 0.0}


def test_networkx_adapter_arguments():
    ad = make_graph(2, [(0, 1, {"w": 2})]).as_networkx()
    with pytest.raises(TypeError, match="^argument 'node_id': "):
        ad.neighbors("a")
    with pytest.raises(OverflowError):
        ad.degree(-1)
    with pytest.raises(TypeError, match="^argument 'alpha': "):
        ad.pagerank(alpha=None)
    with pytest.raises(TypeError, match="^argument 'wf_improved': "):
        ad.closeness_centrality(0)
    with pytest.raises(TypeError, match="^argument 'weight': "):
        ad.shortest_path(0, 1, 3)
    assert ad.shortest_path_length(0, 1, "w") == 2.0
    assert ad.shortest_path_length(0, None, "w") == {0: 0.0, 1: 2.0}
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'target'"):
        ad.has_edge(0)
    with pytest.raises(TypeError, match="^argument 'directed'"):
        velmora.VelmoraDB().as_networkx(directed=1)


def test_negative_cycle_in_networkx_adapter():
    ad = make_graph(3, [(0, 1, {"w": 1}), (1, 2, {"w": -3}), (2, 1, {"w": 1})]).as_networkx()
    with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
        ad.shortest_path(0, 2, "w")
    with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
        ad.shortest_path_length(0, weight="w")
    # Undirected, a negative edge is a negative cycle by itself.
    und = make_graph(2, [(0, 1, {"w": -1})]).as_networkx(False)
    with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
        und.shortest_path(0, 1, "w")


def test_degrees_over_many_nodes():
    # One hub with many sources; in_degree reads the node's own incoming edges.
    db = velmora.VelmoraDB()
    hub = db.create_node(["N"]).id
    leaves = [db.create_node(["N"]).id for _ in range(3000)]
    for leaf in leaves:
        db.create_edge(leaf, hub, "E")
    ad = db.as_networkx()
    assert ad.in_degree(hub) == 3000
    assert sum(ad.in_degree(v) for v in leaves) == 0
    assert sum(ad.degree(v) for v in leaves) == 3000
