"""Algorithms and threads: the interpreter lock is free while an algorithm
runs, algorithms run beside writers and asynchronous queries, and deep graphs
run on a small thread stack."""

import asyncio
import math
import threading
import time

import networkx as nx
import pytest

import velmora


def random_db(n, m, seed):
    g = nx.gnm_random_graph(n, m, seed=seed, directed=True)
    db = velmora.VelmoraDB()
    for _ in range(n):
        db.create_node(["N"])
    for u, v in g.edges:
        db.create_edge(u, v, "E", {"w": float((u * 7 + v) % 10 + 1)})
    return db


def test_other_threads_run_during_a_long_algorithm():
    db = random_db(2000, 20000, 1)
    alg = db.algorithms
    started = threading.Event()
    stop = threading.Event()
    stamps, made = [], []

    def other():
        started.wait()
        while not stop.is_set():
            stamps.append(time.perf_counter())
            made.append(db.create_node(["Other"]).id)  # writes while the algorithm reads
            db.as_networkx().has_node(0)

    t = threading.Thread(target=other)
    t.start()
    begin = time.perf_counter()
    started.set()
    scores = alg.betweenness_centrality()
    end = time.perf_counter()
    stop.set()
    t.join(timeout=60)
    assert not t.is_alive()
    assert end - begin > 0.05, "the algorithm ran too briefly to tell"
    margin = (end - begin) / 4
    inside = [s for s in stamps if begin + margin < s < end - margin]
    assert inside, f"no other thread ran during {end - begin:.3f} s"
    assert len(scores) >= 2000 and made


def check_pagerank(scores):
    if scores:
        assert math.isclose(sum(scores.values()), 1.0, abs_tol=1e-6)


def test_algorithms_beside_writers_and_queries():
    db = random_db(300, 1500, 2)
    errors = []

    def reader():
        try:
            for _ in range(25):
                alg = db.algorithms
                check_pagerank(alg.pagerank())
                order = alg.bfs(0)
                assert len(order) == len(set(order))
                groups = set(alg.connected_components().values())
                assert groups == set(range(len(groups)))
                assert db.as_quarix().graph_stats()["nodes"] >= 300
                alg.kcore()
                alg.louvain()
        except Exception as e:  # reported by the main thread
            errors.append(e)

    def writer():
        try:
            for i in range(300):
                a = db.create_node(["W"]).id
                db.create_edge(a, i % 300, "E", {"w": 1.0})
                if i % 10 == 0:
                    db.execute("INSERT (:Q {i: 1})")
                    db.execute("MATCH (n:Q) RETURN n")
                if i % 25 == 0:
                    db.delete_node(a)
        except Exception as e:
            errors.append(e)

    threads = [threading.Thread(target=reader) for _ in range(2)] + [threading.Thread(target=writer)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    assert not errors, errors


def test_algorithms_beside_asynchronous_inserts():
    db = random_db(200, 800, 3)

    async def run():
        pending = [asyncio.ensure_future(db.execute_async("INSERT (:A {i: 1})")) for _ in range(100)]
        for _ in range(20):
            check_pagerank(db.algorithms.pagerank())
            order = db.algorithms.bfs(0)
            assert len(order) == len(set(order))
            await asyncio.sleep(0)
        await asyncio.gather(*pending)

    asyncio.run(asyncio.wait_for(run(), timeout=120))
    assert db.as_quarix().graph_stats()["nodes"] == 300


N_DEEP = 300_000


@pytest.fixture(scope="module")
def deep_path():
    db = velmora.VelmoraDB()
    for _ in range(N_DEEP):
        db.create_node(["P"])
    for i in range(N_DEEP - 1):
        db.create_edge(i, i + 1, "NEXT")
    return db


def on_small_stack(fn):
    """Runs fn() on a thread with a 256 KiB stack and returns its result."""
    out = {}

    def body():
        try:
            out["value"] = fn()
        except BaseException as e:  # re-raised below
            out["error"] = e

    old = threading.stack_size(256 * 1024)
    try:
        t = threading.Thread(target=body)
        t.start()
    finally:
        threading.stack_size(old)
    t.join()
    if "error" in out:
        raise out["error"]
    return out["value"]


DEEP_CHECKS = {
    "bfs": lambda alg, n: alg.bfs(0) == list(range(n)),
    "bfs_layers": lambda alg, n: len(alg.bfs_layers(0)) == n,
    "dfs": lambda alg, n: alg.dfs(0) == list(range(n - 1, -1, -1)),
    "dfs_all": lambda alg, n: sorted(alg.dfs_all()) == list(range(n)),
    "connected_components": lambda alg, n: set(alg.connected_components().values()) == {0},
    "strongly_connected_components": lambda alg, n: len(alg.strongly_connected_components()) == n,
    "topological_sort": lambda alg, n: alg.topological_sort() == list(range(n)),
    "dijkstra": lambda alg, n: alg.dijkstra(0)[n - 1] == n - 1,
    "dijkstra_path": lambda alg, n: alg.dijkstra(0, n - 1)[1] == list(range(n)),
    "astar": lambda alg, n: alg.astar(0, n - 1)[0] == n - 1,
    "floyd_warshall": None,
    "degree_centrality": lambda alg, n: len(alg.degree_centrality()) == n,
    "pagerank": lambda alg, n: math.isclose(sum(alg.pagerank().values()), 1.0, abs_tol=1e-6),
    "label_propagation": lambda alg, n: len(alg.label_propagation()) == n,
    "louvain": lambda alg, n: alg.louvain()["num_communities"] < n,
    "kruskal": lambda alg, n: len(alg.kruskal()["edges"]) == n - 1,
    "prim": lambda alg, n: alg.prim(start=n // 2)["total_weight"] == n - 1,
    "max_flow": lambda alg, n: alg.max_flow(0, n - 1)["max_flow"] == 1.0,
    "min_cost_max_flow": lambda alg, n: alg.min_cost_max_flow(0, n - 1)["max_flow"] == 1.0,
    "articulation_points": lambda alg, n: len(alg.articulation_points()) == n - 2,
    "bridges": lambda alg, n: len(alg.bridges()) == n - 1,
    "kcore": lambda alg, n: alg.kcore()["max_core"] == 1,
}


@pytest.mark.parametrize("name", list(DEEP_CHECKS))
def test_deep_path_on_a_small_stack(deep_path, name):
    alg = deep_path.algorithms
    check = DEEP_CHECKS[name]
    if check is None:
        with pytest.raises(ValueError):
            on_small_stack(lambda: alg.floyd_warshall())
        return
    assert on_small_stack(lambda: check(alg, N_DEEP))


def test_deep_path_adapters_on_a_small_stack(deep_path):
    n = N_DEEP
    ad, qx = deep_path.as_networkx(), deep_path.as_quarix()
    assert on_small_stack(lambda: ad.shortest_path(0, n - 1)) == list(range(n))
    assert on_small_stack(lambda: len(ad.connected_components())) == 1
    assert on_small_stack(lambda: qx.shortest_path(0, n - 1, method="astar"))[0] == n - 1
    assert on_small_stack(lambda: qx.graph_stats())["components"] == 1
    und = deep_path.as_networkx(directed=False)
    assert on_small_stack(lambda: und.shortest_path_length(n - 1, 0)) == n - 1
