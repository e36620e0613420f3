"""Direct calls into a directory beside the same calls in memory, from Python.

One load, the same in both: --nodes create_node calls with a label and two
small properties, then --edges create_edge calls with one property, between
nodes of the load. In memory the calls only change the graph; in a directory
each call also appends its records to the log and hands them to the operating
system before it returns (the log is forced to the disk by its own rule).

Each row gives the time per call (median of --runs rounds, a fresh database
each round, memory and directory alternating which goes first) and the
directory's over memory's. Below the rows: the process's user and system
time over the whole load (all its threads), the load's time beyond both
(waiting for the disk or for a processor on a shared machine), and how often
the calling thread slept (voluntary context switches). close() is not in
the per-call figures.

Run through bench/python/run_direct_write_bench (a Release module). The
machine may be shared: the load average is printed beside the figures.
"""

import argparse
import gc
import os
import resource
import shutil
import statistics
import sys
import tempfile
import time

# Figures only of the Release module (assertions off): run directly, the
# script hands itself to its runner.
if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_direct_write_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402


def load(db, names, ends):
    """Seconds of the node calls and of the edge calls, the process's user
    and system time over both (all its threads), and how often the calling
    thread slept (voluntary context switches)."""
    create_node, create_edge = db.create_node, db.create_edge
    labels = ["Person"]
    ids = []
    append = ids.append
    before = resource.getrusage(resource.RUSAGE_SELF)
    slept = resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw
    start = time.perf_counter()
    for i, name in enumerate(names):
        append(create_node(labels, {"name": name, "age": i & 127}).id)
    middle = time.perf_counter()
    for i, (u, v) in enumerate(ends):
        create_edge(ids[u], ids[v], "KNOWS", {"w": i})
    end = time.perf_counter()
    after = resource.getrusage(resource.RUSAGE_SELF)
    slept = resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw - slept
    usage = (after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime, slept)
    return middle - start, end - middle, usage


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=300_000, help="create_node calls (default 300k)")
    parser.add_argument("--edges", type=int, default=300_000, help="create_edge calls (default 300k)")
    parser.add_argument("--runs", type=int, default=3, help="rounds (median; default 3)")
    parser.add_argument("--dir", default=None, help="where the directories go (default: the temporary directory)")
    parser.add_argument("--goal", type=float, default=2.0, help="directory over memory, per call")
    args = parser.parse_args()

    names = [f"p{i}" for i in range(args.nodes)]
    ends = [((i * 7919) % args.nodes, (i * 104729 + 1) % args.nodes) for i in range(args.edges)]
    parent = tempfile.mkdtemp(prefix="velmora-direct-", dir=args.dir)
    print("load average at start: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)
    figures = {kind: {"node": [], "edge": [], "user": [], "sys": [], "wait": [], "sleeps": [], "close": []}
               for kind in ("memory", "directory")}
    try:
        for r in range(args.runs):
            for kind in (("memory", "directory") if r % 2 == 0 else ("directory", "memory")):
                path = os.path.join(parent, f"db{r}") if kind == "directory" else None
                db = velmora.VelmoraDB(path)
                gc.collect()
                gc.disable()
                try:
                    nodes, edges, (user, system, sleeps) = load(db, names, ends)
                finally:
                    gc.enable()
                start = time.perf_counter()
                db.close()
                closing = time.perf_counter() - start
                f = figures[kind]
                f["node"].append(nodes / args.nodes)
                f["edge"].append(edges / args.edges)
                f["user"].append(user)
                f["sys"].append(system)
                f["wait"].append(max(0.0, nodes + edges - user - system))
                f["sleeps"].append(sleeps)
                f["close"].append(closing)
                del db
                if path:
                    shutil.rmtree(path)
    finally:
        shutil.rmtree(parent, ignore_errors=True)

    mem, disk = figures["memory"], figures["directory"]
    print(f"\n{args.nodes} create_node (a label, two properties) and {args.edges} create_edge (one property), "
          f"median of {args.runs} rounds:")
    print(f"{'':<14}{'memory':>10}{'directory':>11}{'ratio':>8}")
    missed = []
    for phase, label in (("node", "create_node"), ("edge", "create_edge")):
        m, d = statistics.median(mem[phase]) * 1e6, statistics.median(disk[phase]) * 1e6
        met = d / m <= args.goal
        if not met:
            missed.append(label)
        print(f"{label + ' us':<14}{m:10.2f}{d:11.2f}{d / m:8.2f}   goal <= {args.goal:.1f} {'met' if met else 'MISSED'}")
    for key, label in (("user", "user s"), ("sys", "system s"), ("wait", "waiting s"), ("sleeps", "sleeps"),
                       ("close", "close s")):
        m, d = statistics.median(mem[key]), statistics.median(disk[key])
        print(f"{label:<14}{m:10.2f}{d:11.2f}" if key != "sleeps" else f"{label:<14}{m:10.0f}{d:11.0f}")
    print("user, system: the process's processor time over the load (all threads); waiting: the load's time "
          "beyond both (the disk, or a processor on a shared machine); sleeps: the calling thread's voluntary "
          "context switches; close: not in the per-call figures")
    print("load average at end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)
    if missed:
        print("goal missed: " + ", ".join(missed))


if __name__ == "__main__":
    main()
