#!/usr/bin/env python3
"""Graph algorithms from Python: velmora against igraph, rustworkx and NetworkX
on the same seeded graph, and the conversion to and from NetworkX.

    bench/python/run_algorithms_bench [--quick] [--no-networkx] [--repeat N]

The runner builds the Release module (build/bench-release, assertions off)
and the peers' environment (build/bench-venv), then runs this script there;
run directly, the script hands itself to the runner. Times run from the
Python call to the Python result; velmora's "cold" time follows a write to
the graph, so it includes building the algorithm library's snapshot, "warm"
repeats the call on an unchanged graph. rustworkx and igraph run on one
thread (RAYON_NUM_THREADS=1, OMP_NUM_THREADS=1), as velmora does.
"""

import argparse
import os
import random
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(ROOT, "bench", "python", "run_algorithms_bench")


def ensure_environment():
    """Run by the runner (Release module, peers' environment), else hand over to it."""
    if os.environ.get("VELMORA_BENCH_VENV") and os.environ.get("VELMORA_BUILD_PYTHON_DIR"):
        return
    os.execv(RUNNER, [RUNNER, *sys.argv[1:]])


ensure_environment()
sys.path.insert(0, os.environ["VELMORA_BUILD_PYTHON_DIR"])

import igraph as ig  # noqa: E402
import networkx as nx  # noqa: E402
import rustworkx as rx  # noqa: E402

import velmora  # noqa: E402


def random_graph(n, m, seed):
    """m distinct directed edges without self-loops, each with a float weight."""
    rnd = random.Random(seed)
    seen = set()
    edges = []
    while len(edges) < m:
        u, v = rnd.randrange(n), rnd.randrange(n)
        if u != v and (u, v) not in seen:
            seen.add((u, v))
            edges.append((u, v, rnd.uniform(1.0, 10.0)))
    return edges


class Peers:
    """The same graph in each library."""

    def __init__(self, n, edges, with_networkx):
        self.n, self.edges = n, edges
        self.db = velmora.VelmoraDB()
        for _ in range(n):
            self.db.create_node(["N"])
        for u, v, w in edges:
            self.db.create_edge(u, v, "E", {"w": w})
        self.ig = ig.Graph(n=n, edges=[(u, v) for u, v, _ in edges], directed=True)
        self.ig.es["weight"] = [w for _, _, w in edges]
        self.ig_und = self.ig.as_undirected(mode="each", combine_edges=None)
        self.ig_und.es["weight"] = [w for _, _, w in edges]
        self.rx = rx.PyDiGraph()
        self.rx.add_nodes_from(range(n))
        self.rx.add_edges_from(edges)
        self.rx_und = self.rx.to_undirected(multigraph=False)
        self.nx = None
        if with_networkx:
            self.nx = nx.DiGraph()
            self.nx.add_nodes_from(range(n))
            self.nx.add_weighted_edges_from(edges)
            self.nx_und = self.nx.to_undirected()

    def touch(self):
        """A write that leaves the graph as it was: the next call rebuilds its snapshot."""
        self.db.delete_node(self.db.create_node(["Tmp"]).id)


def best(fn, repeat):
    times = []
    result = None
    for _ in range(repeat):
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return min(times), result


def velmora_times(g, fn, repeat):
    colds = []
    for _ in range(repeat):
        g.touch()
        t = time.perf_counter()
        fn()
        colds.append(time.perf_counter() - t)
    warm, result = best(fn, repeat)
    return min(colds), warm, result


def modularity_of(g, membership):
    return g.ig_und.modularity(membership)


def membership(mapping, n):
    out = [0] * n
    for v, c in mapping.items():
        out[v] = c
    return out


def fmt(t):
    return f"{'-':>9}" if t is None else f"{t * 1000:9.1f}"


def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else f"{a / b:6.2f}"


def run(args):
    n, m = (20_000, 200_000) if args.quick else (100_000, 1_000_000)
    bn, bm = (2_000, 20_000) if args.quick else (5_000, 50_000)
    print(f"graph: {n} nodes, {m} edges (betweenness: {bn} / {bm}); best of {args.repeat}; times in ms")
    print("load average at start: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    t = time.perf_counter()
    g = Peers(n, random_graph(n, m, 42), not args.no_networkx)
    print(f"loaded in {time.perf_counter() - t:.1f} s")
    small = Peers(bn, random_graph(bn, bm, 43), not args.no_networkx)
    alg, s, t_node = g.db.algorithms, 0, n - 1
    R = args.repeat
    rows = []

    def row(name, vel, igraph_fn=None, rx_fn=None, nx_fn=None, graph=g, note=""):
        cold, warm, _ = velmora_times(graph, vel, R)
        ti = best(igraph_fn, R)[0] if igraph_fn else None
        tr = best(rx_fn, R)[0] if rx_fn else None
        tn = best(nx_fn, 1)[0] if nx_fn and graph.nx is not None else None
        rows.append((name, cold, warm, ti, tr, tn, note))
        print_row(rows[-1])

    print(f"{'method':<22}{'cold':>9}{'warm':>9}{'igraph':>9}{'rustwx':>9}{'networkx':>10}"
          f"{'cold/peer':>10}{'warm/peer':>10}{'nx/cold':>9}")

    row("pagerank", lambda: alg.pagerank(), lambda: g.ig.pagerank(), lambda: rx.pagerank(g.rx),
        lambda: nx.pagerank(g.nx))
    row("weak components", lambda: alg.connected_components(),
        lambda: g.ig.connected_components(mode="weak").membership,
        lambda: rx.weakly_connected_components(g.rx), lambda: list(nx.weakly_connected_components(g.nx)))
    row("strong components", lambda: alg.strongly_connected_components(),
        lambda: list(g.ig.connected_components(mode="strong")),
        lambda: rx.strongly_connected_components(g.rx), lambda: list(nx.strongly_connected_components(g.nx)))
    row("bfs", lambda: alg.bfs(s), lambda: g.ig.bfs(s)[0], lambda: rx.bfs_layers(g.rx, [s]),
        lambda: [s] + [v for _, v in nx.bfs_edges(g.nx, s)])
    row("dijkstra", lambda: alg.dijkstra(s, weight="w"), lambda: g.ig.distances(source=s, weights="weight")[0],
        lambda: rx.digraph_dijkstra_shortest_path_lengths(g.rx, s, edge_cost_fn=float),
        lambda: nx.single_source_dijkstra_path_length(g.nx, s))
    sa = small.db.algorithms
    row("betweenness", lambda: sa.betweenness_centrality(), lambda: small.ig.betweenness(),
        lambda: rx.betweenness_centrality(small.rx), lambda: nx.betweenness_centrality(small.nx), graph=small,
        note=f"{bn}/{bm}")
    row("k-core", lambda: alg.kcore(), lambda: g.ig_und.coreness(), lambda: rx.core_number(g.rx_und),
        lambda: nx.core_number(g.nx_und))
    row("minimum spanning tree", lambda: alg.kruskal(weight="w"),
        lambda: g.ig_und.spanning_tree(weights="weight"),
        lambda: list(rx.minimum_spanning_edges(g.rx_und, weight_fn=float)),
        lambda: nx.minimum_spanning_tree(g.nx_und))
    row("max flow", lambda: alg.max_flow(s, t_node, capacity="w"),
        lambda: g.ig.maxflow_value(s, t_node, capacity="weight"), None,
        lambda: nx.maximum_flow_value(g.nx, s, t_node, capacity="weight"), note="rustworkx: none")

    # Community detection, unit weights. velmora runs one level of Louvain
    # local moving (no aggregation); igraph has no single-level form, so its
    # figure is its multi-level method (more work than velmora's: the ratio
    # flatters velmora) with the modularity of its first level beside its
    # last; NetworkX is timed on one level (max_level=1).
    cold, warm, lv = velmora_times(g, lambda: alg.louvain(), R)
    ti, parts = best(lambda: g.ig_und.community_multilevel(), R)
    first_level = g.ig_und.community_multilevel(return_levels=True)[0]
    tn = None
    q_nx = None
    if g.nx is not None:
        tn, nx_parts = best(lambda: nx.community.louvain_communities(g.nx_und, weight=None, max_level=1, seed=1), 1)
        q_nx = nx.community.modularity(g.nx_und, nx_parts, weight=None)
    q_vel = modularity_of(g, membership(lv["communities"], n))
    rows.append(("louvain (1 level)", cold, warm, ti, None, tn,
                 f"igraph: multi-level, not one level; Q velmora {q_vel:.4f} (own {lv['modularity']:.4f}), "
                 f"igraph first level {first_level.modularity:.4f}, last {parts.modularity:.4f}"
                 + (f", networkx one level {q_nx:.4f}" if q_nx is not None else "") + "; rustworkx: none"))
    print_row(rows[-1])

    # Conversion.
    ad = g.db.as_networkx()
    t_to, converted = best(lambda: ad.to_networkx(), R)
    nodes = [(i, {"labels": ["N"]}) for i in range(n)]
    edges = [(u, v, {"type": "E", "w": w}) for u, v, w in g.edges]

    def build():
        d = nx.DiGraph()
        d.add_nodes_from(nodes)
        d.add_edges_from(edges)
        return d

    t_build, built = best(build, R)
    assert converted.number_of_edges() == built.number_of_edges() == m
    t_from, _ = best(lambda: velmora.NetworkXAdapter.from_networkx(built), R)
    t_ig_from, _ = best(lambda: ig.Graph.from_networkx(built), R)
    print()
    print(f"to_networkx        {fmt(t_to)}   networkx add_edges_from {fmt(t_build)}   ratio {ratio(t_to, t_build)}"
          "  (goal <= 1.5)")
    print(f"from_networkx      {fmt(t_from)}   igraph from_networkx    {fmt(t_ig_from)}   ratio "
          f"{ratio(t_from, t_ig_from)}  (goal <= 1.0)")
    print()
    print("goals: cold and warm <= 1.5 x the faster of igraph / rustworkx; networkx / velmora >= 20")
    print("load average at end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))


def print_row(r):
    name, cold, warm, ti, tr, tn, note = r
    peers = [t for t in (ti, tr) if t is not None]
    peer = min(peers) if peers else None
    print(f"{name:<22}{fmt(cold)}{fmt(warm)}{fmt(ti)}{fmt(tr)}{fmt(tn):>10}"
          f"{ratio(cold, peer):>10}{ratio(warm, peer):>10}{ratio(tn, cold):>9}  {note}", flush=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="a graph a fifth of the size")
    parser.add_argument("--no-networkx", action="store_true", help="leave NetworkX's algorithms out")
    parser.add_argument("--repeat", type=int, default=3)
    run(parser.parse_args())
