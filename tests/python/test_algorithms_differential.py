"""Differential test: every method of Algorithms, QuarixAdapter and
NetworkXAdapter on seeded random graphs, against NetworkX built from the
visible graph (or a small Python model where NetworkX has no equivalent).

A failing case names its family and seed; rerun it alone with
pytest -k "<family>-<seed>"."""

import math
import random
from collections import deque

import networkx as nx
import pytest
from networkx.algorithms.link_analysis.pagerank_alg import _pagerank_python

import velmora


# ---- graphs ---------------------------------------------------------------------


def family_edges(family, rnd):
    """(n, [(u, v)]) of one family."""
    if family == "gnp":
        n = rnd.choice([0, 1, 2, 3, 8, 40, 120])
        p = min(1.0, rnd.uniform(1.0, 4.0) / max(n, 1))
        return n, [(u, v) for u in range(n) for v in range(n) if u != v and rnd.random() < p]
    if family == "dag":
        n = rnd.randint(2, 50)
        order = list(range(n))
        rnd.shuffle(order)
        return n, [(order[i], order[j]) for i in range(n) for j in range(i + 1, n) if rnd.random() < 3.0 / n]
    if family == "path":
        n = rnd.randint(2, 60)
        return n, [(i, i + 1) for i in range(n - 1)]
    if family == "star":
        n = rnd.randint(2, 40)
        return n, [(0, i) if rnd.random() < 0.5 else (i, 0) for i in range(1, n)]
    if family == "bistar":
        n = rnd.randint(2, 30)
        return n, [e for i in range(1, n) for e in ((0, i), (i, 0))]
    if family == "clusters":
        k = rnd.randint(5, 20)
        n = 2 * k
        edges = [(u, v) for half in (0, k) for u in range(half, half + k) for v in range(half, half + k)
                 if u != v and rnd.random() < 0.5]
        edges += [(rnd.randrange(k), k + rnd.randrange(k)) for _ in range(rnd.randint(1, 3))]
        return n, edges
    if family == "grid":
        w, h = rnd.randint(1, 7), rnd.randint(1, 7)
        edges = []
        for y in range(h):
            for x in range(w):
                i = y * w + x
                if x + 1 < w:
                    edges.append((i, i + 1))
                if y + 1 < h:
                    edges.append((i, i + w))
        return w * h, edges
    raise AssertionError(family)


WEIGHT_MODES = ["int", "float", "neg", "odd"]


def weight_value(mode, rnd):
    if mode == "int":
        return rnd.randint(1, 9)
    if mode == "float":
        return rnd.uniform(0.1, 10.0)
    if mode == "neg":
        return rnd.randint(-3, 9)
    return rnd.choice([rnd.randint(1, 9), "x", True, None, 2.5])


def effective(value):
    """The weight rule: an int or float counts (a bool does not), anything else 1.0."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return 1.0
    return float(value)


class Case:
    def __init__(self, family, seed):
        rnd = random.Random(f"{family}-{seed}")
        self.family, self.seed = family, seed
        n, edges = family_edges(family, rnd)
        self.mode = rnd.choice(WEIGHT_MODES)
        toggles = {t for t in ("parallel", "loops", "opposite", "isolated", "delete", "rollback")
                   if rnd.random() < 0.4}
        if "isolated" in toggles:
            n += rnd.randint(1, 3)
        extra = []
        if edges and "parallel" in toggles:
            extra += rnd.sample(edges, max(1, len(edges) // 10))
        if n and "loops" in toggles:
            extra += [(v, v) for v in rnd.sample(range(n), max(1, n // 10))]
        if edges and "opposite" in toggles:
            extra += [(v, u) for u, v in rnd.sample(edges, max(1, len(edges) // 10))]
        edges = edges + extra
        rnd.shuffle(edges)
        self.toggles = toggles
        self.n = n
        self.edges = []  # (edge id, u, v, stored properties)
        db = velmora.VelmoraDB()
        for i in range(n):
            assert db.create_node(["N"]).id == i
        for u, v in edges:
            props = {"cap": rnd.randint(1, 9), "cost": rnd.randint(0, 9)}
            w = weight_value(self.mode, rnd)
            if w is not None:
                props["w"] = w
            self.edges.append((db.create_edge(u, v, "E", props).id, u, v, props))
        self.deleted_nodes, self.deleted_edges = set(), set()
        if "delete" in toggles and n:
            for v in rnd.sample(range(n), max(1, n // 8)):
                assert db.delete_node(v)
                self.deleted_nodes.add(v)
            for e in rnd.sample(self.edges, len(self.edges) // 8):
                if db.delete_edge(e[0]):
                    self.deleted_edges.add(e[0])
        if "rollback" in toggles:
            tx = db.begin_transaction()
            tx.execute("INSERT (:Gone)")
            tx.execute("DELETE a")
            tx.rollback()
        self.db = db
        self.order = db.as_networkx().nodes()  # the node list
        self.visible = [(e, u, v, p) for e, u, v, p in self.edges
                        if e not in self.deleted_edges and u not in self.deleted_nodes
                        and v not in self.deleted_nodes]
        self.pos = {v: i for i, v in enumerate(self.order)}
        self.out = {v: [] for v in self.order}
        self.inn = {v: [] for v in self.order}
        for _, u, v, _ in self.visible:
            self.out[u].append(v)
            self.inn[v].append(u)
        self.rnd = rnd

    def __repr__(self):
        return f"{self.family}-{self.seed} mode={self.mode} toggles={sorted(self.toggles)} n={self.n}"

    def w(self, props):
        return effective(props.get("w"))

    def multi(self):
        m = nx.MultiDiGraph()
        m.add_nodes_from(self.order)
        for _, u, v, p in self.visible:
            m.add_edge(u, v, w=self.w(p), cap=p["cap"], cost=p["cost"])
        return m

    def simple(self, symmetric=False):
        """The visible graph without parallel edges, the least weight per pair."""
        d = nx.Graph() if symmetric else nx.DiGraph()
        d.add_nodes_from(self.order)
        for _, u, v, p in self.visible:
            w = self.w(p)
            if d.has_edge(u, v):
                d[u][v]["w"] = min(d[u][v]["w"], w)
            else:
                d.add_edge(u, v, w=w)
        return d

    def symmetrised(self):
        s = nx.MultiDiGraph()
        s.add_nodes_from(self.order)
        for _, u, v, p in self.visible:
            s.add_edge(u, v, w=self.w(p))
            if u != v:
                s.add_edge(v, u, w=self.w(p))
        return s

    def sources(self, k=3):
        picks = list(self.order[:1]) + self.rnd.sample(self.order, min(k, len(self.order)))
        return picks + sorted(self.deleted_nodes)[:1] + [self.n + 5]

    def pairs(self, k=4):
        if len(self.order) < 2:
            return []
        return [tuple(self.rnd.sample(self.order, 2)) for _ in range(k)]

    def has_parallel(self, undirected=False):
        """Whether two visible edges join the same ends (either way round when `undirected`)."""
        seen = set()
        for _, u, v, _ in self.visible:
            key = frozenset((u, v)) if undirected else (u, v)
            if key in seen:
                return True
            seen.add(key)
        return False


FAMILIES = ["gnp", "dag", "path", "star", "bistar", "clusters", "grid"]
CASES = [(f, s) for f in FAMILIES for s in range(6 if f == "gnp" else 3)]
# Graphs that once failed stay here as fixed cases.
CASES += []


@pytest.fixture(scope="module", params=CASES, ids=[f"{f}-{s}" for f, s in CASES])
def case(request):
    return Case(*request.param)


# ---- helpers ------------------------------------------------------------------------


def close(a, b, rel=1e-9, abs_tol=1e-12):
    if isinstance(a, float) and math.isinf(a):
        return a == b
    return math.isclose(a, b, rel_tol=rel, abs_tol=abs_tol)


def dicts_close(got, want, rel=1e-9, abs_tol=1e-12):
    assert set(got) == set(want)
    bad = {k: (got[k], want[k]) for k in want if not close(got[k], want[k], rel, abs_tol)}
    assert not bad, bad


def partition(groups):
    return {frozenset(g) for g in groups}


def groups_of(mapping):
    out = {}
    for node, group in mapping.items():
        out.setdefault(group, set()).add(node)
    return partition(out.values())


def path_ok(case, path, source, target, distance, graph):
    assert path[0] == source and path[-1] == target
    total = 0.0
    for a, b in zip(path, path[1:]):
        assert graph.has_edge(a, b), (a, b)
        total += graph[a][b]["w"]
    assert close(total, distance), (total, distance)


def brandes(nodes, adj):
    """Betweenness of a directed multigraph: parallel edges count as separate paths."""
    bc = dict.fromkeys(nodes, 0.0)
    for s in nodes:
        stack, preds = [], {v: [] for v in nodes}
        sigma, dist = dict.fromkeys(nodes, 0), dict.fromkeys(nodes, -1)
        sigma[s], dist[s] = 1, 0
        queue = deque([s])
        while queue:
            v = queue.popleft()
            stack.append(v)
            for w in adj[v]:
                if dist[w] < 0:
                    dist[w] = dist[v] + 1
                    queue.append(w)
                if dist[w] == dist[v] + 1:
                    sigma[w] += sigma[v]
                    preds[w].append(v)
        delta = dict.fromkeys(nodes, 0.0)
        while stack:
            w = stack.pop()
            for v in preds[w]:
                delta[v] += sigma[v] / sigma[w] * (1 + delta[w])
            if w != s:
                bc[w] += delta[w]
    return bc


def label_propagation_model(case, max_iterations=100):
    """Asynchronous label propagation in node-list order: each node hears the
    labels of its targets and sources (one per edge end) and takes the most
    frequent, the smallest label on ties; ids by first appearance."""
    n = len(case.order)
    label = list(range(n))
    for _ in range(max_iterations or 10 * n):
        changed = False
        for i, v in enumerate(case.order):
            counts = {}
            for other in case.out[v] + case.inn[v]:
                lab = label[case.pos[other]]
                counts[lab] = counts.get(lab, 0) + 1
            if not counts:
                continue
            best = min(counts, key=lambda lab: (-counts[lab], lab))
            if best != label[i]:
                label[i], changed = best, True
        if not changed:
            break
    ids = {}
    return {v: ids.setdefault(label[i], len(ids)) for i, v in enumerate(case.order)}


def core_numbers_model(case):
    """Core numbers of the simple undirected view; a self-loop adds 1 to its node's degree."""
    nbrs = {v: set() for v in case.order}
    for _, u, v, _ in case.visible:
        nbrs[u].add(v)
        nbrs[v].add(u)
    alive, core, k = set(case.order), {}, 0
    while alive:
        low = [v for v in alive if len(nbrs[v] & alive) <= k]
        if not low:
            k += 1
            continue
        for v in low:
            core[v] = k
        alive -= set(low)
    return core


# ---- the checks -------------------------------------------------------------------------


def test_visible_graph(case):
    assert sorted(case.order) == sorted(set(range(case.n)) - case.deleted_nodes)
    ad = case.db.as_networkx()
    assert ad.number_of_nodes == len(case.order)
    assert ad.number_of_edges == len(case.visible)
    assert ad.edges() == [(u, v) for u in case.order for v in case.out[u]]


def test_traversals(case):
    alg, m = case.db.algorithms, case.multi()
    for s in case.sources():
        if s not in case.pos:
            assert alg.bfs(s) == [] and alg.dfs(s) == [] and alg.bfs_layers(s) == []
            continue
        assert alg.bfs(s) == [s] + [v for _, v in nx.bfs_edges(m, s)]
        assert alg.bfs_layers(s) == [list(layer) for layer in nx.bfs_layers(m, s)]
        assert alg.dfs(s) == list(nx.dfs_postorder_nodes(m, s))
    assert alg.dfs_all() == list(nx.dfs_postorder_nodes(m))


def test_components(case):
    alg, qx, m = case.db.algorithms, case.db.as_quarix(), case.multi()
    weak = partition(nx.weakly_connected_components(m))
    cc = alg.connected_components()
    assert groups_of(cc) == weak
    if case.order:
        assert cc[case.order[0]] == 0
    assert alg.connected_component_count() == len(weak)
    assert groups_of(qx.connected_components()) == weak
    assert partition(case.db.as_networkx().connected_components()) == weak
    strong = partition(nx.strongly_connected_components(m))
    assert partition(alg.strongly_connected_components()) == strong
    scc = qx.strongly_connected_components()
    assert groups_of(scc) == strong
    assert all(scc[v] <= scc[u] for _, u, v, _ in case.visible)
    dag = nx.is_directed_acyclic_graph(m)
    order = alg.topological_sort()
    assert alg.is_dag() is dag and (order is not None) is dag
    assert (qx.topological_sort() is not None) is dag
    if dag:
        assert sorted(order) == sorted(case.order)
        at = {v: i for i, v in enumerate(order)}
        assert all(at[u] < at[v] for _, u, v, _ in case.visible)


def test_shortest_paths(case):
    alg, qx, ad = case.db.algorithms, case.db.as_quarix(), case.db.as_networkx()
    d = case.simple()
    negative = any(case.w(p) < 0 for _, _, _, p in case.visible)
    for s in case.sources():
        if s not in case.pos:
            assert alg.dijkstra(s, weight="w") == {}
            assert alg.bellman_ford(s, "w") == {"distances": {}, "predecessors": {}, "has_negative_cycle": False}
            continue
        try:
            want = nx.single_source_bellman_ford_path_length(d, s, weight="w")
            cycle = False
        except nx.NetworkXUnbounded:
            cycle = True
        bf = alg.bellman_ford(s, "w")
        assert bf["has_negative_cycle"] is cycle
        if cycle:
            with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
                alg.dijkstra(s, weight="w")
            with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
                qx.shortest_path(s, s, "w", "bellman_ford")
            continue
        dicts_close(alg.dijkstra(s), nx.single_source_shortest_path_length(d, s))
        dicts_close(bf["distances"], want)
        for v, p in bf["predecessors"].items():
            assert close(bf["distances"][p] + d[p][v]["w"], bf["distances"][v])
        dicts_close(alg.dijkstra(s, weight="w"), want)
        dicts_close(ad.shortest_path_length(s, weight="w"), want)
        paths = ad.shortest_path(s, weight="w")
        assert set(paths) == set(want)
        for t, path in paths.items():
            path_ok(case, path, s, t, want[t], d)
        for t in case.order[:3] + case.rnd.sample(case.order, min(3, len(case.order))):
            r = alg.dijkstra(s, t, "w")
            if t not in want:
                assert r is None and alg.astar(s, t, weight="w") is None
                for method in ("dijkstra", "bellman_ford", "astar"):
                    assert qx.shortest_path(s, t, "w", method) is None
                with pytest.raises(ValueError, match="^No path found$"):
                    ad.shortest_path(s, t, "w")
                continue
            path_ok(case, r[1], s, t, want[t], d)
            assert close(r[0], want[t])
            if not negative:
                to_t = nx.single_source_dijkstra_path_length(d.reverse(), t, weight="w")
                h = {v: 0.5 * x for v, x in to_t.items()}
                a = alg.astar(s, t, h, "w")
                assert close(a[0], want[t])
                path_ok(case, a[1], s, t, want[t], d)
            for method in ("dijkstra", "bellman_ford", "astar"):
                q = qx.shortest_path(s, t, "w", method)
                assert close(q[0], want[t]), method
                path_ok(case, q[1], s, t, want[t], d)
            assert close(ad.shortest_path_length(s, t, "w"), want[t])
            path_ok(case, ad.shortest_path(s, t, "w"), s, t, want[t], d)


def test_all_pairs(case):
    if len(case.order) > 60 or nx.negative_edge_cycle(case.simple(), weight="w"):
        return
    want = {(u, v): x for u, row in nx.floyd_warshall(case.simple(), weight="w").items()
            for v, x in row.items() if x != math.inf}
    got = case.db.algorithms.floyd_warshall("w")
    dicts_close(got, want)
    assert list(got) == [(u, v) for u in case.order for v in case.order if (u, v) in want]
    dicts_close(case.db.as_quarix().all_pairs_shortest_paths("w"), want)


def test_degrees(case):
    alg, m = case.db.algorithms, case.multi()
    deg = alg.degree_centrality()
    assert deg == {v: {"in_degree": m.in_degree(v), "out_degree": m.out_degree(v), "total_degree": m.degree(v)}
                   for v in case.order}
    if len(case.order) >= 2:
        dicts_close(alg.degree_centrality(True), nx.degree_centrality(m))
    for directed in (True, False):
        ad = case.db.as_networkx(directed)
        for v in case.sources():
            if v not in case.pos:
                assert ad.degree(v) == 0 and ad.neighbors(v) == [] and not ad.has_node(v)
                continue
            assert ad.has_node(v)
            assert (ad.in_degree(v), ad.out_degree(v), ad.degree(v)) == (len(case.inn[v]), len(case.out[v]),
                                                                         m.degree(v))
            if directed:
                assert ad.neighbors(v) == case.out[v]
            else:
                assert ad.neighbors(v) == list(dict.fromkeys(case.out[v] + case.inn[v]))
        for u, v in case.pairs() + [(e[1], e[2]) for e in case.visible[:3]]:
            want = m.has_edge(u, v) or (not directed and m.has_edge(v, u))
            assert ad.has_edge(u, v) is want


def test_centralities(case):
    alg, qx, m = case.db.algorithms, case.db.as_quarix(), case.multi()
    n = len(case.order)
    for wf in (False, True):
        want = nx.closeness_centrality(m.reverse(), wf_improved=wf) if n >= 2 else dict.fromkeys(case.order, 0.0)
        dicts_close(alg.closeness_centrality(wf), want, rel=1e-12)
    raw = brandes(case.order, case.out)
    scale = 1.0 / ((n - 1) * (n - 2)) if n >= 3 else 0.0
    dicts_close(alg.betweenness_centrality(False), raw if n >= 3 else dict.fromkeys(case.order, 0.0))
    normalized = {v: x * scale for v, x in raw.items()}
    dicts_close(alg.betweenness_centrality(), normalized)
    dicts_close(qx.betweenness_centrality(), normalized)
    dicts_close(case.db.as_networkx().betweenness_centrality(), normalized)
    if not case.has_parallel() and n >= 3:
        dicts_close(alg.betweenness_centrality(), nx.betweenness_centrality(case.simple()))
    if n:
        pr = alg.pagerank(tolerance=1e-13, max_iterations=10_000)
        assert math.isclose(sum(pr.values()), 1.0, abs_tol=1e-9)
        dicts_close(pr, _pagerank_python(m, alpha=0.85, max_iter=10_000, tol=1e-13), rel=0, abs_tol=1e-9)
        dicts_close(qx.pagerank(max_iter=10_000, tol=1e-13), pr, rel=0, abs_tol=1e-12)
        dicts_close(case.db.as_networkx().pagerank(max_iter=10_000, tol=1e-13), pr, rel=0, abs_tol=1e-12)


def test_undirected_view(case):
    ad = case.db.as_networkx(directed=False)
    s, u = case.symmetrised(), case.simple(symmetric=True)
    n = len(case.order)
    if n >= 2:
        for wf in (False, True):
            dicts_close(ad.closeness_centrality(wf), nx.closeness_centrality(u, wf_improved=wf), rel=1e-12)
    sym_adj = {v: [w for w in s.successors(v) for _ in range(s.number_of_edges(v, w))] for v in case.order}
    raw = brandes(case.order, sym_adj) if n >= 3 else dict.fromkeys(case.order, 0.0)
    scale = 1.0 / ((n - 1) * (n - 2)) if n >= 3 else 0.0
    dicts_close(ad.betweenness_centrality(), {v: x * scale for v, x in raw.items()})
    dicts_close(ad.betweenness_centrality(False), {v: x / 2 for v, x in raw.items()})
    if n >= 3 and not case.has_parallel(undirected=True):
        dicts_close(ad.betweenness_centrality(False), nx.betweenness_centrality(u, normalized=False))
        dicts_close(ad.betweenness_centrality(), nx.betweenness_centrality(u))
    if n:
        pr = ad.pagerank(max_iter=10_000, tol=1e-13)
        dicts_close(pr, _pagerank_python(s, alpha=0.85, max_iter=10_000, tol=1e-13), rel=0, abs_tol=1e-9)
    if any(case.w(p) < 0 for _, _, _, p in case.visible):
        return
    for src in case.sources(2):
        if src not in case.pos:
            assert ad.shortest_path_length(src) == {}
            continue
        want = nx.single_source_dijkstra_path_length(u, src, weight="w")
        dicts_close(ad.shortest_path_length(src, weight="w"), want)
        for t, path in ad.shortest_path(src, weight="w").items():
            path_ok(case, path, src, t, want[t], u)


def test_communities(case):
    alg, qx = case.db.algorithms, case.db.as_quarix()
    assert alg.label_propagation() == label_propagation_model(case)
    assert alg.label_propagation(0) == label_propagation_model(case, 0)
    uw = nx.Graph()  # the undirected view, one unit of weight per edge
    uw.add_nodes_from(case.order)
    for _, a, b, _ in case.visible:
        weight = uw[a][b]["weight"] if uw.has_edge(a, b) else 0
        uw.add_edge(a, b, weight=weight + 1)
    for gamma in (1.0, 0.5):
        lv = alg.louvain(gamma)
        assert qx.louvain(gamma) == lv
        comms = lv["communities"]
        assert set(comms) == set(case.order)
        parts = groups_of(comms)
        assert lv["num_communities"] == len(parts)
        assert sorted(set(comms.values())) == list(range(len(parts)))
        if not case.visible:
            assert lv["modularity"] == 0.0
            continue
        q = nx.community.modularity(uw, parts, weight="weight", resolution=gamma)
        assert math.isclose(lv["modularity"], q, abs_tol=1e-12)
        if len(case.order) <= 40:
            assert best_single_move(uw, comms, gamma, q) <= 1e-9 + 1e-12
        if case.family == "clusters" and gamma == 1.0:
            # A quality guard: one level of local moving (no aggregation) may
            # split a planted cluster, so it can trail multi-level Louvain a little.
            theirs = nx.community.louvain_communities(uw, weight="weight", resolution=gamma, seed=case.seed)
            assert q >= nx.community.modularity(uw, theirs, weight="weight") - 0.1


def best_single_move(uw, comms, gamma, q):
    best = -math.inf
    for v in uw:
        for c in {comms[x] for x in uw[v] if x != v} - {comms[v]}:
            moved = dict(comms)
            moved[v] = c
            best = max(best, nx.community.modularity(uw, groups_of(moved), weight="weight", resolution=gamma) - q)
    return best


def test_spanning_trees(case):
    alg, qx = case.db.algorithms, case.db.as_quarix()
    umin = case.simple(symmetric=True)
    umin.remove_edges_from(list(nx.selfloop_edges(umin)))
    weights = {}
    for _, u, v, p in case.visible:
        weights.setdefault(frozenset((u, v)), []).append(case.w(p))

    def check_forest(tree, nodes):
        uf = {v: v for v in nodes}

        def find(x):
            while uf[x] != x:
                uf[x] = uf[uf[x]]
                x = uf[x]
            return x

        for a, b, w in tree["edges"]:
            assert a != b and w in weights[frozenset((a, b))]
            ra, rb = find(a), find(b)
            assert ra != rb
            uf[ra] = rb
        sub = umin.subgraph(nodes)
        assert len(tree["edges"]) == len(nodes) - nx.number_connected_components(sub)
        want = sum(d["w"] for _, _, d in nx.minimum_spanning_tree(sub, weight="w").edges(data=True))
        assert close(tree["total_weight"], want)
        assert close(tree["total_weight"], sum(w for _, _, w in tree["edges"]))

    for tree in (alg.kruskal("w"), alg.prim("w"), qx.minimum_spanning_tree("w"),
                 qx.minimum_spanning_tree("w", "prim")):
        check_forest(tree, case.order)
    for s in case.sources(2):
        tree = alg.prim("w", s)
        if s not in case.pos:
            assert tree == {"edges": [], "total_weight": 0.0}
        else:
            check_forest(tree, nx.node_connected_component(umin, s))
            assert all(a in nx.node_connected_component(umin, s) for a, _, _ in tree["edges"])


def test_flows(case):
    alg, qx, m = case.db.algorithms, case.db.as_quarix(), case.multi()
    dcap = nx.DiGraph()
    dcap.add_nodes_from(case.order)
    for _, u, v, p in case.visible:
        if u != v:
            c = dcap[u][v]["cap"] if dcap.has_edge(u, v) else 0
            dcap.add_edge(u, v, cap=c + p["cap"])
    for s, t in case.pairs(3):
        want = nx.maximum_flow_value(dcap, s, t, capacity="cap")
        r = alg.max_flow(s, t, "cap")
        assert r["max_flow"] == want and qx.max_flow(s, t, "cap") == r
        net = dict.fromkeys(case.order, 0.0)
        for a, b, f in r["flow_edges"]:
            assert 0 < f <= dcap[a][b]["cap"]
            net[a] -= f
            net[b] += f
        assert net[t] == want and net[s] == -want
        assert all(x == 0 for v, x in net.items() if v not in (s, t))
        mc = alg.min_cost_max_flow(s, t, "cap", "cost")
        assert qx.min_cost_max_flow(s, t, "cap", "cost") == mc
        assert mc["max_flow"] == want
        if want:
            mdem = m.copy()
            mdem.nodes[s]["demand"], mdem.nodes[t]["demand"] = -want, want
            for _, _, data in mdem.edges(data=True):
                data["capacity"], data["weight"] = data["cap"], data["cost"]
            assert mc["total_cost"] == nx.min_cost_flow_cost(mdem)
        if not case.has_parallel():
            assert mc["total_cost"] == sum(f * c for _, _, f, c in mc["flow_edges"])


def test_structure(case):
    alg, qx = case.db.algorithms, case.db.as_quarix()
    u = case.simple(symmetric=True)
    assert set(alg.articulation_points()) == set(nx.articulation_points(u))
    assert sorted(alg.articulation_points()) == sorted(qx.articulation_points())
    loopless = u.copy()
    loopless.remove_edges_from(list(nx.selfloop_edges(loopless)))
    bridges = alg.bridges()
    assert {frozenset(b) for b in bridges} == {frozenset(b) for b in nx.bridges(loopless)}
    assert all(case.pos[a] < case.pos[b] for a, b in bridges)
    assert qx.bridges() == bridges
    kc = alg.kcore()
    assert list(kc)[-1] == "max_core"
    cores = {k: v for k, v in kc.items() if k != "max_core"}
    want = core_numbers_model(case)
    if not nx.number_of_selfloops(u):
        assert want == nx.core_number(u)
    assert cores == want
    assert kc["max_core"] == max(want.values(), default=0)
    for k in range(kc["max_core"] + 2):
        assert alg.kcore(k) == [v for v in case.order if want[v] >= k]


def test_quarix_stats(case):
    m = case.multi()
    n, e = len(case.order), len(case.visible)
    stats = case.db.as_quarix().graph_stats()
    assert stats == {"nodes": n, "edges": e, "density": e / (n * (n - 1)) if n >= 2 else 0.0,
                     "components": nx.number_weakly_connected_components(m)}
    if n >= 2:
        assert math.isclose(stats["density"], nx.density(m))
    assert repr(case.db.as_quarix()) == f"QuarixAdapter(nodes={n}, edges={e})"
    assert repr(case.db.as_networkx(False)) == f"NetworkXAdapter(directed=false, nodes={n}, edges={e})"


def test_to_networkx(case):
    for directed in (True, False):
        g = case.db.as_networkx(directed).to_networkx()
        want = case.simple(symmetric=not directed)
        assert list(g.nodes) == case.order
        ends = (lambda e: e) if directed else frozenset
        assert {ends(e) for e in g.edges} == {ends(e) for e in want.edges}
        for a, b, data in g.edges(data=True):
            assert data["type"] == "E" and 1 <= data["cap"] <= 9
