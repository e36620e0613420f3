"""Query plans from Python: velmora beside Kuzu 0.11 and SQLite on one graph.

The same seeded social graph goes into each system: Person nodes with the
properties id, age and name, and KNOWS edges whose out-degrees are heavy-tailed
(a Zipf-like law: a few people know thousands, most know a handful), targets
uniform. velmora and Kuzu keep everything in memory, SQLite in ":memory:".

  id        an ordinary integer property (a seeded permutation of 0..n-1) in
            velmora and Kuzu. velmora finds a.id = $id through the equality
            index it makes by itself on the first such query (no statement
            asks for it); Kuzu has no index on it, so an anchored query scans
            the Person nodes for its start (its primary key is a separate
            column, pk, that no query names). SQLite has an index on
            person(id), as its fastest plain form would.
  SQLite    person(pk INTEGER PRIMARY KEY, id, age, name) and knows(src, dst)
            with covering indexes knows(src, dst) and knows(dst, src),
            person(id); ANALYZE run after the load.
  Kuzu      measured on one thread (its default thread count is printed;
            --kuzu-default-threads adds a column with the default).

Every query runs from its text and parameters to Python values, the way a
program calls it (velmora: execute(...).scalar() / .to_list(); Kuzu:
execute(...).get_next() / .get_all(); SQLite: execute(...).fetchone() /
.fetchall()), with the garbage collector enabled and collected before each
call. Each figure is the median of --runs calls after a warm-up call; for the
anchored queries it is the mean over a fixed seeded set of starts (the
highest out-degrees among them) of each start's median. Every system's answer
is checked against velmora's; a mismatch is printed loudly.

Run through bench/python/run_plan_bench (a Release module and the peers'
environment). Ratios are velmora's time over Kuzu's (below 1.0: velmora is
faster); the anchored rows also give velmora's time over SQLite's.
"""

import argparse
import bisect
import gc
import itertools
import os
import random
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time

# Figures only of the Release module (assertions off) in the peers'
# environment: run directly, the script hands itself to its runner.
if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_plan_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from database_bench import QUERIES as DATABASE_BENCH_QUERIES  # noqa: E402

FIRST = ["Ann", "Bob", "Cid", "Dee", "Eve", "Fay", "Gus", "Hal"]

ANCHORED_ONE_HOP = ("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id = $id AND b.age > 30 RETURN count(b)")
ANCHORED_TWO_HOP = ("MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.id = $id "
                    "RETURN count(c)")
WHOLE_ONE_HOP = "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 50 RETURN count(b)"
WHOLE_ONE_HOP_UNLABELLED = "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 50 RETURN count(b)"
GROUPED_COUNT = DATABASE_BENCH_QUERIES["grouped count"]
README_QUERY = "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 30 RETURN a.name, b.name"

SQL = {
    ANCHORED_ONE_HOP: ("SELECT count(*) FROM person a JOIN knows k ON k.src = a.pk JOIN person b ON b.pk = k.dst "
                       "WHERE a.id = :id AND b.age > 30"),
    ANCHORED_TWO_HOP: ("SELECT count(*) FROM person a JOIN knows k1 ON k1.src = a.pk "
                       "JOIN knows k2 ON k2.src = k1.dst WHERE a.id = :id"),
    WHOLE_ONE_HOP: "SELECT count(*) FROM person a JOIN knows k ON k.src = a.pk WHERE a.age > 50",
    WHOLE_ONE_HOP_UNLABELLED: "SELECT count(*) FROM person a JOIN knows k ON k.src = a.pk WHERE a.age > 50",
    GROUPED_COUNT: "SELECT a.age, count(*) FROM person a JOIN knows k ON k.src = a.pk GROUP BY a.age",
    README_QUERY: ("SELECT a.name, b.name FROM person a JOIN knows k ON k.src = a.pk JOIN person b ON b.pk = k.dst "
                   "WHERE a.age > 30"),
}


# ---- The graph ----

class Graph:
    """n people (id, age, name) and m KNOWS edges (source, target) by position."""

    def __init__(self, nodes, edges, seed, skew):
        rng = random.Random(seed)
        ids = list(range(nodes))
        rng.shuffle(ids)
        self.ids = ids
        self.ages = [rng.randint(18, 80) for _ in range(nodes)]
        self.names = [f"{FIRST[i % len(FIRST)]}{i}" for i in range(nodes)]
        # Out-degree weight (rank + 1) ** -skew, ranks a seeded permutation.
        ranks = list(range(nodes))
        rng.shuffle(ranks)
        cumulative = list(itertools.accumulate((r + 1) ** -skew for r in ranks))
        total = cumulative[-1]
        self.sources = [bisect.bisect_left(cumulative, rng.random() * total) for _ in range(edges)]
        self.targets = [rng.randrange(nodes) for _ in range(edges)]
        self.out_degree = [0] * nodes
        for s in self.sources:
            self.out_degree[s] += 1

    def starts(self, count, hubs, seed):
        """Positions of `count` anchored starts: the `hubs` highest out-degrees, the rest seeded at random."""
        by_degree = sorted(range(len(self.ids)), key=lambda i: -self.out_degree[i])
        chosen = by_degree[:hubs]
        rng = random.Random(seed)
        while len(chosen) < count:
            p = rng.randrange(len(self.ids))
            if p not in chosen:
                chosen.append(p)
        return chosen


def load_velmora(g):
    db = velmora.VelmoraDB()
    create_node, create_edge = db.create_node, db.create_edge
    handles = [create_node(["Person"], {"id": i, "age": a, "name": n}).id
               for i, a, n in zip(g.ids, g.ages, g.names)]
    for s, t in zip(g.sources, g.targets):
        create_edge(handles[s], handles[t], "KNOWS")
    return db


def load_velmora_two_types(g, seed):
    """As load_velmora, with as many LIKES edges (seeded endpoints) as KNOWS ones, the two interleaved in a
    seeded random order, so that edges of either type sit next to each other in id order."""
    rng = random.Random(seed)
    nodes = len(g.ids)
    edges = [(s, t, "KNOWS") for s, t in zip(g.sources, g.targets)]
    edges += [(rng.randrange(nodes), rng.randrange(nodes), "LIKES") for _ in range(len(g.sources))]
    rng.shuffle(edges)
    db = velmora.VelmoraDB()
    create_node, create_edge = db.create_node, db.create_edge
    handles = [create_node(["Person"], {"id": i, "age": a, "name": n}).id
               for i, a, n in zip(g.ids, g.ages, g.names)]
    for s, t, kind in edges:
        create_edge(handles[s], handles[t], kind)
    return db


def load_kuzu(kuzu, g, folder, threads):
    nodes_csv = os.path.join(folder, "person.csv")
    edges_csv = os.path.join(folder, "knows.csv")
    with open(nodes_csv, "w") as f:
        for pk, (i, a, n) in enumerate(zip(g.ids, g.ages, g.names)):
            f.write(f"{pk},{i},{a},{n}\n")
    with open(edges_csv, "w") as f:
        for s, t in zip(g.sources, g.targets):
            f.write(f"{s},{t}\n")
    database = kuzu.Database(":memory:")
    conn = kuzu.Connection(database)
    conn.execute("CREATE NODE TABLE Person(pk INT64, id INT64, age INT64, name STRING, PRIMARY KEY (pk))")
    conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person)")
    conn.execute(f"COPY Person FROM '{nodes_csv}' (HEADER=false)")
    conn.execute(f"COPY KNOWS FROM '{edges_csv}' (HEADER=false)")
    setting = "CALL current_setting('threads') RETURN *"
    default_threads = conn.execute(setting).get_all()[0][0]
    one = kuzu.Connection(database)
    one.set_max_threads_for_exec(1)
    measured = one.execute(setting).get_all()[0][0]
    return database, one, (conn if threads else None), default_threads, measured


def load_sqlite(g):
    con = sqlite3.connect(":memory:")
    con.execute("CREATE TABLE person (pk INTEGER PRIMARY KEY, id INTEGER, age INTEGER, name TEXT)")
    con.execute("CREATE TABLE knows (src INTEGER, dst INTEGER)")
    con.executemany("INSERT INTO person VALUES (?, ?, ?, ?)",
                    ((pk, i, a, n) for pk, (i, a, n) in enumerate(zip(g.ids, g.ages, g.names))))
    con.executemany("INSERT INTO knows VALUES (?, ?)", zip(g.sources, g.targets))
    con.execute("CREATE INDEX knows_src ON knows (src, dst)")
    con.execute("CREATE INDEX knows_dst ON knows (dst, src)")
    con.execute("CREATE INDEX person_id ON person (id)")
    con.execute("ANALYZE")
    con.commit()
    return con


# ---- Running the queries ----

def timed(work):
    gc.collect()
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def median_time(work, runs):
    """Warm-up call, then the median of `runs` calls; returns (seconds, the last answer)."""
    _, answer = timed(work)
    times = []
    for _ in range(runs):
        seconds, answer = timed(work)
        times.append(seconds)
    return statistics.median(times), answer


class Systems:
    """Callables per system that run a query to Python values."""

    def __init__(self, db, kuzu_one, kuzu_default, con):
        self.db, self.kuzu_one, self.kuzu_default, self.con = db, kuzu_one, kuzu_default, con

    def count(self, name, query, params):
        if name == "velmora":
            return lambda: self.db.execute(query, params).scalar()
        if name == "sqlite":
            return lambda: self.con.execute(SQL[query], params).fetchone()[0]
        conn = self.kuzu_one if name == "kuzu" else self.kuzu_default
        return lambda: conn.execute(query, params).get_next()[0]

    def rows(self, name, query):
        if name == "velmora":
            return lambda: self.db.execute(query).to_list()
        if name == "sqlite":
            return lambda: self.con.execute(SQL[query]).fetchall()
        conn = self.kuzu_one if name == "kuzu" else self.kuzu_default
        return lambda: conn.execute(query).get_all()


def normal_rows(name, rows):
    """Rows as sorted tuples, whatever form each system returns them in."""
    if name == "velmora":
        return sorted(tuple(r.values()) for r in rows)
    return sorted(tuple(r) for r in rows)


class Report:
    def __init__(self, names):
        self.names = names
        self.failures = []
        self.lines = []

    def check(self, what, answers):
        reference = answers["velmora"]
        for name, answer in answers.items():
            if answer != reference:
                shown = lambda a: a if not isinstance(a, list) else f"{len(a)} rows"  # noqa: E731
                message = f"MISMATCH in {what}: velmora {shown(reference)}, {name} {shown(answer)}"
                print("!" * 20 + " " + message, flush=True)
                self.failures.append(message)

    def row(self, what, times, goal, unit="ms"):
        scale = 1e3 if unit == "ms" else 1e6
        cells = "".join(f"{times[n] * scale:12.3f}" for n in self.names)
        ratio = times["velmora"] / times["kuzu"]
        verdict = "(for reference)" if goal is None else f"<= {goal:.1f} {'met' if ratio <= goal else 'MISSED'}"
        line = f"{what:<44}{cells}  {unit:<3}{ratio:8.2f}   {verdict}"
        self.lines.append(line)
        print(line, flush=True)

    def over_sqlite(self, times, goal):
        ratio = times["velmora"] / times["sqlite"]
        verdict = "(for reference)" if goal is None else f"<= {goal:.1f} {'met' if ratio <= goal else 'MISSED'}"
        line = f"{'  over SQLite with its index':<44}{'':>{12 * len(self.names)}}  {'':<3}{ratio:8.2f}   {verdict}"
        self.lines.append(line)
        print(line, flush=True)

    def header(self):
        cells = "".join(f"{n:>12}" for n in self.names)
        print(f"\n{'query':<44}{cells}  {'':<3}{'v/kuzu':>8}   goal")


def anchored(report, systems, query, starts, g, runs, per_start):
    """Mean over the starts of each start's median, per system."""
    per_system = {name: [] for name in report.names}
    for position in starts:
        params = {"id": g.ids[position]}
        answers = {}
        for name in report.names:
            seconds, answers[name] = median_time(systems.count(name, query, params), runs)
            per_system[name].append(seconds)
        report.check(f"{query!r} with id {params['id']} (out-degree {g.out_degree[position]})", answers)
        if per_start:
            cells = "".join(f"{per_system[n][-1] * 1e3:12.3f}" for n in report.names)
            print(f"  {'start with out-degree ' + str(g.out_degree[position]):<42}{cells}  ms  "
                  f"count {answers['velmora']}")
    return {name: statistics.fmean(times) for name, times in per_system.items()}


def whole(report, systems, query, runs, rows=False):
    times, answers = {}, {}
    for name in report.names:
        work = systems.rows(name, query) if rows else systems.count(name, query, {})
        times[name], answer = median_time(work, runs)
        answers[name] = normal_rows(name, answer) if rows else answer
    report.check(repr(query), answers)
    return times, answers["velmora"]


def load_average(when):
    print(f"load average {when}: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="10k nodes / 100k edges instead of 100k / 1M")
    parser.add_argument("--nodes", type=int, help="Person nodes (default 100000; --quick: 10000)")
    parser.add_argument("--edges", type=int, help="KNOWS edges (default 1000000; --quick: 100000)")
    parser.add_argument("--skew", type=float, default=0.7, help="out-degree law exponent (default 0.7)")
    parser.add_argument("--starts", type=int, default=12, help="anchored starts (default 12)")
    parser.add_argument("--hubs", type=int, default=3, help="of them, the highest out-degrees (default 3)")
    parser.add_argument("--runs", type=int, default=5, help="timed calls after the warm-up (median kept; default 5)")
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--kuzu-default-threads", action="store_true",
                        help="also measure Kuzu with its default thread count")
    parser.add_argument("--per-start", action="store_true", help="print each anchored start's figures")
    parser.add_argument("--only", default="",
                        help="comma-separated subset of: one-hop,two-hop,whole,grouped,readme,label "
                             "(all of them by default), and two-types: the whole-graph count again on a velmora "
                             "graph whose KNOWS edges are interleaved with as many LIKES edges (Kuzu keeps one "
                             "table per edge type, so its figure is that of the one-type graph)")
    args = parser.parse_args()
    nodes = args.nodes or (10_000 if args.quick else 100_000)
    edges = args.edges or (100_000 if args.quick else 1_000_000)
    wanted = set(filter(None, args.only.split(","))) or {"one-hop", "two-hop", "whole", "grouped", "readme", "label"}

    import kuzu

    load_average("at start")
    started = time.perf_counter()
    g = Graph(nodes, edges, args.seed, args.skew)
    starts = g.starts(args.starts, args.hubs, args.seed + 1)
    degrees = sorted(g.out_degree, reverse=True)
    print(f"graph: {nodes} Person nodes, {edges} KNOWS edges; out-degree max {degrees[0]}, "
          f"median {degrees[len(degrees) // 2]}, {sum(1 for d in degrees if d == 0)} without; "
          f"anchored starts: {len(starts)} ({args.hubs} highest out-degrees; out-degrees "
          f"{sorted((g.out_degree[p] for p in starts), reverse=True)})")
    print(f"kuzu {kuzu.__version__}, sqlite {sqlite3.sqlite_version}, velmora {velmora.__version__}")

    folder = tempfile.mkdtemp(prefix="velmora-plan-bench-")
    try:
        t = time.perf_counter()
        db = load_velmora(g)
        loaded = {"velmora": time.perf_counter() - t}
        t = time.perf_counter()
        database, kuzu_one, kuzu_default, default_threads, measured = load_kuzu(
            kuzu, g, folder, args.kuzu_default_threads)
        loaded["kuzu"] = time.perf_counter() - t
        t = time.perf_counter()
        con = load_sqlite(g)
        loaded["sqlite"] = time.perf_counter() - t
        print("loaded in " + ", ".join(f"{n} {s:.1f} s" for n, s in loaded.items()))
        print(f"kuzu's default thread count: {default_threads}; measured with {measured}"
              + (" (and the default, column kuzu-dflt)" if kuzu_default else ""))
        print("id: ordinary property; velmora finds it through its own equality index, Kuzu scans (its primary "
              "key is a separate pk column); SQLite has an index on person(id)")

        names = ["velmora", "kuzu"] + (["kuzu-dflt"] if kuzu_default else []) + ["sqlite"]
        report = Report(names)
        systems = Systems(db, kuzu_one, kuzu_default, con)
        report.header()
        if "one-hop" in wanted:
            times = anchored(report, systems, ANCHORED_ONE_HOP, starts, g, args.runs, args.per_start)
            report.row("anchored one-hop count, per start", times, 1.0)
            report.over_sqlite(times, 2.0)
        if "two-hop" in wanted:
            times = anchored(report, systems, ANCHORED_TWO_HOP, starts, g, args.runs, args.per_start)
            report.row("anchored two-hop count, per start", times, 1.0)
            report.over_sqlite(times, None)
        if "whole" in wanted or "label" in wanted or "two-types" in wanted:
            labelled, count = whole(report, systems, WHOLE_ONE_HOP, args.runs)
            if "whole" in wanted or "two-types" in wanted:
                report.row(f"whole-graph one-hop count ({count})", labelled, 1.0)
        if "grouped" in wanted:
            times, groups = whole(report, systems, GROUPED_COUNT, args.runs, rows=True)
            report.row(f"grouped count ({len(groups)} groups)", times, 1.0)
        if "readme" in wanted:
            times, rows = whole(report, systems, README_QUERY, args.runs, rows=True)
            report.row(f"README query to a list ({len(rows)} rows)", times, 1.0)
        if "label" in wanted:
            unlabelled, _ = whole(report, systems, WHOLE_ONE_HOP_UNLABELLED, args.runs)
            report.row("whole-graph one-hop count, (b) unlabelled", unlabelled, None)
            ratio = labelled["velmora"] / unlabelled["velmora"]
            kuzu_ratio = labelled["kuzu"] / unlabelled["kuzu"]
            line = (f"{'labelled (b:Person) / unlabelled (b)':<44}velmora {ratio:.2f}x (goal <= 1.2: "
                    f"{'met' if ratio <= 1.2 else 'MISSED'}); kuzu {kuzu_ratio:.2f}x")
            report.lines.append(line)
            print(line)
        if "two-types" in wanted:
            t = time.perf_counter()
            mixed_db = load_velmora_two_types(g, args.seed + 2)
            print(f"  (two-type graph loaded in {time.perf_counter() - t:.1f} s)")
            mixed = dict(labelled)
            mixed["velmora"], answer = median_time(Systems(mixed_db, None, None, None).count(
                "velmora", WHOLE_ONE_HOP, {}), args.runs)
            report.check(f"{WHOLE_ONE_HOP!r} on the two-type graph", {"velmora": count, "two types": answer})
            report.row("  the same, KNOWS interleaved with LIKES", mixed, 1.0)
            del mixed_db
        print(f"\nqueries: one-hop {ANCHORED_ONE_HOP!r}\n         two-hop {ANCHORED_TWO_HOP!r}\n"
              f"         whole {WHOLE_ONE_HOP!r}\n         grouped {GROUPED_COUNT!r}\n"
              f"         README {README_QUERY!r}")
        print(f"median of {args.runs} after a warm-up; anchored rows: mean over the starts; "
              f"run took {time.perf_counter() - started:.0f} s")
        load_average("at end")
        if report.failures:
            print(f"\n{len(report.failures)} MISMATCHES:")
            for f in report.failures:
                print("  " + f)
            sys.exit(1)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
