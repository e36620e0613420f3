"""The database from Python beside its peers, on the same data in one run.

  load, in memory     create_node / create_edge      vs NetworkX add_node / add_edge
  load, on disk       the same into a directory      vs SQLite (WAL, synchronous=NORMAL), one autocommit INSERT each
  queries             two MATCH queries to lists     vs Kuzu 0.11 with one thread
  to_list             QueryResult.to_list() of 1M rows x 2 columns vs the same dicts (and lists) built
                      in Python, AsyncQueryResult.rows() vs the same lists, both sides with the garbage
                      collector on, then both with it off

Run through bench/python/run_database_bench, which makes the benchmark's own
environment with the peers. Ratios are velmora's time over the peer's (below
1.0 means velmora is faster).
"""

import argparse
import asyncio
import gc
import os
import random
import shutil
import sqlite3
import sys
import tempfile
import time

# Figures only of the Release module (assertions off) in the peers'
# environment: run directly, the script hands itself to its runner.
if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_database_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

FIRST = ["Ann", "Bob", "Cid", "Dee", "Eve", "Fay", "Gus", "Hal"]


def make_data(nodes, edges, seed):
    rng = random.Random(seed)
    people = []
    for i in range(nodes):
        second = "Employee" if i % 2 else "Customer"
        people.append((second, f"{FIRST[i % len(FIRST)]}{i}", rng.randint(18, 90), rng.random()))
    links = [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(edges)]
    return people, links


def timed(work, collector=True):
    """Seconds of one call, after a collection; with the garbage collector
    enabled (as a program runs) or disabled (construction alone)."""
    gc.collect()
    if not collector:
        gc.disable()
    try:
        start = time.perf_counter()
        result = work()
        return time.perf_counter() - start, result
    finally:
        gc.enable()


def load_velmora(db, people, links):
    ids = []
    create_node, create_edge = db.create_node, db.create_edge
    for second, name, age, score in people:
        ids.append(create_node(["Person", second], {"name": name, "age": age, "score": score}).id)
    for u, v in links:
        create_edge(ids[u], ids[v], "KNOWS")
    return ids


def load_networkx(nx, people, links):
    g = nx.DiGraph()
    add_node, add_edge = g.add_node, g.add_edge
    for i, (second, name, age, score) in enumerate(people):
        add_node(i, labels=("Person", second), name=name, age=age, score=score)
    for u, v in links:
        add_edge(u, v, type="KNOWS")
    return g


def load_sqlite(path, people, links):
    con = sqlite3.connect(path, isolation_level=None)  # autocommit
    con.execute("PRAGMA journal_mode=WAL")
    con.execute("PRAGMA synchronous=NORMAL")
    con.execute("CREATE TABLE node (id INTEGER PRIMARY KEY, labels TEXT, name TEXT, age INTEGER, score REAL)")
    con.execute("CREATE TABLE edge (id INTEGER PRIMARY KEY, src INTEGER, dst INTEGER, type TEXT)")
    insert_node = "INSERT INTO node (labels, name, age, score) VALUES (?, ?, ?, ?)"
    insert_edge = "INSERT INTO edge (src, dst, type) VALUES (?, ?, ?)"
    execute = con.execute
    for second, name, age, score in people:
        execute(insert_node, ("Person:" + second, name, age, score))
    for u, v in links:
        execute(insert_edge, (u + 1, v + 1, "KNOWS"))
    con.close()


QUERIES = {
    "filter": "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 60 RETURN b.name",
    "grouped count": "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.age, count(b)",
}


def kuzu_database(kuzu, folder, people, links):
    nodes_csv = os.path.join(folder, "person.csv")
    edges_csv = os.path.join(folder, "knows.csv")
    with open(nodes_csv, "w") as f:
        for i, (_, name, age, score) in enumerate(people):
            f.write(f"{i},{name},{age},{score!r}\n")
    with open(edges_csv, "w") as f:
        for u, v in links:
            f.write(f"{u},{v}\n")
    database = kuzu.Database(os.path.join(folder, "kuzu"))
    conn = kuzu.Connection(database)
    conn.execute("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, score DOUBLE, PRIMARY KEY (id))")
    conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person)")
    conn.execute(f"COPY Person FROM '{nodes_csv}' (HEADER=false)")
    conn.execute(f"COPY KNOWS FROM '{edges_csv}' (HEADER=false)")
    return database, conn


def best_of(runs, work, collector=True):
    best, result = None, None
    for _ in range(runs):
        seconds, result = timed(work, collector)
        best = seconds if best is None else min(best, seconds)
    return best, result


def report(rows):
    width = max(len(r[0]) for r in rows)
    print("load average: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    print(f"{'':{width}}  {'velmora':>10}  {'peer':>10}  {'ratio':>6}  goal")
    for name, ours, theirs, goal in rows:
        ratio = ours / theirs
        if goal is None:
            print(f"{name:{width}}  {ours:9.3f}s  {theirs:9.3f}s  {ratio:6.2f}  (for reference)")
            continue
        mark = "ok" if ratio <= goal else "MISSED"
        print(f"{name:{width}}  {ours:9.3f}s  {theirs:9.3f}s  {ratio:6.2f}  <= {goal} {mark}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the to_list comparison")
    parser.add_argument("--runs", type=int, default=3, help="runs of each query (best is kept)")
    parser.add_argument("--seed", type=int, default=42)
    args = parser.parse_args()

    import kuzu
    import networkx as nx

    print("load average at start: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    people, links = make_data(args.nodes, args.edges, args.seed)
    folder = tempfile.mkdtemp(prefix="velmora-bench-")
    rows = []
    try:
        print(f"data: {args.nodes} nodes (two labels, three properties), {args.edges} edges; "
              f"networkx {nx.__version__}, kuzu {kuzu.__version__}, sqlite {sqlite3.sqlite_version}")

        memory = velmora.VelmoraDB()
        ours, _ = timed(lambda: load_velmora(memory, people, links))
        theirs, _ = timed(lambda: load_networkx(nx, people, links))
        rows.append(("load in memory vs NetworkX", ours, theirs, 1.0))

        disk = velmora.VelmoraDB(os.path.join(folder, "velmora"))
        ours, _ = timed(lambda: load_velmora(disk, people, links))
        disk.close()
        theirs, _ = timed(lambda: load_sqlite(os.path.join(folder, "sqlite.db"), people, links))
        rows.append(("load on disk vs SQLite", ours, theirs, 1.0))

        database, conn = kuzu_database(kuzu, folder, people, links)
        threads = "CALL current_setting('threads') RETURN *"
        default_threads = conn.execute(threads).get_all()[0][0]
        conn.set_max_threads_for_exec(1)
        print(f"kuzu's default thread count: {default_threads}; measured with {conn.execute(threads).get_all()[0][0]}")
        try:
            memory.execute("MATCH (n:Person) RETURN count(n)")
        except RuntimeError as e:
            print(f"queries not measured: {e}")
            report(rows)
            return
        for name, query in QUERIES.items():
            ours, mine = best_of(args.runs, lambda: memory.execute(query).to_list())
            theirs, peer = best_of(args.runs, lambda: conn.execute(query).get_all())
            assert len(mine) == len(peer), (name, len(mine), len(peer))
            rows.append((f"query {name} ({len(mine)} rows) vs Kuzu", ours, theirs, 1.0))

        pairs = f"MATCH (a:Person)-[:KNOWS]->(b) RETURN a.age, b.name LIMIT {args.rows}"
        result = memory.execute(pairs)
        count = len(result)

        async def run_async():
            return await memory.execute_async(pairs)

        async_result = asyncio.run(run_async())
        ages = [row["a.age"] for row in result.to_list()]
        names = [row["b.name"] for row in result.to_list()]
        # Both sides with the collector in the same state: enabled (inner
        # lists are tracked and trigger collections, dicts of numbers and
        # texts are not), then disabled (the building of the objects alone).
        # to_list makes dicts: its peer builds the same dicts; the peer that
        # builds lists is the one of AsyncQueryResult.rows(), which makes lists
        # (to_list against lists is printed for reference: a dict per row
        # costs about twice a list of two).
        for collector, state in ((True, "collector on"), (False, "collector off")):
            ours, _ = best_of(args.runs, result.to_list, collector)
            as_lists, _ = best_of(args.runs, async_result.rows, collector)
            lists, _ = best_of(args.runs, lambda: [[a, n] for a, n in zip(ages, names)], collector)
            dicts, _ = best_of(args.runs, lambda: [{"a.age": a, "b.name": n} for a, n in zip(ages, names)],
                               collector)
            rows.append((f"to_list of {count} rows x 2 vs list of lists, {state}", ours, lists, None))
            rows.append((f"to_list of {count} rows x 2 vs list of dicts, {state}", ours, dicts, 1.5))
            rows.append((f"async rows() of {count} rows x 2 vs list of lists, {state}", as_lists, lists, 1.5))
        print()
        report(rows)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
