"""A node that keeps one live edge while create_edge + delete_edge cycles pass
at it: what the cycles leave behind.

For each count of cycles (0, 10k, 100k, 300k, 1M by default), on a small graph
(2,000 nodes, 10,000 edges) plus a K node `a` with one R edge:

  live      its one-edge count  MATCH (a:K)-[:R]->(b) WHERE id(a) = $a RETURN count(b)
            (median of single calls), and the resident set the database holds
            against the same database without cycles
  reopen    the same after reopening the directory in a new process, with the
            time to open and answer the first query

Goals: the count at most 2x the count without cycles; at most 24 bytes per
deleted edge above the graph without them.

Then deleted nodes: 1M nodes with two properties made and deleted one at a
time, and 1M made first and then all deleted; the resident set they leave
above an empty database, live and after reopening, in bytes per deleted node
(a node's id keeps 16). Every database is built and read
in a process of its own, so that resident sets compare. Run through
bench/python/run_churn_bench (the Release module).
"""

import argparse
import gc
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_churn_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

QUERY = "MATCH (a:K)-[:R]->(b) WHERE id(a) = $a RETURN count(b)"
CALLS = 3000


def resident():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def count_call(db, a):
    params = {"a": a}
    return lambda: db.execute(QUERY, params).scalar()


def median_call(call):
    for _ in range(200):
        call()
    seconds = []
    for _ in range(CALLS):
        t = time.perf_counter()
        call()
        seconds.append(time.perf_counter() - t)
    return statistics.median(seconds)


def build_child(path, cycles, seed):
    """Builds the database, measures it live, closes it; prints JSON."""
    rng = random.Random(seed)
    gc.collect()
    before = resident()
    db = velmora.VelmoraDB(path)
    ids = [db.create_node(["P"]).id for _ in range(2000)]
    for _ in range(10_000):
        db.create_edge(rng.choice(ids), rng.choice(ids), "T")
    a = db.create_node(["K"]).id
    b = db.create_node(["K"]).id
    last = db.create_edge(a, b, "R").id
    start = time.perf_counter()
    create_edge, delete_edge = db.create_edge, db.delete_edge
    for _ in range(cycles):
        edge = create_edge(a, b, "R").id
        delete_edge(last)
        last = edge
    churn_seconds = time.perf_counter() - start
    call = count_call(db, a)
    answer = call()
    out = {"a": a, "answer": answer, "call": median_call(call), "churn_seconds": churn_seconds}
    gc.collect()
    out["resident"] = resident() - before
    db.close()
    print(json.dumps(out), flush=True)


def trimmed_resident():
    """The resident set once the allocator has returned what it can."""
    import ctypes
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    return resident()


def nodes_child(path, mode, n):
    """Nodes deleted one by one as they come ("churn") or all after all were made ("bulk"), or none."""
    before = trimmed_resident()
    db = velmora.VelmoraDB(path)
    first = db.create_node(["K"]).id + 1
    if mode == "churn":
        for i in range(n):
            db.delete_node(db.create_node(["P"], {"v": i, "w": "x"}).id)
    elif mode == "bulk":
        for i in range(n):
            db.create_node(["P"], {"v": i, "w": "x"})
        for i in range(n):
            db.delete_node(first + i)
    out = {"resident": trimmed_resident() - before}
    db.close()
    del db
    before = trimmed_resident()
    db = velmora.VelmoraDB(path)
    out["reopened"] = trimmed_resident() - before
    print(json.dumps(out), flush=True)
    os._exit(0)


def reopen_child(path, a):
    gc.collect()
    before = resident()
    start = time.perf_counter()
    db = velmora.VelmoraDB(path)
    call = count_call(db, a)
    answer = call()
    first = time.perf_counter() - start
    out = {"first": first, "answer": answer, "call": median_call(call)}
    gc.collect()
    out["resident"] = resident() - before
    print(json.dumps(out), flush=True)
    os._exit(0)  # nothing closed: the directory is thrown away


def child(*args):
    result = subprocess.run([sys.executable, os.path.abspath(__file__), *args], check=True, capture_output=True,
                            text=True)
    return json.loads(result.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cycles", default="0,10000,100000,300000,1000000",
                        help="comma-separated cycle counts (0 is always measured)")
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--nodes", type=int, default=1_000_000, help="deleted nodes (0: skip that part)")
    parser.add_argument("--child", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        if args.child[0] == "build":
            build_child(args.child[1], int(args.child[2]), args.seed)
        elif args.child[0] == "nodes":
            nodes_child(args.child[1], args.child[2], int(args.child[3]))
        else:
            reopen_child(args.child[1], int(args.child[2]))
        return

    counts = sorted({0, *(int(c) for c in args.cycles.split(","))})
    print("load average before: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)
    scratch = tempfile.mkdtemp(prefix="velmora-churn-")
    rows = {}
    try:
        for n in counts:
            path = os.path.join(scratch, f"c{n}")
            live = child("--child", "build", path, str(n), "--seed", str(args.seed))
            reopened = child("--child", "reopen", path, str(live["a"]))
            assert live["answer"] == 1 and reopened["answer"] == 1, (live, reopened)
            rows[n] = (live, reopened)
            shutil.rmtree(path, ignore_errors=True)
            print(f"  {n:>9} cycles measured (the cycles took {live['churn_seconds']:.1f} s)", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    fresh_live, fresh_reopened = rows[0]
    print(f"\n{'cycles':>9} | {'count live':>10} {'x fresh':>7} | {'memory live':>11} {'B/edge':>7} | "
          f"{'open+1st':>9} {'count reopened':>14} {'x fresh':>7} | {'memory reopened':>15} {'B/edge':>7}")
    for n in counts:
        live, reopened = rows[n]
        per_live = (live["resident"] - fresh_live["resident"]) / n if n else 0.0
        per_reopened = (reopened["resident"] - fresh_reopened["resident"]) / n if n else 0.0
        print(f"{n:>9} | {live['call'] * 1e6:>8.1f}us {live['call'] / fresh_live['call']:>6.2f}x | "
              f"{live['resident'] / 2**20:>8.1f} MB {per_live:>7.1f} | "
              f"{reopened['first'] * 1e3:>7.1f}ms {reopened['call'] * 1e6:>12.1f}us "
              f"{reopened['call'] / fresh_reopened['call']:>6.2f}x | "
              f"{reopened['resident'] / 2**20:>12.1f} MB {per_reopened:>7.1f}")
    top = counts[-1]
    if top:
        live, reopened = rows[top]
        ok = lambda cond: "met" if cond else "MISSED"
        print(f"\ngoals at {top} cycles: count live {live['call'] / fresh_live['call']:.2f}x, reopened "
              f"{reopened['call'] / fresh_reopened['call']:.2f}x (<= 2.0: "
              f"{ok(max(live['call'] / fresh_live['call'], reopened['call'] / fresh_reopened['call']) <= 2.0)}); "
              f"memory {(live['resident'] - fresh_live['resident']) / top:.1f} B/edge live, "
              f"{(reopened['resident'] - fresh_reopened['resident']) / top:.1f} reopened (<= 24: "
              f"{ok(max(live['resident'] - fresh_live['resident'], reopened['resident'] - fresh_reopened['resident']) / top <= 24)})")
    if args.nodes:
        scratch = tempfile.mkdtemp(prefix="velmora-churn-")
        try:
            base = child("--child", "nodes", os.path.join(scratch, "none"), "none", "0")
            print(f"\ndeleted nodes ({args.nodes}, two properties each), bytes per deleted node above an empty "
                  f"database (resident set, allocator trimmed):")
            for mode in ("churn", "bulk"):
                got = child("--child", "nodes", os.path.join(scratch, mode), mode, str(args.nodes))
                print(f"  {mode:>5}: live {(got['resident'] - base['resident']) / args.nodes:6.1f}   "
                      f"after reopening {(got['reopened'] - base['reopened']) / args.nodes:6.1f}", flush=True)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    print("load average after: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)


if __name__ == "__main__":
    main()
