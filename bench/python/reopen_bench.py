"""Reopening a citation-size graph to its first answers: velmora beside Kuzu 0.11.

The graph (sizes at full scale; --quick: a tenth):

  Paper  1.5M nodes: pid (a seeded permutation), year (1970..2025, more papers
         in later years), venue (one of 300 names, Zipf-like sizes)
  CITES  4.5M edges: each paper from the hundredth on cites a few earlier
         papers (about three on average, never one twice); the cited paper is
         drawn among the earlier ones by a weight (r + 1) ** -skew, r its rank
         in a seeded permutation, so a few papers are cited very often

Papers are created in one seeded random order, then the citations in another.

  velmora  a directory written through create_node / create_edge with their
           property dicts (the public route that reaches the log) and closed.
  velmora-ix  the same, with the lookup below run three times before the
           close (a lookup by a property builds its index on the third run,
           and an image lists the indexes its store held, so opening builds
           the index again): a directory that has been queried.
  Kuzu     an on-disk database, node table Paper(pid primary key, year,
           venue) and rel table CITES, loaded by COPY from CSV files written
           in the same orders.

Both are cached under build/bench-data/citation: Kuzu's database by Kuzu's
version, velmora's directories by a stamp of the sources that decide what a
database directory holds, so reruns skip the load; --rebuild writes both
again. The load figures are printed when a load happens.

Measured: --runs rounds, each reopening both systems in a rotating order;
every reopen is a new process on a copy of the database made afresh (so its
files are in the page cache, for both alike). In the new process, after the
module is imported: the time to open, the time to open and answer the first
anchored lookup by property

  MATCH (p:Paper)-[:CITES]->(q:Paper) WHERE p.pid = $pid RETURN count(q)

then --lookups more of them, each with another pid, timed one by one (their
median, the last and the slowest: work put off by the first lookup shows in a
later one), and the growth of the resident set. Figures are medians over the rounds. Every answer
of both systems is compared with the count the generator made; a mismatch is
printed loudly and fails the run with exit status 1.

Run through bench/python/run_reopen_bench (a Release module and the peers'
environment). The machine may be shared: the load average is printed at the
start and the end.
"""

import argparse
import array
import bisect
import gc
import itertools
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# Figures only of the Release module (assertions off) in the peers'
# environment: run directly, the script hands itself to its runner.
if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_reopen_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

from commerce_bench import (Report, folder_bytes, fresh_folder, load_average, prune,  # noqa: E402
                            resident, velmora_stamp)

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DATA = os.path.join(ROOT, "build", "bench-data", "citation")
# Raise when the generated graph or the cache layout changes.
GRAPH_VERSION = 2

VENUES = 300
FIRST_CITING = 100  # the papers before it cite nothing
LOOKUP = "MATCH (p:Paper)-[:CITES]->(q:Paper) WHERE p.pid = $pid RETURN count(q)"
GOAL_FIRST = 6.0  # open with the first answer, at most this times Kuzu's
GOAL_WARM = 2.0   # velmora's first lookup, at most this times a following one
INDEX_LOOKUPS = 3  # the run of a lookup by a property that builds its index


# ---- The graph ----

class Citations:
    """Papers by position in time (0 the oldest); citations as parallel arrays (citing, cited)."""

    def __init__(self, scale, seed, skew):
        rng = random.Random(seed)
        n = self.papers = round(1_500_000 * scale)
        cites = round(4_500_000 * scale)
        self.pids = random.Random(seed + 1).sample(range(n), n)
        self.years = array.array("h", (1970 + int(56 * (i / n) ** 0.5) for i in range(n)))
        ranks = list(range(VENUES))
        rng.shuffle(ranks)
        venue_weights = list(itertools.accumulate((r + 1) ** -1.0 for r in ranks))
        self.venue_names = [f"Venue {v:03d}" for v in range(VENUES)]
        self.venues = array.array("h", rng.choices(range(VENUES), cum_weights=venue_weights, k=n))

        # How often a paper is cited: by a rank in a seeded permutation, among the earlier papers.
        ranks = list(range(n))
        rng.shuffle(ranks)
        cumulative = list(itertools.accumulate((r + 1) ** -skew for r in ranks))
        del ranks
        citing = rng.choices(range(FIRST_CITING, n), k=cites)
        citing.sort()
        self.citing, self.cited = array.array("i", citing), array.array("i")
        del citing
        uniform, bisect_right, cited = rng.random, bisect.bisect_right, self.cited
        paper, seen = -1, set()
        for s in self.citing:
            if s != paper:
                paper, seen = s, set()
            for _ in range(100):
                t = bisect_right(cumulative, uniform() * cumulative[s - 1], 0, s - 1)
                if t not in seen:
                    break
            else:  # a paper among few earlier ones: the first one not cited yet
                t = next(t for t in range(s) if t not in seen)
            seen.add(t)
            cited.append(t)
        del cumulative
        self.cites = len(self.cited)

        self.node_order = list(range(n))
        rng.shuffle(self.node_order)
        order = list(range(self.cites))
        rng.shuffle(order)
        self.edge_order = array.array("i", order)
        del order

    def properties(self, i):
        return {"pid": self.pids[i], "year": self.years[i], "venue": self.venue_names[self.venues[i]]}

    def facts(self, seed, lookups):
        """The pids of the lookups (the first answer's and the following ones) with their counts."""
        out_degree = array.array("i", [0]) * self.papers
        in_degree = array.array("i", [0]) * self.papers
        for s in self.citing:
            out_degree[s] += 1
        for t in self.cited:
            in_degree[t] += 1
        # Not the papers whose pids the directory's own lookups used.
        sample = random.Random(seed + 3).sample(range(INDEX_LOOKUPS, self.papers), lookups + 1)
        most_cited = max(range(self.papers), key=in_degree.__getitem__)
        return {"papers": self.papers, "cites": self.cites,
                "pids": [self.pids[i] for i in sample], "counts": [out_degree[i] for i in sample],
                "most_cited": in_degree[most_cited], "most_citing": max(out_degree),
                "cited_once_or_more": sum(1 for d in in_degree if d)}


# ---- Loading and the cache ----

def load_velmora(g, path, lookups=0):
    """Writes the graph into a database directory, runs `lookups` lookups (of pids outside the measured
    ones) and closes it; returns the seconds of the calls and of the close."""
    start = time.perf_counter()
    db = velmora.VelmoraDB(path)
    create_node, create_edge = db.create_node, db.create_edge
    handles = array.array("q", [0]) * g.papers
    labels = ["Paper"]
    for i in g.node_order:
        handles[i] = create_node(labels, g.properties(i)).id
    citing, cited = g.citing, g.cited
    for e in g.edge_order:
        create_edge(handles[citing[e]], handles[cited[e]], "CITES")
    for i in range(lookups):
        db.execute(LOOKUP, {"pid": g.pids[i]}).scalar()
    calls = time.perf_counter() - start
    db.close()
    return calls, time.perf_counter() - start - calls


def write_csv(g, folder):
    """The CSV files Kuzu copies from, in the orders velmora's calls are made in; ends named by pid."""
    papers, cites = os.path.join(folder, "paper.csv"), os.path.join(folder, "cites.csv")
    with open(papers, "w") as f:
        for i in g.node_order:
            f.write(f"{g.pids[i]},{g.years[i]},{g.venue_names[g.venues[i]]}\n")
    pids, citing, cited = g.pids, g.citing, g.cited
    with open(cites, "w") as f:
        for e in g.edge_order:
            f.write(f"{pids[citing[e]]},{pids[cited[e]]}\n")
    return papers, cites


def load_kuzu(kuzu, g, path, scratch):
    """Returns the seconds to write the CSV files and to create and COPY the tables."""
    start = time.perf_counter()
    papers, cites = write_csv(g, scratch)
    written = time.perf_counter()
    database = kuzu.Database(path)
    conn = kuzu.Connection(database)
    conn.execute("CREATE NODE TABLE Paper(pid INT64, year INT64, venue STRING, PRIMARY KEY (pid))")
    conn.execute("CREATE REL TABLE CITES(FROM Paper TO Paper)")
    conn.execute(f"COPY Paper FROM '{papers}' (HEADER=false)")
    conn.execute(f"COPY CITES FROM '{cites}' (HEADER=false)")
    del conn
    del database
    gc.collect()
    return written - start, time.perf_counter() - written


class Cache:
    """Kuzu's database and velmora's directory of the graph, with the facts of the lookups."""

    def __init__(self, args, kuzu):
        self.args, self.kuzu = args, kuzu
        graph_key = f"v{GRAPH_VERSION}-scale{args.scale:g}-seed{args.seed}-skew{args.skew:g}-lookups{args.lookups}"
        self.graph_dir = os.path.join(DATA, graph_key)
        self.velmora_dir = os.path.join(self.graph_dir, f"velmora-{velmora_stamp()}")
        # Directory name in velmora_dir, lookups run before the close.
        self.velmora_kinds = {"velmora": ("db", 0), "velmora-ix": ("db-ix", INDEX_LOOKUPS)}
        self.kuzu_dir = os.path.join(self.graph_dir, f"kuzu-{kuzu.__version__}")

    def ensure(self):
        """Builds what is missing (printing the load figures); returns the facts."""
        args = self.args
        if args.rebuild:
            for path in (self.velmora_dir, self.kuzu_dir):
                shutil.rmtree(path, ignore_errors=True)
        facts_path = os.path.join(self.graph_dir, "facts.json")
        missing_velmora = not os.path.isdir(self.velmora_dir)
        missing_kuzu = not os.path.isdir(self.kuzu_dir)
        if missing_velmora or missing_kuzu or not os.path.exists(facts_path):
            t = time.perf_counter()
            g = Citations(args.scale, args.seed, args.skew)
            facts = g.facts(args.seed, args.lookups)
            print(f"graph generated in {time.perf_counter() - t:.1f} s", flush=True)
            os.makedirs(self.graph_dir, exist_ok=True)
            with open(facts_path + ".tmp", "w") as f:
                json.dump(facts, f)
            os.replace(facts_path + ".tmp", facts_path)
            records = g.papers + g.cites
            if missing_velmora:
                prune(self.velmora_dir, "velmora-")
                scratch = fresh_folder(self.velmora_dir)
                for name, (folder, lookups) in self.velmora_kinds.items():
                    load_average(f"before {name}'s load")
                    calls, close = load_velmora(g, os.path.join(scratch, folder), lookups)
                    also = f" + {lookups} lookups" if lookups else ""
                    print(f"{name}: {g.papers} create_node + {g.cites} create_edge{also} into a directory in "
                          f"{calls:.1f} s ({calls / records * 1e6:.1f} us per call), close {close:.2f} s; "
                          f"{folder_bytes(os.path.join(scratch, folder)) / 2**20:.0f} MB", flush=True)
                os.rename(scratch, self.velmora_dir)
            if missing_kuzu:
                prune(self.kuzu_dir, "kuzu-")
                scratch = fresh_folder(self.kuzu_dir)
                csv = tempfile.mkdtemp(prefix="csv-", dir=scratch)
                load_average("before kuzu's load")
                written, copied = load_kuzu(self.kuzu, g, os.path.join(scratch, "db"), csv)
                shutil.rmtree(csv)
                os.rename(scratch, self.kuzu_dir)
                print(f"kuzu: CSV written in {written:.1f} s, tables created and copied in {copied:.1f} s "
                      f"({copied / records * 1e6:.2f} us per record); "
                      f"{folder_bytes(self.kuzu_dir) / 2**20:.0f} MB", flush=True)
            del g
            gc.collect()
        with open(facts_path) as f:
            return json.load(f)


def directory_parts(path):
    """The files of a directory with their sizes, largest first."""
    sizes = [(os.path.getsize(os.path.join(d, f)), os.path.relpath(os.path.join(d, f), path))
             for d, _, files in os.walk(path) for f in files]
    return ", ".join(f"{name} {size / 2**20:.1f} MB" for size, name in sorted(sizes, reverse=True))


# ---- Reopening in a fresh process ----

def reopen_child(spec):
    """Opens a copied database, answers the lookups and prints the times as JSON (run in a new process)."""
    system, path, pids = spec["system"], spec["path"], spec["pids"]
    kuzu = __import__("kuzu") if system == "kuzu" else None
    gc.collect()
    before = resident()
    clock = time.perf_counter
    start = clock()
    if system == "kuzu":
        database = kuzu.Database(path)
        conn = kuzu.Connection(database)
        conn.set_max_threads_for_exec(1)
        opened = clock()

        def lookup(pid):
            return conn.execute(LOOKUP, {"pid": pid}).get_next()[0]
    else:
        db = velmora.VelmoraDB(path)
        opened = clock()

        def lookup(pid):
            return db.execute(LOOKUP, {"pid": pid}).scalar()
    answers = [lookup(pids[0])]
    first = clock()
    resident_first = resident() - before
    calls = []
    for pid in pids[1:]:
        t = clock()
        answers.append(lookup(pid))
        calls.append(clock() - t)
    gc.collect()
    print(json.dumps({"open": opened - start, "first": first - start, "calls": calls, "answers": answers,
                      "resident_first": resident_first, "resident_end": resident() - before}), flush=True)
    os._exit(0)  # nothing closed: the copy is thrown away


def copy_database(source, scratch):
    """A fresh copy of a velmora directory or of Kuzu's database file (with whatever files go beside it)."""
    copy = os.path.join(scratch, "db")
    if os.path.isdir(source):
        shutil.copytree(source, copy)
    else:
        folder, base = os.path.split(source)
        for name in os.listdir(folder):
            if name.startswith(base):
                shutil.copy(os.path.join(folder, name), os.path.join(scratch, name))
    return copy


def reopen_once(system, source, pids):
    scratch = tempfile.mkdtemp(prefix="reopen-", dir=DATA)
    try:
        spec = {"system": system, "path": copy_database(source, scratch), "pids": pids}
        command = [sys.executable, os.path.abspath(__file__), "--reopen-child", json.dumps(spec)]
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        return json.loads(out.strip().splitlines()[-1])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run_reopen(report, args, cache, facts):
    sources = {name: ("velmora", os.path.join(cache.velmora_dir, folder))
               for name, (folder, _) in cache.velmora_kinds.items()}
    sources["kuzu"] = ("kuzu", os.path.join(cache.kuzu_dir, "db"))
    systems = list(sources)
    rounds = {name: [] for name in systems}
    for r in range(args.runs):
        at = r % len(systems)
        for name in systems[at:] + systems[:at]:
            rounds[name].append(reopen_once(*sources[name], facts["pids"]))
        answers = {name: rounds[name][-1]["answers"] for name in systems}
        for i, (pid, expected) in enumerate(zip(facts["pids"], facts["counts"])):
            got = {name: answers[name][i] if i < len(answers[name]) else None for name in systems}
            if any(a != expected for a in got.values()):
                message = (f"MISMATCH in round {r + 1}, lookup {i + 1} (pid {pid}): the graph has {expected}, "
                           + ", ".join(f"{name} {a!r}" for name, a in got.items()))
                print("!" * 20 + " " + message, flush=True)
                report.failures.append(message)

    def median(name, figure):
        return statistics.median(figure(result) for result in rounds[name])

    m = {}
    for name in systems:
        m[name] = {
            "open": median(name, lambda r: r["open"]),
            "first": median(name, lambda r: r["first"]),
            "lookup": median(name, lambda r: r["first"] - r["open"]),
            "following": median(name, lambda r: statistics.median(r["calls"])),
            "last": median(name, lambda r: r["calls"][-1]),
            "slowest": median(name, lambda r: max(r["calls"])),
            "all": median(name, lambda r: r["first"] + sum(r["calls"])),
            "resident_first": median(name, lambda r: r["resident_first"]),
            "resident_end": median(name, lambda r: r["resident_end"]),
        }
    ours, k = systems[:-1], m["kuzu"]
    n = args.lookups
    print(f"\nreopen in a new process, copied afresh (median of {args.runs} rotating rounds; "
          f"{LOOKUP}):")
    print(f"  {'':<44}" + "".join(f"{name:>12}" for name in systems)
          + "".join(f"{name + '/kuzu':>16}" for name in ours))

    def row(label, key, unit, scale, digits):
        print(f"  {label:<44}" + "".join(f"{m[name][key] * scale:>9.{digits}f} {unit}" for name in systems)
              + "".join(f"{m[name][key] / k[key]:>16.3g}" for name in ours), flush=True)

    row("open", "open", "ms", 1e3, 1)
    row("open with the first answer", "first", "ms", 1e3, 1)
    row("  the first lookup alone", "lookup", "ms", 1e3, 2)
    row(f"  the median of the {n} following lookups", "following", "us", 1e6, 1)
    row(f"  the {n}th following lookup", "last", "us", 1e6, 1)
    row("  the slowest following lookup", "slowest", "ms", 1e3, 3)
    row(f"open with all {n + 1} answers", "all", "ms", 1e3, 1)
    row("resident set after the first answer", "resident_first", "MB", 2**-20, 0)
    row(f"resident set after the {n + 1} lookups", "resident_end", "MB", 2**-20, 0)
    print("  first lookup / median of the following: "
          + ", ".join(f"{name} {m[name]['lookup'] / m[name]['following']:.1f}" for name in systems))
    for name in ours:
        ratio = m[name]["first"] / k["first"]
        warm = m[name]["lookup"] / m[name]["following"]
        print(f"  {name}: " + report.verdict(f"{name}, reopen with the first answer", f"<= {GOAL_FIRST:g} kuzu",
                                             ratio <= GOAL_FIRST) + f" ({ratio:.2f}); "
              + report.verdict(f"{name}, first lookup", f"<= {GOAL_WARM:g} x the following", warm <= GOAL_WARM)
              + f" ({warm:.1f})", flush=True)


# ---- Main ----

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a tenth of the size")
    parser.add_argument("--scale", type=float, help="size over the full one (default 1.0; --quick 0.1)")
    parser.add_argument("--skew", type=float, default=0.8, help="how steeply citations favour a few papers "
                        "(default 0.8)")
    parser.add_argument("--runs", type=int, default=5, help="rotating rounds of reopens (default 5)")
    parser.add_argument("--lookups", type=int, default=100, help="lookups after the first (default 100)")
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--rebuild", action="store_true", help="write the cached databases again")
    parser.add_argument("--reopen-child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.reopen_child:
        reopen_child(json.loads(args.reopen_child))
        return
    if args.scale is None:
        args.scale = 0.1 if args.quick else 1.0

    import kuzu

    load_average("at start")
    started = time.perf_counter()
    print(f"kuzu {kuzu.__version__}, velmora {velmora.__version__}")
    report = Report()
    cache = Cache(args, kuzu)
    facts = cache.ensure()
    print(f"graph: {facts['papers']} Paper, {facts['cites']} CITES; the most cited paper has {facts['most_cited']} "
          f"citations, {facts['cited_once_or_more']} papers are cited at all, the most citing paper cites "
          f"{facts['most_citing']}")
    print(f"cache: {cache.graph_dir}")
    for name, (folder, _) in cache.velmora_kinds.items():
        path = os.path.join(cache.velmora_dir, folder)
        print(f"  {name} {folder_bytes(path) / 2**20:.0f} MB ({directory_parts(path)})")
    print(f"  kuzu    {folder_bytes(cache.kuzu_dir) / 2**20:.0f} MB ({directory_parts(cache.kuzu_dir)})", flush=True)
    load_average("before the reopens")
    run_reopen(report, args, cache, facts)
    print(f"\nrun took {time.perf_counter() - started:.0f} s")
    load_average("at end")
    report.conclude()


if __name__ == "__main__":
    main()
