"""The Algorithms object: class facts, argument handling, results on fixed
graphs, the visible graph, negative cycles, A* and the lifecycle."""

import gc
import inspect
import math

import pytest

import velmora


def make_graph(n, edges, props=None):
    """A database with nodes 0..n-1 (label N) and the edges (u, v) or
    (u, v, properties) in order; returns (db, node ids, edge ids)."""
    db = velmora.VelmoraDB()
    ids = [db.create_node(["N"]).id for _ in range(n)]
    eids = []
    for e in edges:
        u, v = e[0], e[1]
        p = e[2] if len(e) > 2 else props
        eids.append(db.create_edge(ids[u], ids[v], "E", p).id if p else db.create_edge(ids[u], ids[v], "E").id)
    return db, ids, eids


# ---- class facts ----------------------------------------------------------

SIGNATURES = {
    "bfs": "(start)",
    "bfs_layers": "(start)",
    "dfs": "(start)",
    "dfs_all": "()",
    "connected_components": "()",
    "connected_component_count": "()",
    "strongly_connected_components": "()",
    "topological_sort": "()",
    "is_dag": "()",
    "dijkstra": "(source, target=None, weight=None)",
    "astar": "(source, target, heuristic=None, weight=None)",
    "bellman_ford": "(source, weight=None)",
    "floyd_warshall": "(weight=None)",
    "degree_centrality": "(normalized=False)",
    "pagerank": "(damping=0.85, max_iterations=100, tolerance=1e-06)",
    "betweenness_centrality": "(normalized=True)",
    "closeness_centrality": "(wf_improved=False)",
    "label_propagation": "(max_iterations=100)",
    "louvain": "(resolution=1.0)",
    "kruskal": "(weight=None)",
    "prim": "(weight=None, start=None)",
    "max_flow": "(source, sink, capacity=None)",
    "min_cost_max_flow": "(source, sink, capacity=None, cost=None)",
    "articulation_points": "()",
    "bridges": "()",
    "kcore": "(k=None)",
}


def test_class_facts():
    db = velmora.VelmoraDB()
    alg = db.algorithms
    assert type(alg) is velmora.Algorithms
    assert repr(alg) == str(alg) == "Algorithms()"
    assert alg is not db.algorithms
    assert velmora.Algorithms.__doc__ == (
        "Python algorithms interface.\n\nProvides access to all Velmora graph algorithms through a unified API.\n"
        "Accessible via `db.algorithms` property."
    )
    with pytest.raises(TypeError):
        velmora.Algorithms()
    with pytest.raises(TypeError):
        type("Sub", (velmora.Algorithms,), {})
    methods = [n for n, v in vars(velmora.Algorithms).items() if callable(v) and not n.startswith("__")]
    assert methods == list(SIGNATURES)
    for name, sig in SIGNATURES.items():
        assert str(inspect.signature(getattr(alg, name))) == sig, name


def test_docstrings():
    alg = velmora.Algorithms
    assert alg.bfs.__doc__ == (
        "Breadth-first search from a starting node.\n\nArgs:\n    start: Starting node ID\n\n"
        "Returns:\n    List of node IDs in BFS order"
    )
    assert alg.is_dag.__doc__ == "Check if the graph is a DAG."
    assert alg.astar.__doc__ == (
        "A* shortest path algorithm.\n\nArgs:\n    source: Source node ID\n    target: Target node ID\n"
        "    heuristic: Optional dict mapping node ID to heuristic value\n"
        "    weight: Optional edge property name for weights\n\nReturns:\n"
        "    Tuple of (distance, path) or None if unreachable"
    )
    assert alg.kcore.__doc__.endswith("If k is provided: List of node IDs in the k-core")
    assert alg.pagerank.__text_signature__ == "($self, damping=0.85, max_iterations=100, tolerance=1e-6)"


# ---- empty and one-node graphs -------------------------------------------

EMPTY = [
    ("bfs", (0,), []),
    ("bfs_layers", (0,), []),
    ("dfs", (0,), []),
    ("dfs_all", (), []),
    ("connected_components", (), {}),
    ("connected_component_count", (), 0),
    ("strongly_connected_components", (), []),
    ("topological_sort", (), []),
    ("is_dag", (), True),
    ("dijkstra", (0,), {}),
    ("dijkstra", (0, 0), None),
    ("astar", (0, 0), None),
    ("bellman_ford", (0,), {"distances": {}, "predecessors": {}, "has_negative_cycle": False}),
    ("floyd_warshall", (), {}),
    ("degree_centrality", (), {}),
    ("degree_centrality", (True,), {}),
    ("pagerank", (), {}),
    ("betweenness_centrality", (), {}),
    ("closeness_centrality", (), {}),
    ("label_propagation", (), {}),
    ("louvain", (), {"communities": {}, "modularity": 0.0, "num_communities": 0}),
    ("kruskal", (), {"edges": [], "total_weight": 0.0}),
    ("prim", (), {"edges": [], "total_weight": 0.0}),
    ("prim", (None, 0), {"edges": [], "total_weight": 0.0}),
    ("articulation_points", (), []),
    ("bridges", (), []),
    ("kcore", (), {"max_core": 0}),
    ("kcore", (0,), []),
]

ONE_NODE = [
    ("bfs", (0,), [0]),
    ("bfs_layers", (0,), [[0]]),
    ("dfs", (0,), [0]),
    ("dfs_all", (), [0]),
    ("connected_components", (), {0: 0}),
    ("connected_component_count", (), 1),
    ("strongly_connected_components", (), [[0]]),
    ("topological_sort", (), [0]),
    ("is_dag", (), True),
    ("dijkstra", (0,), {0: 0.0}),
    ("dijkstra", (0, 0), (0.0, [0])),
    ("astar", (0, 0), (0.0, [0])),
    ("bellman_ford", (0,), {"distances": {0: 0.0}, "predecessors": {}, "has_negative_cycle": False}),
    ("floyd_warshall", (), {(0, 0): 0.0}),
    ("degree_centrality", (), {0: {"in_degree": 0, "out_degree": 0, "total_degree": 0}}),
    ("degree_centrality", (True,), {0: 0.0}),
    ("pagerank", (), {0: 1.0}),
    ("betweenness_centrality", (), {0: 0.0}),
    ("closeness_centrality", (), {0: 0.0}),
    ("label_propagation", (), {0: 0}),
    ("louvain", (), {"communities": {0: 0}, "modularity": 0.0, "num_communities": 1}),
    ("kruskal", (), {"edges": [], "total_weight": 0.0}),
    ("prim", (None, 0), {"edges": [], "total_weight": 0.0}),
    ("max_flow", (0, 0), {"max_flow": 0.0, "flow_edges": []}),
    ("min_cost_max_flow", (0, 0), {"max_flow": 0.0, "total_cost": 0.0, "flow_edges": []}),
    ("articulation_points", (), []),
    ("bridges", (), []),
    ("kcore", (), {0: 0, "max_core": 0}),
    ("kcore", (1,), []),
]


@pytest.mark.parametrize("name,args,expected", EMPTY, ids=[f"{c[0]}{c[1]}" for c in EMPTY])
def test_empty_graph(name, args, expected):
    result = getattr(velmora.VelmoraDB().algorithms, name)(*args)
    assert result == expected
    if isinstance(expected, dict):
        assert list(result) == list(expected)  # fixed keys in their order


@pytest.mark.parametrize("name,args,expected", ONE_NODE, ids=[f"{c[0]}{c[1]}" for c in ONE_NODE])
def test_one_node(name, args, expected):
    db, _, _ = make_graph(1, [])
    result = getattr(db.algorithms, name)(*args)
    assert result == expected
    if isinstance(expected, dict):
        assert list(result) == list(expected)


def test_flows_with_missing_ends_raise():
    db, _, _ = make_graph(2, [(0, 1)])
    alg = db.algorithms
    for call in (lambda: alg.max_flow(0, 9), lambda: alg.max_flow(9, 1),
                 lambda: alg.min_cost_max_flow(9, 1), lambda: alg.min_cost_max_flow(0, 9)):
        with pytest.raises(ValueError, match="^Invalid source or sink node$"):
            call()


# ---- arguments ------------------------------------------------------------

class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def test_argument_errors():
    db, _, _ = make_graph(2, [(0, 1)])
    alg = db.algorithms
    with pytest.raises(OverflowError) as e:
        alg.bfs(-1)
    assert "argument" not in str(e.value)
    with pytest.raises(OverflowError):
        alg.bfs(2**64)
    with pytest.raises(TypeError, match=r"^argument 'start': 'str' object cannot be interpreted as an integer$"):
        alg.bfs("1")
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'start'"):
        alg.bfs()
    with pytest.raises(TypeError, match="unexpected keyword argument 'begin'"):
        alg.bfs(begin=0)
    with pytest.raises(TypeError, match="multiple values for argument 'start'"):
        alg.bfs(0, start=0)
    with pytest.raises(TypeError, match="takes 0 positional arguments but 1 was given"):
        alg.dfs_all(1)
    with pytest.raises(TypeError, match="^argument 'damping': "):
        alg.pagerank(damping=None)
    with pytest.raises(TypeError, match="^argument 'max_iterations': "):
        alg.pagerank(max_iterations=None)
    with pytest.raises(OverflowError):
        alg.label_propagation(-1)
    assert alg.pagerank(damping=1) == alg.pagerank(damping=1.0)
    with pytest.raises(TypeError, match=r"^argument 'normalized': 'int' object cannot be cast as 'bool'$"):
        alg.degree_centrality(normalized=1)
    with pytest.raises(TypeError, match="^argument 'wf_improved': "):
        alg.closeness_centrality(None)
    with pytest.raises(TypeError, match="^argument 'weight': 'int' object cannot be cast as 'str'$"):
        alg.dijkstra(0, weight=5)
    with pytest.raises(TypeError, match="^argument 'k': "):
        alg.kcore("2")
    # Arguments are converted in order: the first bad one is reported.
    with pytest.raises(TypeError, match="^argument 'source': "):
        alg.max_flow("a", "b", capacity=1)
    # None counts as left out where the default is None.
    assert alg.dijkstra(0, None, None) == alg.dijkstra(0)
    assert alg.prim(None, None) == alg.prim()
    assert alg.kcore(None) == alg.kcore()
    # Ids through __index__.
    assert alg.bfs(Index(0)) == [0, 1]
    assert alg.dijkstra(Index(0), Index(1)) == (1.0, [0, 1])
    assert alg.bfs(True) == [1]


def test_defaults_are_the_signature_ones():
    db, _, _ = make_graph(4, [(0, 1), (1, 2), (2, 0), (2, 3)])
    alg = db.algorithms
    assert alg.pagerank() == alg.pagerank(0.85, 100, 1e-6)
    assert alg.betweenness_centrality() == alg.betweenness_centrality(True)
    assert alg.closeness_centrality() == alg.closeness_centrality(False)
    assert alg.label_propagation() == alg.label_propagation(100)
    assert alg.louvain() == alg.louvain(1.0)
    assert alg.degree_centrality() == alg.degree_centrality(False)


# ---- fixed graphs -----------------------------------------------------------

def test_traversals_textbook():
    # a->b, a->c, b->d, c->d
    db, _, _ = make_graph(4, [(0, 1), (0, 2), (1, 3), (2, 3)])
    alg = db.algorithms
    assert alg.bfs(0) == [0, 1, 2, 3]
    assert alg.bfs_layers(0) == [[0], [1, 2], [3]]
    assert alg.dfs(0) == [3, 1, 2, 0]
    assert alg.dfs(3) == [3]
    assert alg.bfs(7) == [] and alg.dfs(7) == [] and alg.bfs_layers(7) == []
    assert sorted(alg.dfs_all()) == [0, 1, 2, 3]


def test_components_and_order():
    # 0->1->2->0 (a cycle), 2->3, 4 alone
    db, _, _ = make_graph(5, [(0, 1), (1, 2), (2, 0), (2, 3)])
    alg = db.algorithms
    cc = alg.connected_components()
    assert cc[0] == cc[1] == cc[2] == cc[3] != cc[4]
    assert alg.connected_component_count() == 2
    assert sorted(sorted(c) for c in alg.strongly_connected_components()) == [[0, 1, 2], [3], [4]]
    assert alg.topological_sort() is None
    assert alg.is_dag() is False
    dag, _, _ = make_graph(4, [(0, 1), (0, 2), (1, 3), (2, 3)])
    order = dag.algorithms.topological_sort()
    assert sorted(order) == [0, 1, 2, 3]
    assert all(order.index(u) < order.index(v) for u, v in [(0, 1), (0, 2), (1, 3), (2, 3)])
    assert dag.algorithms.is_dag() is True
    loop, _, _ = make_graph(1, [(0, 0)])
    assert loop.algorithms.topological_sort() is None


def test_shortest_paths():
    # 0 -1-> 1 -1-> 2, 0 -5-> 2, 3 unreachable
    db, _, _ = make_graph(4, [(0, 1, {"w": 1}), (1, 2, {"w": 1.0}), (0, 2, {"w": 5})])
    alg = db.algorithms
    assert alg.dijkstra(0, weight="w") == {0: 0.0, 1: 1.0, 2: 2.0}
    assert alg.dijkstra(0, 2, "w") == (2.0, [0, 1, 2])
    assert alg.dijkstra(0, 3, "w") is None
    assert alg.dijkstra(9, 0) is None and alg.dijkstra(0, 9) is None and alg.dijkstra(9) == {}
    assert alg.dijkstra(0, 2) == (1.0, [0, 2])
    r = alg.bellman_ford(0, "w")
    assert list(r) == ["distances", "predecessors", "has_negative_cycle"]
    assert r == {"distances": {0: 0.0, 1: 1.0, 2: 2.0}, "predecessors": {1: 0, 2: 1}, "has_negative_cycle": False}
    assert alg.bellman_ford(9) == {"distances": {}, "predecessors": {}, "has_negative_cycle": False}


def test_floyd_warshall_and_kruskal_on_one_edge():
    db, _, _ = make_graph(2, [(0, 1)])
    alg = db.algorithms
    fw = alg.floyd_warshall()
    assert fw == {(0, 0): 0.0, (0, 1): 1.0, (1, 1): 0.0}
    nodes = db.as_networkx().nodes()
    assert list(fw) == [(u, v) for u in nodes for v in nodes if (u, v) != (1, 0)]
    assert alg.kruskal() == {"edges": [(0, 1, 1.0)], "total_weight": 1.0}


def test_spanning_trees():
    # a->b (1), b->c (2), started at c
    db, _, _ = make_graph(3, [(0, 1, {"w": 1}), (1, 2, {"w": 2})])
    alg = db.algorithms
    assert alg.prim("w", 2) == {"edges": [(2, 1, 2.0), (1, 0, 1.0)], "total_weight": 3.0}
    assert alg.kruskal("w") == {"edges": [(0, 1, 1.0), (1, 2, 2.0)], "total_weight": 3.0}
    assert alg.prim("w", 9) == {"edges": [], "total_weight": 0.0}


def test_centralities():
    # a->b->c
    db, _, _ = make_graph(3, [(0, 1), (1, 2)])
    alg = db.algorithms
    assert alg.closeness_centrality() == {0: pytest.approx(2 / 3), 1: 1.0, 2: 0.0}
    assert alg.closeness_centrality(True) == {0: pytest.approx(2 / 3), 1: 0.5, 2: 0.0}
    assert alg.betweenness_centrality(False) == {0: 0.0, 1: 1.0, 2: 0.0}
    assert alg.betweenness_centrality() == {0: 0.0, 1: 0.5, 2: 0.0}
    assert alg.degree_centrality() == {
        0: {"in_degree": 0, "out_degree": 1, "total_degree": 1},
        1: {"in_degree": 1, "out_degree": 1, "total_degree": 2},
        2: {"in_degree": 1, "out_degree": 0, "total_degree": 1},
    }
    assert list(alg.degree_centrality()[1]) == ["in_degree", "out_degree", "total_degree"]
    pair, _, _ = make_graph(2, [(0, 1), (1, 0)])
    assert pair.algorithms.degree_centrality(True) == {0: 2.0, 1: 2.0}
    pr = alg.pagerank(tolerance=1e-12, max_iterations=1000)
    assert math.isclose(sum(pr.values()), 1.0, abs_tol=1e-9)
    assert pr[2] > pr[1] > pr[0]


def test_communities():
    # Two triangles joined by one edge.
    edges = [(0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 3), (2, 3)]
    db, _, _ = make_graph(6, edges)
    alg = db.algorithms
    lv = alg.louvain()
    assert list(lv) == ["communities", "modularity", "num_communities"]
    c = lv["communities"]
    assert lv["num_communities"] == 2
    assert c[0] == c[1] == c[2] != c[3] == c[4] == c[5]
    assert lv["modularity"] == pytest.approx(5 / 14)
    lp = alg.label_propagation()
    assert set(lp) == set(range(6)) and all(isinstance(v, int) for v in lp.values())


def test_structure_and_kcore():
    # Textbook core numbers: a triangle a->b, b->c, c->a with a tail c->d.
    db, _, _ = make_graph(4, [(0, 1), (1, 2), (2, 0), (2, 3)])
    alg = db.algorithms
    kc = alg.kcore()
    assert kc == {0: 2, 1: 2, 2: 2, 3: 1, "max_core": 2}
    assert list(kc)[-1] == "max_core"
    nodes = db.as_networkx().nodes()
    assert alg.kcore(2) == [v for v in nodes if v != 3]
    assert alg.kcore(0) == nodes and alg.kcore(3) == []
    assert alg.articulation_points() == [2] and alg.bridges() == [(2, 3)]
    path, _, _ = make_graph(3, [(0, 1), (2, 1)])
    assert path.algorithms.articulation_points() == [1]
    assert sorted(tuple(sorted(b)) for b in path.algorithms.bridges()) == [(0, 1), (1, 2)]
    assert all(isinstance(b, tuple) for b in path.algorithms.bridges())
    loop, _, _ = make_graph(1, [(0, 0)])
    assert loop.algorithms.kcore() == {0: 1, "max_core": 1}


def test_flows_textbook():
    # The classic six-node network: max flow 23.
    caps = [(0, 1, 16), (0, 2, 13), (1, 3, 12), (2, 1, 4), (2, 4, 14), (3, 2, 9), (3, 5, 20), (4, 3, 7), (4, 5, 4)]
    db, _, _ = make_graph(6, [(u, v, {"cap": c, "cost": 1}) for u, v, c in caps])
    alg = db.algorithms
    r = alg.max_flow(0, 5, "cap")
    assert list(r) == ["max_flow", "flow_edges"]
    assert r["max_flow"] == 23.0
    net = {}
    for u, v, f in r["flow_edges"]:
        assert f > 0
        net[u] = net.get(u, 0) - f
        net[v] = net.get(v, 0) + f
    assert net[5] == 23.0 and net[0] == -23.0
    assert all(net.get(x, 0) == 0 for x in (1, 2, 3, 4))
    mc = alg.min_cost_max_flow(0, 5, "cap", "cost")
    assert list(mc) == ["max_flow", "total_cost", "flow_edges"]
    assert mc["max_flow"] == 23.0
    assert mc["total_cost"] == sum(f * c for _, _, f, c in mc["flow_edges"])
    assert all(len(e) == 4 for e in mc["flow_edges"])
    assert alg.max_flow(0, 0) == {"max_flow": 0.0, "flow_edges": []}


def test_weight_rule():
    # One edge per kind of value; the path 0->1 holds each in turn.
    cases = [(7, 7.0), (-2.5, -2.5), ("3", 1.0), (True, 1.0), (None, 1.0), (2**40, float(2**40))]
    for value, weight in cases:
        db, _, eids = make_graph(2, [(0, 1)])
        if value is not None:
            db.set_edge_property(eids[0], "w", value)
        assert db.algorithms.dijkstra(0, 1, "w") == (weight, [0, 1]), value
        assert db.algorithms.kruskal("w")["total_weight"] == weight
    db, _, eids = make_graph(2, [(0, 1, {"w": 3})])
    assert db.algorithms.dijkstra(0, 1, "w") == (3.0, [0, 1])
    db.set_edge_property(eids[0], "w", 4)  # read anew by the next call
    assert db.algorithms.dijkstra(0, 1, "w") == (4.0, [0, 1])
    # Costs default to 0.0, capacities to 1.0.
    assert db.algorithms.min_cost_max_flow(0, 1, cost="nothing")["total_cost"] == 0.0
    assert db.algorithms.max_flow(0, 1, "nothing")["max_flow"] == 1.0


def test_odd_weights():
    inf = float("inf")
    db, _, _ = make_graph(3, [(0, 1, {"w": float("nan")}), (1, 2, {"w": 1.0})])
    cost, path = db.algorithms.dijkstra(0, 2, "w")
    assert math.isnan(cost) and path == [0, 1, 2]
    cost, path = db.algorithms.astar(0, 2, weight="w")
    assert math.isnan(cost) and path == [0, 1, 2]
    db, _, _ = make_graph(2, [(0, 1, {"w": inf})])
    assert db.algorithms.dijkstra(0, 1, "w") == (inf, [0, 1])
    assert db.algorithms.floyd_warshall("w") == {(0, 0): 0.0, (1, 1): 0.0}
    # Negative capacities carry nothing.
    db, _, _ = make_graph(2, [(0, 1, {"c": -3})])
    assert db.algorithms.max_flow(0, 1, "c") == {"max_flow": 0.0, "flow_edges": []}


# ---- negative cycles and library errors -------------------------------------

def test_negative_weights_and_cycles():
    # Negative weights without a cycle: the searches still answer.
    db, _, _ = make_graph(3, [(0, 1, {"w": 4}), (0, 2, {"w": 1}), (2, 1, {"w": -2})])
    alg = db.algorithms
    assert alg.dijkstra(0, 1, "w") == (-1.0, [0, 2, 1])
    assert alg.dijkstra(0, weight="w") == {0: 0.0, 1: -1.0, 2: 1.0}
    assert alg.astar(0, 1, weight="w") == (-1.0, [0, 2, 1])
    # A reachable negative cycle.
    db, _, _ = make_graph(3, [(0, 1, {"w": 1}), (1, 2, {"w": -3}), (2, 1, {"w": 1})])
    alg = db.algorithms
    for call in (lambda: alg.dijkstra(0, weight="w"), lambda: alg.dijkstra(0, 2, "w"),
                 lambda: alg.astar(0, 2, weight="w"), lambda: alg.astar(0, 2, {0: 0.0}, "w")):
        with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
            call()
    r = alg.bellman_ford(0, "w")
    assert r["has_negative_cycle"] is True and set(r["distances"]) == {0, 1, 2}
    # Nothing negative reachable from the source: no error.
    db.create_node(["N"])
    assert alg.dijkstra(3, 0, "w") is None and alg.dijkstra(3, weight="w") == {3: 0.0}
    # Min-cost flow around a cycle of negative cost with free capacity.
    db, _, _ = make_graph(4, [(0, 1, {"k": 1}), (1, 2, {"k": -5}), (2, 1, {"k": 1}), (1, 3, {"k": 1})])
    with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
        db.algorithms.min_cost_max_flow(0, 3, cost="k")


def test_floyd_warshall_limit_is_a_value_error():
    db = velmora.VelmoraDB()
    for _ in range(16385):
        db.create_node(["N"])
    with pytest.raises(ValueError, match="Floyd-Warshall .*16384"):
        db.algorithms.floyd_warshall()
    with pytest.raises(ValueError, match="Floyd-Warshall .*16384"):
        db.as_quarix().all_pairs_shortest_paths()


# ---- A* -----------------------------------------------------------------------

def test_astar_fixtures():
    # S=0, A=1, B=2, T=3: S->A, S->B, A->T, B->T
    db, _, _ = make_graph(4, [(0, 1), (0, 2), (1, 3), (2, 3)])
    alg = db.algorithms
    assert alg.astar(0, 3) == (2.0, [0, 1, 3])
    assert alg.astar(0, 3, {}) == alg.astar(0, 3, None) == (2.0, [0, 1, 3])
    assert alg.astar(0, 0, {0: 99.0}) == (0.0, [0])
    assert alg.astar(9, 9) is None and alg.astar(9, 0) is None and alg.astar(0, 9) is None
    assert alg.astar(3, 0) is None
    # Overestimating heuristic: S->A 1, A->T 1, S->T 5, h(A) = 10.
    db, _, _ = make_graph(3, [(0, 1, {"w": 1}), (1, 2, {"w": 1}), (0, 2, {"w": 5})])
    assert db.algorithms.astar(0, 2, {1: 10.0}, "w") == (5.0, [0, 2])
    assert db.algorithms.astar(0, 2, {1: 10}, "w") == (5.0, [0, 2])
    assert db.algorithms.astar(0, 2, weight="w") == (2.0, [0, 1, 2])
    # Entries for missing nodes are ignored; a later equal key replaces.
    assert db.algorithms.astar(0, 2, {77: 1e9, Index(1): 10.0}, "w") == (5.0, [0, 2])

    class Sub(dict):
        pass

    assert db.algorithms.astar(0, 2, Sub({1: 10.0}), "w") == (5.0, [0, 2])
    # Parallel edges weighing 3 and 1: the cheaper counts whichever comes first.
    db, _, _ = make_graph(2, [(0, 1, {"w": 3}), (0, 1, {"w": 1})])
    assert db.algorithms.astar(0, 1, weight="w") == (1.0, [0, 1])


def test_astar_heuristic_errors():
    db, _, _ = make_graph(2, [(0, 1)])
    alg = db.algorithms
    with pytest.raises(TypeError, match="^argument 'heuristic': 'list' object cannot be cast as 'dict'$"):
        alg.astar(0, 1, [(0, 1.0)])
    # Item errors are the interpreter's own, unprefixed, even when the source is missing.
    with pytest.raises(TypeError, match="^'str' object cannot be interpreted as an integer$"):
        alg.astar(5, 6, {"x": 1.0})
    with pytest.raises(TypeError, match="must be real number, not str"):
        alg.astar(5, 6, {0: "x"})
    with pytest.raises(OverflowError):
        alg.astar(0, 1, {-1: 0.0})
    with pytest.raises(TypeError, match="^argument 'source': "):
        alg.astar("s", 1, {"x": 1.0})


# ---- the visible graph ----------------------------------------------------------

def test_invisible_nodes_and_rolled_back_changes():
    # a->b, a->c; b deleted directly (its edge stays in the store); a node and
    # a deletion made in a transaction that is rolled back.
    db, ids, eids = make_graph(3, [(0, 1, {"w": 1}), (0, 2, {"w": 1})])
    a, b, c = ids
    assert db.delete_node(b)
    tx = db.begin_transaction()
    tx.execute("INSERT (:D)")
    tx.execute("DELETE x")
    tx.rollback()
    results = every_algorithm_result(db, a)
    assert results["bfs"] == [a, c]
    assert results["floyd"] == {(a, a): 0.0, (a, c): 1.0, (c, c): 0.0}
    names = nodes_named(results)
    assert names == {a, c}, names
    assert db.as_networkx().edges() == [(a, c)]
    assert db.as_networkx().number_of_edges == 1


def test_an_open_transaction_is_seen_as_the_database_sees_it():
    # What an open transaction creates is its own: no reader sees it, the
    # algorithms included, before it commits.
    db, ids, _ = make_graph(2, [(0, 1)])
    tx = db.begin_transaction()
    tx.execute("INSERT (:P)")
    try:
        listed = db.as_networkx().nodes()
        assert len(listed) == db.node_count == db.execute("MATCH (n) RETURN count(n)").scalar() == 2
        assert nodes_named(every_algorithm_result(db, ids[0])) == set(listed)
        assert db.as_quarix().graph_stats()["nodes"] == 2
    finally:
        tx.rollback()
    assert nodes_named(every_algorithm_result(db, ids[0])) == set(ids)


def test_statements_after_commits_are_seen():
    # Every commit advances the database's epoch; what later statements,
    # transactions and direct calls write must still be what the algorithms read.
    db, ids, _ = make_graph(3, [(0, 1), (1, 2)])
    alg = db.algorithms
    with db.begin_transaction() as tx:
        tx.execute("INSERT (:Q {i: 1})")
    db.execute("INSERT (:Q {i: 2})")
    db.create_edge(ids[2], ids[0], "E")
    assert alg.connected_component_count() == 3
    assert sorted(alg.strongly_connected_components(), key=len)[-1] == sorted(ids)
    assert db.as_quarix().graph_stats() == {"nodes": 5, "edges": 3, "density": 0.15, "components": 3}
    with db.begin_transaction() as tx:
        tx.execute("DELETE x")
    assert alg.dfs_all() == [] and db.as_networkx().edges() == []
    db.execute("INSERT (:Q {i: 3})")
    (last,) = db.as_networkx().nodes()
    assert last not in ids and alg.bfs(last) == [last] and alg.kcore() == {last: 0, "max_core": 0}
    assert velmora.NetworkXAdapter.from_networkx(db.as_networkx().to_networkx()).nodes() == [0]


def every_algorithm_result(db, a):
    alg, qx, nx = db.algorithms, db.as_quarix(), db.as_networkx()
    return {
        "bfs": alg.bfs(a), "layers": alg.bfs_layers(a), "dfs": alg.dfs(a), "dfs_all": alg.dfs_all(),
        "cc": alg.connected_components(), "scc": alg.strongly_connected_components(),
        "topo": alg.topological_sort(), "dijkstra": alg.dijkstra(a, weight="w"),
        "bf": alg.bellman_ford(a, "w"), "floyd": alg.floyd_warshall("w"), "deg": alg.degree_centrality(),
        "degn": alg.degree_centrality(True), "pr": alg.pagerank(), "bc": alg.betweenness_centrality(),
        "cl": alg.closeness_centrality(), "lp": alg.label_propagation(), "lv": alg.louvain(),
        "kr": alg.kruskal("w"), "prim": alg.prim("w"), "prim_a": alg.prim("w", a), "ap": alg.articulation_points(),
        "br": alg.bridges(), "kc": alg.kcore(), "mf": alg.max_flow(a, a), "q_scc": qx.strongly_connected_components(),
        "q_mst": qx.minimum_spanning_tree(method="prim"), "nx_nodes": nx.nodes(), "nx_edges": nx.edges(),
        "nx_sp": nx.shortest_path(a), "nx_cc": nx.connected_components(), "nx_nb": nx.neighbors(a),
    }


def nodes_named(r):
    """Every node that the results of every_algorithm_result name."""
    names = set(r["bfs"]) | set(r["dfs"]) | set(r["dfs_all"]) | set(r["topo"] or []) | set(r["ap"])
    names |= {v for layer in r["layers"] for v in layer} | {v for comp in r["scc"] for v in comp}
    for key in ("cc", "dijkstra", "deg", "degn", "pr", "bc", "cl", "lp", "q_scc"):
        names |= set(r[key])
    names |= set(r["bf"]["distances"]) | set(r["bf"]["predecessors"]) | set(r["bf"]["predecessors"].values())
    names |= {x for pair in r["floyd"] for x in pair} | set(r["lv"]["communities"])
    for tree in (r["kr"], r["prim"], r["prim_a"], r["q_mst"]):
        names |= {x for e in tree["edges"] for x in e[:2]}
    names |= {x for pair in r["br"] for x in pair} | {k for k in r["kc"] if k != "max_core"}
    names |= {x for e in r["mf"]["flow_edges"] for x in e[:2]}
    names |= set(r["nx_nodes"]) | {x for e in r["nx_edges"] for x in e} | set(r["nx_nb"])
    names |= set(r["nx_sp"]) | {x for path in r["nx_sp"].values() for x in path}
    names |= {x for comp in r["nx_cc"] for x in comp}
    return names


# ---- lifecycle ----------------------------------------------------------------

def test_methods_work_after_close():
    db, ids, _ = make_graph(3, [(0, 1), (1, 2)])
    alg, qx, nx = db.algorithms, db.as_quarix(), db.as_networkx()
    db.close()
    assert alg.bfs(ids[0]) == ids
    assert db.algorithms.bfs(ids[0]) == ids
    assert qx.graph_stats()["nodes"] == 3
    assert nx.number_of_edges == 2


def test_adapters_keep_the_database_alive():
    db, ids, _ = make_graph(3, [(0, 1), (1, 2)])
    alg, qx, nx = db.algorithms, db.as_quarix(), db.as_networkx()
    del db
    gc.collect()
    assert alg.bfs(ids[0]) == ids
    assert qx.graph_stats()["edges"] == 2
    assert nx.nodes() == nx.nodes() and sorted(nx.nodes()) == ids
