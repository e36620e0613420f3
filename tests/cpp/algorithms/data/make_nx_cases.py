"""Writes nx_cases.txt.gz: random graphs with the results NetworkX (and two
small models where NetworkX has no equivalent) gives on their visible part.

Run from this folder with a Python that has networkx:
    python make_nx_cases.py
The C++ test nx_differential_test.cpp builds each graph in a store (with
deleted nodes and edges and a rolled-back transaction) and compares.
"""
import gzip
import math
import random

import networkx as nx
from networkx.algorithms.link_analysis.pagerank_alg import _pagerank_python

SEEDS = range(1, 321)


def make_graph(seed):
    r = random.Random(seed)
    family = r.choice(["gnp", "gnp", "dag", "path", "star", "bistar", "clusters", "grid"])
    edges = []
    if family == "gnp":
        n = r.choice([0, 1, 2, 3, 8, 8, 15, 30, 200])
        p = r.choice([0.05, 0.1, 0.2, 0.35]) if n < 200 else r.choice([0.01, 0.02])
        edges = [(u, v) for u in range(n) for v in range(n) if u != v and r.random() < p]
        r.shuffle(edges)
    elif family == "dag":
        n = r.choice([5, 12, 25])
        perm = list(range(n))
        r.shuffle(perm)
        edges = [(perm[i], perm[j]) for i in range(n) for j in range(i + 1, n) if r.random() < 0.2]
    elif family == "path":
        n = r.choice([2, 10, 30])
        edges = [(i, i + 1) if r.random() < 0.7 else (i + 1, i) for i in range(n - 1)]
    elif family in ("star", "bistar"):
        n = r.choice([4, 10, 20])
        for leaf in range(1, n):
            edges.append((0, leaf) if r.random() < 0.5 else (leaf, 0))
            if family == "bistar":
                edges.append((edges[-1][1], edges[-1][0]))
    elif family == "clusters":
        a, b = r.choice([4, 6, 8]), r.choice([4, 6, 8])
        n = a + b
        for lo, hi in ((0, a), (a, n)):
            edges += [(u, v) for u in range(lo, hi) for v in range(lo, hi) if u != v and r.random() < 0.5]
        for _ in range(r.choice([1, 2])):
            edges.append((r.randrange(a), r.randrange(a, n)))
        r.shuffle(edges)
    else:
        rows, cols = r.choice([(2, 3), (3, 4), (4, 5)])
        n = rows * cols
        for i in range(rows):
            for j in range(cols):
                if j + 1 < cols:
                    edges.append((i * cols + j, i * cols + j + 1))
                if i + 1 < rows:
                    edges.append((i * cols + j, (i + 1) * cols + j))
    toggles = {t: r.random() < 0.3 for t in ("parallel", "loops", "opposite", "isolated", "floats", "deletions")}
    if n and toggles["parallel"]:
        edges += [r.choice(edges) for _ in range(max(1, len(edges) // 5))] if edges else []
    if n and toggles["loops"]:
        edges += [(v, v) for v in r.sample(range(n), max(1, n // 5))]
    if edges and toggles["opposite"]:
        edges += [(v, u) for (u, v) in r.sample(edges, max(1, len(edges) // 6))]
    if toggles["isolated"]:
        n += r.choice([1, 2])
    r.shuffle(edges) if family in ("gnp", "clusters") else None
    rows = []
    for (u, v) in edges:
        kind = r.choices("ifsm", weights=[80, 20 if toggles["floats"] else 0, 5, 5])[0]
        w = r.randint(1, 9) if kind == "i" else (round(r.uniform(0.1, 5.0), 6) if kind == "f" else 0)
        rows.append((u, v, kind, w, r.randint(-3, 9), r.randint(1, 5), r.randint(0, 9)))
    deleted_nodes, deleted_edges, rolled_back = [], [], []
    if toggles["deletions"] and n:
        deleted_nodes = sorted(r.sample(range(n), max(1, n // 6)))
        deleted_edges = sorted(r.sample(range(len(rows)), len(rows) // 8)) if rows else []
        rolled_back = [(r.randrange(n), r.randrange(n)) for _ in range(2)]
    return family, n, rows, deleted_nodes, deleted_edges, rolled_back


def weight_of(kind, w):
    return float(w) if kind in "if" else 1.0


def groups(parts):
    return " | ".join(" ".join(str(v) for v in sorted(p)) for p in sorted(parts, key=lambda p: min(p)))


def pairs(d):
    return " ".join(f"{k}:{v!r}" for k, v in sorted(d.items()))


def lpa_model(nodes, edges, budget=100):
    pos = {v: i for i, v in enumerate(nodes)}
    out = [[] for _ in nodes]
    inn = [[] for _ in nodes]
    for u, v in edges:
        out[pos[u]].append(pos[v])
        inn[pos[v]].append(pos[u])
    label = list(range(len(nodes)))
    for _ in range(budget):
        changed = False
        for v in range(len(nodes)):
            cnt = {}
            for t in out[v] + inn[v]:
                cnt[label[t]] = cnt.get(label[t], 0) + 1
            if not cnt:
                continue
            best = max(cnt.values())
            new = min(l for l, c in cnt.items() if c == best)
            if new != label[v]:
                label[v] = new
                changed = True
        if not changed:
            break
    by = {}
    for i, l in enumerate(label):
        by.setdefault(l, []).append(nodes[i])
    return list(by.values())


def louvain_model(nodes, edges, gamma):
    n = len(nodes)
    pos = {v: i for i, v in enumerate(nodes)}
    nb = [dict() for _ in range(n)]
    for u, v in edges:
        i, j = pos[u], pos[v]
        nb[i][j] = nb[i].get(j, 0.0) + 1.0
        nb[j][i] = nb[j].get(i, 0.0) + 1.0
    m = float(len(edges))
    comm = list(range(n))
    if m == 0:
        return [[v] for v in nodes]
    deg = [sum(nb[i].values()) for i in range(n)]
    tot = deg[:]
    two_m = 2.0 * m
    for _ in range(1000):
        moved = False
        for i in range(n):
            k = deg[i]
            if k == 0:
                continue
            own = comm[i]
            link, order = {}, []
            for j in sorted(nb[i]):
                if j == i:
                    continue
                c = comm[j]
                if c not in link:
                    link[c] = 0.0
                    order.append(c)
                link[c] += nb[i][j]
            w_own = link.get(own, 0.0)
            best, best_gain = own, 1e-9 * m
            for c in order:
                if c == own:
                    continue
                gain = (link[c] - w_own) - gamma * k * (tot[c] - tot[own] + k) / two_m
                if gain > best_gain:
                    best, best_gain = c, gain
            if best != own:
                tot[own] -= k
                tot[best] += k
                comm[i] = best
                moved = True
        if not moved:
            break
    by = {}
    for i, c in enumerate(comm):
        by.setdefault(c, []).append(nodes[i])
    return list(by.values())


def case_lines(seed):
    family, n, rows, deleted_nodes, deleted_edges, rolled_back = make_graph(seed)
    out = [f"case {seed} {family}", f"n {n}"]
    out.append("edges " + " ".join(f"{u}:{v}:{k}:{w}:{nw}:{c}:{co}" for (u, v, k, w, nw, c, co) in rows))
    out.append("deleted_nodes " + " ".join(map(str, deleted_nodes)))
    out.append("deleted_edges " + " ".join(map(str, deleted_edges)))
    out.append("rolled_back " + " ".join(f"{u}:{v}" for u, v in rolled_back))

    nodes = [v for v in range(n) if v not in set(deleted_nodes)]
    alive = set(nodes)
    vis = [row for i, row in enumerate(rows) if i not in set(deleted_edges) and row[0] in alive and row[1] in alive]
    E = [(u, v) for (u, v, *_rest) in vis]
    M = nx.MultiDiGraph()
    M.add_nodes_from(nodes)
    D, Dnw, Dcap, Umin = nx.DiGraph(), nx.DiGraph(), nx.DiGraph(), nx.Graph()
    for G in (D, Dnw, Dcap, Umin):
        G.add_nodes_from(nodes)
    for (u, v, k, w, nw, cap, cost) in vis:
        wt = weight_of(k, w)
        M.add_edge(u, v, w=wt, cap=cap, cost=cost)
        if not D.has_edge(u, v) or D[u][v]["w"] > wt:
            D.add_edge(u, v, w=wt)
        if not Dnw.has_edge(u, v) or Dnw[u][v]["nw"] > nw:
            Dnw.add_edge(u, v, nw=nw)
        if u != v:
            Dcap.add_edge(u, v, cap=Dcap[u][v]["cap"] + cap if Dcap.has_edge(u, v) else cap)
            if not Umin.has_edge(u, v) or Umin[u][v]["w"] > wt:
                Umin.add_edge(u, v, w=wt)
    U = nx.Graph()
    U.add_nodes_from(nodes)
    U.add_edges_from((u, v) for (u, v) in E if u != v)
    has_loops = any(u == v for (u, v) in E)
    has_parallel = M.number_of_edges() != D.number_of_edges()
    floats = any(k == "f" for (_, _, k, *_r) in vis)

    if not nodes:
        out.append("end")
        return out
    s, t = nodes[0], nodes[-1]
    out.append(f"source {s} {t}")
    out.append("bfs " + " ".join(map(str, [s] + [v for _, v in nx.bfs_edges(M, s)])))
    out.append("layers " + " | ".join(" ".join(map(str, layer)) for layer in nx.bfs_layers(M, s)))
    out.append("dfs " + " ".join(map(str, nx.dfs_postorder_nodes(M, s))))
    out.append("dfs_all " + " ".join(map(str, nx.dfs_postorder_nodes(M))))
    out.append("wcc " + groups(nx.weakly_connected_components(M)))
    out.append("scc " + groups(nx.strongly_connected_components(M)))
    out.append(f"is_dag {int(nx.is_directed_acyclic_graph(M))}")
    out.append(f"floats {int(floats)}")
    out.append("dijkstra " + pairs(nx.single_source_dijkstra_path_length(D, s, weight="w")))
    try:
        out.append("bf " + pairs({k: float(v) for k, v in nx.single_source_bellman_ford_path_length(Dnw, s, weight="nw").items()}))
    except nx.NetworkXUnbounded:
        out.append("bf_cycle")
    if len(nodes) <= 15:
        fw = nx.floyd_warshall(D, weight="w")
        out.append("fw " + " ".join(f"{u}:{v}:{fw[u][v]!r}" for u in nodes for v in nodes if fw[u][v] != math.inf))
    out.append("indeg " + pairs(dict(M.in_degree())))
    out.append("outdeg " + pairs(dict(M.out_degree())))
    out.append("degnorm " + pairs(nx.degree_centrality(M)) if len(nodes) > 1 else "degnorm " + pairs({v: 0.0 for v in nodes}))
    R = D.reverse()
    out.append("close0 " + pairs(nx.closeness_centrality(R, wf_improved=False)))
    out.append("close1 " + pairs(nx.closeness_centrality(R, wf_improved=True)))
    if not has_parallel:
        out.append("btw0 " + pairs(nx.betweenness_centrality(D, normalized=False)))
        out.append("btw1 " + pairs(nx.betweenness_centrality(D, normalized=True)))
    out.append("pr " + pairs(_pagerank_python(M, alpha=0.85, max_iter=10000, tol=1e-13)))
    out.append("lpa " + groups(lpa_model(nodes, E)))
    Uw = nx.Graph()
    Uw.add_nodes_from(nodes)
    for (u, v) in E:
        Uw.add_edge(u, v, weight=Uw[u][v]["weight"] + 1 if Uw.has_edge(u, v) else 1)
    for gamma in (1.0, 2.0):
        parts = louvain_model(nodes, E, gamma)
        q = nx.community.modularity(Uw, parts, weight="weight", resolution=gamma) if E else 0.0
        key = f"louvain{int(gamma)}"
        out.append(f"{key} {gamma!r} {q!r} " + groups(parts))
    if not has_loops:
        out.append("core " + pairs(nx.core_number(U)))
    out.append("ap " + " ".join(map(str, sorted(nx.articulation_points(U)))))
    out.append("bridges " + " ".join(f"{min(a, b)}:{max(a, b)}" for a, b in sorted(tuple(sorted(e)) for e in nx.bridges(U))))
    tree = nx.minimum_spanning_tree(Umin, weight="w")
    out.append(f"mst {sum(d['w'] for _, _, d in tree.edges(data=True))!r} {tree.number_of_edges()}")
    if s != t:
        F = nx.maximum_flow_value(Dcap, s, t, capacity="cap")
        cost = 0
        if F:
            Md = nx.MultiDiGraph()
            Md.add_nodes_from(nodes)
            Md.add_edges_from((u, v, {"cap": c, "cost": co}) for (u, v, _k, _w, _nw, c, co) in vis if u != v)
            Md.nodes[s]["demand"] = -F
            Md.nodes[t]["demand"] = F
            cost = nx.min_cost_flow_cost(Md, capacity="cap", weight="cost")
        out.append(f"flow {F} {cost}")
    out.append("end")
    return out


def main():
    lines = []
    for seed in SEEDS:
        lines += case_lines(seed)
    # No name and no time stamp in the header, so the bytes only change with the cases.
    with open("nx_cases.txt.gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as f:
            f.write(("\n".join(lines) + "\n").encode())


if __name__ == "__main__":
    main()
