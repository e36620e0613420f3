"""Whole-graph queries on several threads, from Python: velmora with 1, 2, 4 and
8 threads beside Kuzu 0.11 with one thread and with its default thread count.

Two generated graphs, the same seeded data in both systems:

  citation  Paper nodes (pid, venue 0..999, year 1990..2023, score 0..99;
            300k, --quick 30k), CITES edges (2M drawn, --quick 200k) whose
            cited end is heavy-tailed (Zipf-like, exponent 0.8) and citing end
            mildly so (0.3), no self-loops or repeats; Topic nodes (2,000)
            with HAS_TOPIC edges (0 to 3 per paper, a tenth of the papers
            none); Author nodes (60k) with WROTE edges (1 to 3 per paper).
  shop      User nodes (country 0..49; 200k), Product nodes (price 1..1000;
            50k), Category nodes (200); BOUGHT edges (quantity 1..5; 1.5M,
            products heavy-tailed), VIEWED edges (1.5M), IN_CATEGORY (one per
            product).

Each query runs from its text to Python values; every figure is the median
wall time of --runs calls after a warm-up call. velmora's threads are set by
VELMORA_THREADS between calls, Kuzu's by set_max_threads_for_exec. The answers
are compared (a mismatch fails the run). The machine may be shared: the load
average is printed with each row, and wall times on a loaded machine are
longer with more threads.

Goals: 8 threads at least 5x one thread on the triangle count, the grouped
aggregates and the scan-filter-count; every whole-graph query at or under
0.5x Kuzu at its default; the anchored query no slower with the threads on.

--baseline DIR compares small calls with another build's module (DIR holds
its velmora*.so, say a Release build of main): anchored queries on one
thread (median wall time a call) and a mix of them from 4 Python threads
(calls a second), on the shop graph at a fifth of its size, each build in a
process of its own, the two taking turns over --rounds rounds; the ratio is
this build's time over the baseline's (goal: at most 1.05).

Run through bench/python/run_parallel_bench.
"""

import argparse
import gc
import os
import random
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_parallel_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402
from commerce_bench import zipf_sampler  # noqa: E402

THREADS = (1, 2, 4, 8)

# (name, speed-up goal of 8 threads over 1 or None, whole-graph, text)
CITATION_QUERIES = [
    ("triangle count", 5.0, True,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(c:Paper), (a)-[:CITES]->(c) RETURN count(a)"),
    ("scan-filter-count", 5.0, True,
     "MATCH (p:Paper) WHERE p.year >= 2000 AND p.venue < 500 RETURN count(p)"),
    ("per venue avg+count, top 10", 5.0, True,
     "MATCH (p:Paper)-[:CITES]->(q:Paper) RETURN p.venue AS v, avg(q.year) AS y, count(q) AS n "
     "ORDER BY n DESC, v LIMIT 10"),
    ("per topic sum since 2015, top 20", 5.0, True,
     "MATCH (p:Paper)-[:HAS_TOPIC]->(t:Topic) WHERE p.year >= 2015 RETURN t.name AS t, sum(p.score) AS s "
     "ORDER BY s DESC, t LIMIT 20"),
    ("top authors by citations", 5.0, True,
     "MATCH (a:Author)-[:WROTE]->(p:Paper)<-[:CITES]-(q:Paper) RETURN a.name AS a, count(q) AS c "
     "ORDER BY c DESC, a LIMIT 10"),
    ("papers with no topic", None, True,
     "MATCH (p:Paper) WHERE NOT EXISTS { MATCH (p)-[:HAS_TOPIC]->(t:Topic) } RETURN count(p)"),
    ("anchored: citations of one paper", None, False,
     "MATCH (p:Paper)-[:CITES]->(q:Paper) WHERE p.pid = 4242 RETURN count(q)"),
]

SHOP_QUERIES = [
    ("per country bought, count", 5.0, True,
     "MATCH (u:User)-[b:BOUGHT]->(p:Product) RETURN u.country AS c, sum(b.quantity) AS q, count(p) AS n ORDER BY c"),
    ("per category revenue", 5.0, True,
     "MATCH (u:User)-[b:BOUGHT]->(p:Product)-[:IN_CATEGORY]->(c:Category) "
     "RETURN c.name AS c, sum(p.price) AS s ORDER BY c"),
    ("expensive views", None, True,
     "MATCH (u:User)-[:VIEWED]->(p:Product) WHERE p.price > 900 RETURN count(u)"),
    ("anchored: one user's purchases", None, False,
     "MATCH (u:User)-[:BOUGHT]->(p:Product) WHERE u.uid = 777 RETURN count(p)"),
]


class Graph:
    """Node tables (label -> list of property dicts, keyed by position) and edge tables."""

    def __init__(self):
        self.nodes = {}   # label -> (columns, rows)
        self.edges = {}   # type -> (from label, to label, columns, rows of (from, to, *values))

    def load_velmora(self):
        db = velmora.VelmoraDB()
        create_node, create_edge = db.create_node, db.create_edge
        ids = {}
        for label, (columns, rows) in self.nodes.items():
            ids[label] = [create_node([label], dict(zip(columns, row))).id for row in rows]
        for kind, (src, dst, columns, rows) in self.edges.items():
            a_ids, b_ids = ids[src], ids[dst]
            for row in rows:
                props = dict(zip(columns, row[2:])) if columns else None
                if props:
                    create_edge(a_ids[row[0]], b_ids[row[1]], kind, props)
                else:
                    create_edge(a_ids[row[0]], b_ids[row[1]], kind)
        return db

    def load_kuzu(self, kuzu, folder):
        database = kuzu.Database(":memory:")
        conn = kuzu.Connection(database)
        for label, (columns, rows) in self.nodes.items():
            types = ", ".join(f"{c} {'STRING' if isinstance(rows[0][i], str) else 'INT64'}"
                              for i, c in enumerate(columns))
            conn.execute(f"CREATE NODE TABLE {label}(pk INT64, {types}, PRIMARY KEY (pk))")
            path = os.path.join(folder, f"{label}.csv")
            with open(path, "w") as f:
                for pk, row in enumerate(rows):
                    f.write(",".join(map(str, (pk, *row))) + "\n")
            conn.execute(f"COPY {label} FROM '{path}' (HEADER=false)")
        for kind, (src, dst, columns, rows) in self.edges.items():
            extra = "".join(f", {c} INT64" for c in columns)
            conn.execute(f"CREATE REL TABLE {kind}(FROM {src} TO {dst}{extra})")
            path = os.path.join(folder, f"{kind}.csv")
            with open(path, "w") as f:
                for row in rows:
                    f.write(",".join(map(str, row)) + "\n")
            conn.execute(f"COPY {kind} FROM '{path}' (HEADER=false)")
        return database

    def size(self):
        return sum(len(r) for _, r in self.nodes.values()), sum(len(e[3]) for e in self.edges.values())


def citation(scale, seed):
    rng = random.Random(seed)
    g = Graph()
    papers = round(300_000 * scale)
    g.nodes["Paper"] = (["pid", "venue", "year", "score"],
                        [(i, rng.randrange(1000), rng.randint(1990, 2023), rng.randrange(100)) for i in range(papers)])
    topics, authors = 2000, round(60_000 * scale)
    g.nodes["Topic"] = (["name"], [(f"t{i}",) for i in range(topics)])
    g.nodes["Author"] = (["name"], [(f"a{i}",) for i in range(authors)])
    citing, cited = zipf_sampler(papers, 0.3, rng), zipf_sampler(papers, 0.8, rng)
    n = round(2_000_000 * scale)
    cites = list(dict.fromkeys((a, b) for a, b in zip(citing(n), cited(n)) if a != b))
    g.edges["CITES"] = ("Paper", "Paper", [], cites)
    has_topic, wrote = [], []
    for p in range(papers):
        if rng.random() >= 0.1:
            for t in rng.sample(range(topics), rng.randint(1, 3)):
                has_topic.append((p, t))
        for a in rng.sample(range(authors), rng.randint(1, 3)):
            wrote.append((a, p))
    g.edges["HAS_TOPIC"] = ("Paper", "Topic", [], has_topic)
    g.edges["WROTE"] = ("Author", "Paper", [], wrote)
    return g


def shop(scale, seed):
    rng = random.Random(seed)
    g = Graph()
    users, products, categories = round(200_000 * scale), round(50_000 * scale), 200
    g.nodes["User"] = (["uid", "country"], [(i, rng.randrange(50)) for i in range(users)])
    g.nodes["Product"] = (["pid", "price"], [(i, rng.randint(1, 1000)) for i in range(products)])
    g.nodes["Category"] = (["name"], [(f"c{i}",) for i in range(categories)])
    hot = zipf_sampler(products, 0.7, rng)
    n = round(1_500_000 * scale)
    g.edges["BOUGHT"] = ("User", "Product", ["quantity"],
                         [(rng.randrange(users), p, rng.randint(1, 5)) for p in hot(n)])
    g.edges["VIEWED"] = ("User", "Product", [], [(rng.randrange(users), p) for p in hot(n)])
    g.edges["IN_CATEGORY"] = ("Product", "Category", [], [(p, rng.randrange(categories)) for p in range(products)])
    return g


def load_average():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def median_time(work, runs):
    answer = work()
    times = []
    for _ in range(runs):
        gc.collect()
        start = time.perf_counter()
        answer = work()
        times.append(time.perf_counter() - start)
    return statistics.median(times), answer


def normal(rows):
    """Rows as tuples, floats rounded (the systems add in different orders)."""
    return [tuple(round(v, 6) if isinstance(v, float) else v for v in row) for row in rows]


def run_graph(name, graph, queries, kuzu, folder, runs, failures):
    t0 = time.perf_counter()
    db = graph.load_velmora()
    t1 = time.perf_counter()
    database = graph.load_kuzu(kuzu, folder)
    t2 = time.perf_counter()
    conn = kuzu.Connection(database)
    kuzu_default = os.cpu_count()
    nodes, edges = graph.size()
    print(f"\n{name}: {nodes} nodes, {edges} edges (loaded: velmora {t1 - t0:.1f} s, Kuzu {t2 - t1:.1f} s)")
    head = "".join(f"{f'v {t}t':>9}" for t in THREADS)
    print(f"{'query (wall ms)':<36}{head}{'k 1t':>9}{f'k {kuzu_default}t':>9}{'8t/1t':>7}{'8t/k':>7}  goals"
          "           load average", flush=True)
    for what, speedup_goal, whole, text in queries:
        ours = {}
        answer = None
        for t in THREADS:
            os.environ["VELMORA_THREADS"] = str(t)
            ours[t], got = median_time(lambda: normal(tuple(r.values()) for r in db.execute(text).to_list()), runs)
            if answer is not None and got != answer:
                failures.append(f"{what}: {t} threads answer {got[:3]} differs from 1 thread's {answer[:3]}")
            answer = got
        theirs = {}
        for t in (1, kuzu_default):
            conn.set_max_threads_for_exec(t)
            theirs[t], expected = median_time(lambda: normal(tuple(r) for r in conn.execute(text).get_all()), runs)
        if sorted(answer) != sorted(expected):
            failures.append(f"{what}: velmora {answer[:3]}, Kuzu {expected[:3]}")
            print("!" * 20 + f" MISMATCH in {what}", flush=True)
        speedup = ours[1] / ours[8]
        vs_kuzu = ours[8] / theirs[kuzu_default]
        goals = []
        if speedup_goal:
            goals.append(f"x{speedup_goal:.0f} {'met' if speedup >= speedup_goal else 'MISSED'}")
        if whole:
            goals.append(f"0.5k {'met' if vs_kuzu <= 0.5 else 'MISSED'}")
        cells = "".join(f"{ours[t] * 1e3:9.1f}" for t in THREADS)
        print(f"{what:<36}{cells}{theirs[1] * 1e3:9.1f}{theirs[kuzu_default] * 1e3:9.1f}{speedup:7.2f}{vs_kuzu:7.2f}"
              f"  {', '.join(goals):<15} {load_average()}", flush=True)
    os.environ.pop("VELMORA_THREADS", None)


# Small calls, each with a new random key: (name, text, parameter, key range of the shop graph).
SMALL_QUERIES = [
    ("one user's purchases", "MATCH (u:User)-[:BOUGHT]->(p:Product) WHERE u.uid = $k RETURN count(p)", "users"),
    ("one user's country", "MATCH (u:User) WHERE u.uid = $k RETURN u.country", "users"),
    ("one product's viewers by country",
     "MATCH (u:User)-[:VIEWED]->(p:Product) WHERE p.pid = $k RETURN u.country AS c, count() AS n "
     "ORDER BY n DESC, c LIMIT 3", "products"),
]
SMALL_SCALE = 0.2


def small_calls(runs):
    """This process's figures for small calls, as JSON on stdout."""
    graph = shop(SMALL_SCALE, 41)
    db = graph.load_velmora()
    keys = {"users": len(graph.nodes["User"][1]), "products": len(graph.nodes["Product"][1])}
    rng = random.Random(7)
    figures = {}
    for name, text, key in SMALL_QUERIES:
        for _ in range(200):
            db.execute(text, {"k": rng.randrange(keys[key])})
        times = []
        for _ in range(runs):
            params = {"k": rng.randrange(keys[key])}
            start = time.perf_counter()
            db.execute(text, params)
            times.append(time.perf_counter() - start)
        figures[name] = statistics.median(times)
    calls_each = runs
    barrier = threading.Barrier(5)

    def worker(seed):
        r = random.Random(seed)
        barrier.wait()
        for i in range(calls_each):
            _, text, key = SMALL_QUERIES[i % len(SMALL_QUERIES)]
            db.execute(text, {"k": r.randrange(keys[key])})

    threads = [threading.Thread(target=worker, args=(s,)) for s in range(4)]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    figures["4 threads (calls/s)"] = 4 * calls_each / (time.perf_counter() - start)
    print(json.dumps(figures))


def compare_small(baseline, rounds, runs):
    """Small calls of this build beside those of the module in `baseline`, in turns."""
    ours_dir = os.environ.get("VELMORA_BUILD_PYTHON_DIR", "")
    results = {"this build": [], "baseline": []}
    for _ in range(rounds):
        for who, folder in (("baseline", baseline), ("this build", ours_dir)):
            env = dict(os.environ, PYTHONPATH=folder, VELMORA_BUILD_PYTHON_DIR=folder)
            env.pop("VELMORA_THREADS", None)
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--small-calls", "--runs", str(runs)],
                                 env=env, check=True, capture_output=True, text=True).stdout
            results[who].append(json.loads(out.strip().splitlines()[-1]))
    print(f"\nsmall calls, shop graph at {SMALL_SCALE} of its size, {rounds} rounds in turns "
          f"(median of rounds); baseline {baseline}")
    print(f"{'call':<40}{'baseline':>12}{'this build':>12}{'ratio':>8}  goal       load average")
    for name in results["baseline"][0]:
        base = statistics.median(r[name] for r in results["baseline"])
        ours = statistics.median(r[name] for r in results["this build"])
        per_second = name.endswith("(calls/s)")
        ratio = base / ours if per_second else ours / base  # time of ours over time of theirs
        unit = (lambda v: f"{v:12.0f}") if per_second else (lambda v: f"{v * 1e6:10.1f}us")
        print(f"{name:<40}{unit(base)}{unit(ours)}{ratio:8.3f}  {'met' if ratio <= 1.05 else 'MISSED':<10} "
              f"{load_average()}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="graphs a tenth of the size")
    parser.add_argument("--runs", type=int, default=5, help="timed calls per query after a warm-up (default 5)")
    parser.add_argument("--only", choices=["citation", "shop", "none"], help="one graph only (none: neither)")
    parser.add_argument("--baseline", help="folder of another build's module to compare small calls with")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the small-call comparison (default 3)")
    parser.add_argument("--small-calls", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.small_calls:
        small_calls(args.runs)
        return
    import kuzu

    scale = 0.1 if args.quick else 1.0
    print(f"velmora threads beside Kuzu {kuzu.__version__}; {os.cpu_count()} processors; "
          f"load average {load_average()}", flush=True)
    failures = []
    folder = tempfile.mkdtemp(prefix="parallel_bench_")
    try:
        if args.only not in ("shop", "none"):
            run_graph("citation", citation(scale, 37), CITATION_QUERIES, kuzu, folder, args.runs, failures)
        if args.only not in ("citation", "none"):
            run_graph("shop", shop(scale, 41), SHOP_QUERIES, kuzu, folder, args.runs, failures)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if args.baseline:
        compare_small(args.baseline, args.rounds, max(args.runs, 2000))
    print(f"\nload average at the end: {load_average()}")
    if failures:
        print(f"{len(failures)} mismatch(es):")
        for f in failures:
            print("  " + f)
        sys.exit(1)


if __name__ == "__main__":
    main()
