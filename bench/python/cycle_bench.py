"""Patterns that close a cycle, from Python: velmora beside Kuzu 0.11 on one thread.

Two generated power-law graphs, the same seeded data in both systems:

  citation  Paper nodes (venue 0..999; 400k, --quick 40k) and CITES edges
            (2M drawn, --quick 200k, less the self-loops and repeats) whose
            cited end is heavy-tailed (a Zipf-like law, exponent 0.8) and
            citing end mildly so (0.3), no self-loops, no parallel edges,
            created interleaved with AUTHORED_WITH and SAME_TOPIC edges
            (400k each; --quick 40k) between uniform papers.
  social    Person nodes (id, age 18..80; 200k, --quick 20k) and KNOWS edges
            (since 2000..2023; 1M, --quick 100k), both ends heavy-tailed
            (0.6), no self-loops, one edge per pair either way round;
            queried undirected and directed.

Neither graph has parallel edges: Kuzu counts a pair of nodes joined twice
once in its intersections, where the rows of a pattern count every edge.

Node positions are the primary key in Kuzu (pk, which no query names); every
other property is an ordinary column. velmora loads through create_node /
create_edge in memory, Kuzu by COPY from CSV in memory. Every query runs from
its text to a Python value (velmora: execute(...).scalar() / .to_list();
Kuzu: get_next() / get_all()), the garbage collector collected before each
call; each figure is the median of --runs calls after a warm-up call, in CPU
time of the process (both systems run the query on the calling process's
threads, Kuzu on one), so that a loaded machine's waits are not counted. The
answers are compared; a mismatch is printed loudly and fails the run.

The plan with the closing edge walked and tested row by row (the
close_by_adjacency switch off) is measured beside the default plan by the
C++ benchmark bench/cycle_bench.cpp (bench/run_bench cycle_bench).

Run through bench/python/run_cycle_bench. Ratios are velmora's time over
Kuzu's (below 1.0: velmora is faster).
"""

import argparse
import gc
import itertools
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_cycle_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

CITATION_QUERIES = [
    ("triangle, whole graph (goal <= 0.5)", 0.5,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(c:Paper), (a)-[:CITES]->(c) RETURN count(a)"),
    ("triangle, one venue", 1.0,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(c:Paper), (a)-[:CITES]->(c) WHERE a.venue = 7 RETURN count(a)"),
    ("triangle rows, one venue", 1.0,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(c:Paper), (a)-[:CITES]->(c) WHERE a.venue = 7 "
     "RETURN a.venue, b.venue, c.venue"),
    ("cyclic triangle, whole graph", 1.0,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(c:Paper)-[:CITES]->(a) RETURN count(a)"),
    ("diamond, one venue", 1.0,
     "MATCH (a:Paper)-[:CITES]->(b:Paper)-[:CITES]->(d:Paper), (a)-[:CITES]->(c:Paper)-[:CITES]->(d) "
     "WHERE a.venue = 7 RETURN count(a)"),
]
SOCIAL_QUERIES = [
    ("undirected triangle, whole graph", 1.0,
     "MATCH (a:Person)-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person), (a)-[:KNOWS]-(c) RETURN count(a)"),
    ("undirected triangle, one age", 1.0,
     "MATCH (a:Person)-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person), (a)-[:KNOWS]-(c) WHERE a.age = 30 RETURN count(a)"),
    ("triangle rows, closing edge filtered", 1.0,
     "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), (a)-[e:KNOWS]->(c) "
     "WHERE a.age = 30 AND e.since > 2015 RETURN a.id, b.id, c.id"),
    ("undirected square, one person", 1.0,
     "MATCH (a:Person)-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person)-[:KNOWS]-(d:Person)-[:KNOWS]-(a) "
     "WHERE a.id = 4242 RETURN count(a)"),
    ("triangle after WITH", 1.0,
     "MATCH (a:Person) WHERE a.age = 30 WITH a MATCH (a)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), "
     "(a)-[:KNOWS]->(c) RETURN count(a)"),
    ("triangle inside EXISTS", 1.0,
     "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age = 30 AND "
     "EXISTS { MATCH (a)-[:KNOWS]->(c:Person)-[:KNOWS]->(b) } RETURN count(a)"),
]


def zipf_sampler(n, skew, rng):
    """A function k -> k draws from 0..n-1, rank r with weight (r + 1) ** -skew, ranks a seeded permutation."""
    ranks = list(range(n))
    rng.shuffle(ranks)
    cumulative = list(itertools.accumulate((r + 1) ** -skew for r in ranks))
    population = range(n)
    return lambda k: rng.choices(population, cum_weights=cumulative, k=k)


class Citation:
    def __init__(self, scale, seed):
        rng = random.Random(seed)
        self.nodes = round(400_000 * scale)
        self.venues = [rng.randrange(1000) for _ in range(self.nodes)]
        citing, cited = zipf_sampler(self.nodes, 0.3, rng), zipf_sampler(self.nodes, 0.8, rng)
        n = round(2_000_000 * scale)
        # No self-loops and no parallel edges: Kuzu's intersections count a
        # pair of nodes joined twice once, where a pattern's rows (velmora's
        # answers) count each edge.
        edges = list(dict.fromkeys((a, b, "CITES") for a, b in zip(citing(n), cited(n)) if a != b))
        for kind in ("AUTHORED_WITH", "SAME_TOPIC"):
            m = round(400_000 * scale)
            edges += [(rng.randrange(self.nodes), rng.randrange(self.nodes), kind) for _ in range(m)]
        rng.shuffle(edges)
        self.edges = edges

    def load_velmora(self):
        db = velmora.VelmoraDB()
        create_node, create_edge = db.create_node, db.create_edge
        handles = [create_node(["Paper"], {"venue": v}).id for v in self.venues]
        for a, b, kind in self.edges:
            create_edge(handles[a], handles[b], kind)
        return db

    def load_kuzu(self, kuzu, folder):
        database = kuzu.Database(":memory:")
        conn = kuzu.Connection(database)
        conn.execute("CREATE NODE TABLE Paper(pk INT64, venue INT64, PRIMARY KEY (pk))")
        path = os.path.join(folder, "paper.csv")
        with open(path, "w") as f:
            for pk, v in enumerate(self.venues):
                f.write(f"{pk},{v}\n")
        conn.execute(f"COPY Paper FROM '{path}' (HEADER=false)")
        for kind in ("CITES", "AUTHORED_WITH", "SAME_TOPIC"):
            conn.execute(f"CREATE REL TABLE {kind}(FROM Paper TO Paper)")
            path = os.path.join(folder, f"{kind.lower()}.csv")
            with open(path, "w") as f:
                for a, b, k in self.edges:
                    if k == kind:
                        f.write(f"{a},{b}\n")
            conn.execute(f"COPY {kind} FROM '{path}' (HEADER=false)")
        return database


class Social:
    def __init__(self, scale, seed):
        rng = random.Random(seed)
        self.nodes = round(200_000 * scale)
        self.ages = [rng.randint(18, 80) for _ in range(self.nodes)]
        ends = zipf_sampler(self.nodes, 0.6, rng)
        n = round(1_000_000 * scale)
        edges, pairs = [], set()
        while len(edges) < n:
            for a, b in zip(ends(n), ends(n)):
                # One edge per pair of people, either way round (see Citation).
                if a != b and len(edges) < n and (a, b) not in pairs and (b, a) not in pairs:
                    pairs.add((a, b))
                    edges.append((a, b, 2000 + rng.randrange(24)))
        self.edges = edges

    def load_velmora(self):
        db = velmora.VelmoraDB()
        create_node, create_edge = db.create_node, db.create_edge
        handles = [create_node(["Person"], {"id": i, "age": a}).id for i, a in enumerate(self.ages)]
        for a, b, since in self.edges:
            create_edge(handles[a], handles[b], "KNOWS", {"since": since})
        return db

    def load_kuzu(self, kuzu, folder):
        database = kuzu.Database(":memory:")
        conn = kuzu.Connection(database)
        conn.execute("CREATE NODE TABLE Person(pk INT64, id INT64, age INT64, PRIMARY KEY (pk))")
        conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)")
        path = os.path.join(folder, "person.csv")
        with open(path, "w") as f:
            for pk, a in enumerate(self.ages):
                f.write(f"{pk},{pk},{a}\n")
        conn.execute(f"COPY Person FROM '{path}' (HEADER=false)")
        path = os.path.join(folder, "knows.csv")
        with open(path, "w") as f:
            for a, b, since in self.edges:
                f.write(f"{a},{b},{since}\n")
        conn.execute(f"COPY KNOWS FROM '{path}' (HEADER=false)")
        return database


def timed(work):
    """CPU seconds of the process (the machine may be shared: waiting for a core is not counted), the answer."""
    gc.collect()
    start = time.process_time()
    result = work()
    return time.process_time() - start, result


def median_time(work, runs):
    _, answer = timed(work)
    times = []
    for _ in range(runs):
        seconds, answer = timed(work)
        times.append(seconds)
    return statistics.median(times), answer


def load_average():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def run_graph(name, graph, queries, kuzu, folder, runs, failures):
    t0 = time.perf_counter()
    db = graph.load_velmora()
    t1 = time.perf_counter()
    database = graph.load_kuzu(kuzu, folder)
    t2 = time.perf_counter()
    conn = kuzu.Connection(database)
    conn.set_max_threads_for_exec(1)
    print(f"\n{name}: {graph.nodes} nodes, {len(graph.edges)} edges "
          f"(loaded: velmora {t1 - t0:.1f} s, Kuzu {t2 - t1:.1f} s)", flush=True)
    print(f"{'query':<42}{'velmora cpu ms':>15}{'kuzu cpu ms':>12}{'v/kuzu':>8}  goal        load average", flush=True)
    for what, goal, text in queries:
        rows = "RETURN a.venue, b.venue" in text or "RETURN a.id, b.id" in text
        if rows:
            ours = lambda: sorted(tuple(r.values()) for r in db.execute(text).to_list())  # noqa: E731
            theirs = lambda: sorted(tuple(r) for r in conn.execute(text).get_all())  # noqa: E731
        else:
            ours = lambda: db.execute(text).scalar()  # noqa: E731
            theirs = lambda: conn.execute(text).get_next()[0]  # noqa: E731
        v, answer = median_time(ours, runs)
        k, expected = median_time(theirs, runs)
        ratio = v / k
        verdict = f"<= {goal:.1f} {'met' if ratio <= goal else 'MISSED'}"
        shown = f"{len(answer)} rows" if isinstance(answer, list) else str(answer)
        print(f"{what:<42}{v * 1e3:15.1f}{k * 1e3:12.1f}{ratio:8.2f}  {verdict:<11} {load_average()}  "
              f"({shown})", flush=True)
        if answer != expected:
            message = f"MISMATCH in {what}: velmora {shown}, Kuzu {expected if not isinstance(expected, list) else len(expected)}"
            print("!" * 20 + " " + message, flush=True)
            failures.append(message)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="graphs a tenth of the size")
    parser.add_argument("--runs", type=int, default=3, help="timed calls per query after a warm-up (default 3)")
    parser.add_argument("--only", choices=["citation", "social"], help="one graph only")
    args = parser.parse_args()
    import kuzu

    scale = 0.1 if args.quick else 1.0
    print(f"velmora beside Kuzu {kuzu.__version__} (one thread); load average {load_average()}", flush=True)
    failures = []
    folder = tempfile.mkdtemp(prefix="cycle_bench_")
    try:
        if args.only != "social":
            run_graph("citation", Citation(scale, 37), CITATION_QUERIES, kuzu, folder, args.runs, failures)
        if args.only != "citation":
            run_graph("social", Social(scale, 41), SOCIAL_QUERIES, kuzu, folder, args.runs, failures)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"\nload average at the end: {load_average()}")
    if failures:
        print(f"{len(failures)} mismatch(es)")
        sys.exit(1)


if __name__ == "__main__":
    main()
