"""A statement that changes many entities while other threads read, from Python.

The graph: --nodes P nodes (property i = 0..n-1), no edges. One statement,
`DELETE n`, deletes every node. It runs alone, then while reader threads loop
over other calls on the same database object:

  get_node   get_node of the last node created, which the deletion reaches
             last, so that the readers find it through the run (the share
             of reads that found it is printed)
  count-P    MATCH (p:P) WHERE p.i = 7 RETURN count(p)
  busy       a Python loop that never calls the database: the share of the
             slowdown that is only the readers' threads taking processor time
             on a shared machine, not waiting on the store's locks

Each row gives the deletion's time (median of --runs rounds, a fresh graph each
round, the configurations interleaved), its ratio to the deletion alone, the
deleting thread's processor time and how often it had to sleep (voluntary
context switches: waits for a lock; neither grows with the load of a shared
machine, which the time does), and
the readers' median and 99th-percentile latency per call while it ran,
against the same readers' latency over a graph nobody writes ("idle"). The
Python readers hold the interpreter lock between calls; the statement runs
without it.

Run through bench/python/run_bulk_write_bench (a Release module). The machine
may be shared: the load average is printed beside the figures.
"""

import argparse
import gc
import os
import resource
import statistics
import sys
import threading
import time

# Figures only of the Release module (assertions off): run directly, the
# script hands itself to its runner.
if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_bulk_write_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

DELETE = "DELETE n"
READERS = {
    "get_node": None,
    "busy": None,
    "count-P": "MATCH (p:P) WHERE p.i = 7 RETURN count(p)",
}
# (row label, reader kind, reader threads)
CONFIGS = (
    ("alone", None, 0),
    ("1 thread busy", "busy", 1),
    ("2 threads busy", "busy", 2),
    ("1 thread get_node", "get_node", 1),
    ("2 threads get_node", "get_node", 2),
    ("1 thread count-P", "count-P", 1),
    ("2 threads count-P", "count-P", 2),
)


def build(nodes):
    db = velmora.VelmoraDB()
    create = db.create_node
    last = None
    for i in range(nodes):
        last = create(["P"], {"i": i}).id
    return db, last


def reader_call(db, kind, q_node):
    if kind == "get_node":
        return lambda: db.get_node(q_node)
    if kind == "busy":
        return lambda: sum(range(20))
    text = READERS[kind]
    return lambda: db.execute(text).scalar()


def readers_around(db, kind, threads, q_node, work):
    """Runs `work` while `threads` readers loop; returns (work's seconds, its result, reader latencies,
    how many reads found something, (how often the working thread slept, its processor seconds))."""
    stop = threading.Event()
    started = threading.Barrier(threads + 1)
    latencies = [[] for _ in range(threads)]
    found = [0] * threads

    def loop(t):
        call, clock, out, hits = reader_call(db, kind, q_node), time.perf_counter, latencies[t], 0
        call()
        started.wait()
        while not stop.is_set():
            t0 = clock()
            answer = call()
            out.append(clock() - t0)
            hits += answer is not None and answer != 0
        found[t] = hits

    workers = [threading.Thread(target=loop, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    if threads:
        started.wait()
        time.sleep(0.01)  # the readers in their loops
    before = resource.getrusage(resource.RUSAGE_THREAD)
    start = time.perf_counter()
    result = work()
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_THREAD)
    waits = (after.ru_nvcsw - before.ru_nvcsw,
             after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    stop.set()
    for w in workers:
        w.join()
    return seconds, result, [x for per in latencies for x in per], sum(found), waits


def idle_latency(db, kind, threads, q_node, seconds):
    """The readers' latencies over a graph nobody writes, for `seconds`."""
    return readers_around(db, kind, threads, q_node, lambda: time.sleep(seconds))[2]


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))] if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=100_000, help="P nodes deleted (default 100k)")
    parser.add_argument("--runs", type=int, default=5, help="rounds (median; default 5)")
    parser.add_argument("--goal", type=float, default=2.0, help="deletion with two get_node readers over alone")
    args = parser.parse_args()

    print("load average at start: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)
    times = {label: [] for label, *_ in CONFIGS}
    reads = {label: [] for label, *_ in CONFIGS}
    found = {label: 0 for label, *_ in CONFIGS}
    sleeps = {label: [] for label, *_ in CONFIGS}
    cpu = {label: [] for label, *_ in CONFIGS}
    idle = {}
    for r in range(args.runs):
        for label, kind, threads in CONFIGS[r % len(CONFIGS):] + CONFIGS[:r % len(CONFIGS)]:
            db, q_node = build(args.nodes)
            if kind and (kind, threads) not in idle:
                idle[kind, threads] = idle_latency(db, kind, threads, q_node, 0.3)
            gc.collect()
            seconds, result, lat, hits, waits = readers_around(db, kind, threads, q_node, lambda: db.execute(DELETE).scalar())
            if result != args.nodes or db.node_count != 0:
                print(f"!!! {label}: deleted {result}, {db.node_count} nodes left (expected {args.nodes}, 0)")
                sys.exit(1)
            times[label].append(seconds)
            reads[label].extend(lat)
            found[label] += hits
            sleeps[label].append(waits[0])
            cpu[label].append(waits[1])
            del db
            gc.collect()

    alone = statistics.median(times["alone"])
    print(f"\n{DELETE} over {args.nodes} P nodes, median of {args.runs} rounds:")
    print(f"{'readers':<22}{'delete ms':>10}{'x alone':>9}{'cpu ms':>8}{'sleeps':>8}   {'reads':>8}{'median us':>11}{'p99 us':>9}"
          f"   {'idle median':>11}{'idle p99':>9}{'found':>7}")
    missed = []
    for label, kind, threads in CONFIGS:
        seconds = statistics.median(times[label])
        line = (f"{label:<22}{seconds * 1e3:10.1f}{seconds / alone:9.2f}"
                f"{statistics.median(cpu[label]) * 1e3:8.1f}{statistics.median(sleeps[label]):8.0f}")
        if kind:
            lat, base = reads[label], idle[kind, threads]
            line += (f"   {len(lat) // args.runs:8d}{statistics.median(lat) * 1e6:11.1f}{percentile(lat, 0.99) * 1e6:9.1f}"
                     f"   {statistics.median(base) * 1e6:11.1f}{percentile(base, 0.99) * 1e6:9.1f}"
                     + (f"{found[label] / max(1, len(lat)):7.0%}" if kind != "busy" else ""))
        if label == "2 threads get_node":
            met = seconds / alone <= args.goal
            line += f"   goal <= {args.goal:.1f}x alone {'met' if met else 'MISSED'}"
            if not met:
                missed.append(label)
        print(line, flush=True)
    for n in ("1 thread", "2 threads"):
        share = statistics.median(times[f"{n} get_node"]) / statistics.median(times[f"{n} busy"])
        print(f"{n} get_node over {n} busy (the readers' cost beyond taking processor time): {share:.2f}")
    print("cpu ms: the deleting thread's processor time (the rest of its time it waited for a processor or a "
          "lock); sleeps: times it slept (median); reads: calls per round during the deletion; latencies in microseconds per call; found: the share "
          "of reads that found the node (get_node) or counted it (count-P)")
    print("load average at end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)
    if missed:
        print("goal missed: " + ", ".join(missed))


if __name__ == "__main__":
    main()
