"""Ctrl-C during a running query: the time from SIGINT to KeyboardInterrupt.

The query is `MATCH (a:P), (b:P), (c:P) WHERE a.i + b.i + c.i = -1 RETURN
count(a)` over 3,000 nodes (it would run for minutes). A timer thread sends
SIGINT to the process --delay seconds after the call starts; the figure is
the time from the kill to the KeyboardInterrupt caught around execute
(median and worst of --runs), through the database and inside a
transaction, and for a cancelled execute_async the time from cancel() to the
worker giving its processor back.

Then the phases of other statements that hold working memory (a sort, a
grouping, DISTINCT, collected lists) over the cartesian product of --phase-nodes
nodes: each runs once whole for its time, then SIGINT goes out at random points
of it (--runs times): the median and worst time from the signal to the
KeyboardInterrupt, wherever the statement was (building its rows or working on
them).

Then a write: `DELETE n` over --delete-nodes nodes and --delete-edges random
edges (0 nodes: skipped). SIGINT goes out at a share of the statement's
measured time (0.25, 0.5, 0.75): per share, how many runs were undone (the
graph whole when the KeyboardInterrupt came) and the median time from the
signal to the KeyboardInterrupt; then the task awaiting the same statement
through execute_async is cancelled at those shares: how many runs found the
graph whole with a synchronous call right after the CancelledError, and the
time from cancel() to the CancelledError.

Then statements that hold much over many nodes (--held-nodes, 0: skipped),
split over threads: a sort, a grouping into as many groups as nodes (its
copies' merge), collect and DISTINCT. SIGINT goes out at a share of each
statement's measured time: per share, the median and worst time from the
signal to the KeyboardInterrupt.

Run through bench/python/run_interrupt_bench (a Release module).
"""

import argparse
import asyncio
import os
import random
import signal
import statistics
import sys
import threading
import time

if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_interrupt_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

RUNAWAY = "MATCH (a:P), (b:P), (c:P) WHERE a.i + b.i + c.i = -1 RETURN count(a)"


def interrupted_after(runner, delay, statement=RUNAWAY):
    """The time from SIGINT to KeyboardInterrupt; None when `statement` ended
    first (a KeyboardInterrupt after its return is caught)."""
    sent = []

    def send():
        sent.append(time.perf_counter())
        # To the main thread, as a terminal's Ctrl-C mostly goes: its waits
        # are cut short, so a signal after the statement's end is caught below.
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    timer = threading.Timer(delay, send)
    timer.start()
    caught = None
    try:
        try:
            runner.execute(statement)
            if statement == RUNAWAY:
                raise SystemExit("the query ended before the interrupt")
        except KeyboardInterrupt:
            caught = time.perf_counter()
        try:
            timer.join()
            time.sleep(0.05)
        except KeyboardInterrupt:
            pass
    finally:
        timer.join()
    return caught - sent[0] if caught else None


def thread_ticks():
    """CPU clock ticks used by each thread of the process but this one."""
    me = threading.get_native_id()
    ticks = {}
    for tid in os.listdir("/proc/self/task"):
        if int(tid) == me:
            continue
        try:
            with open(f"/proc/self/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks[tid] = int(fields[11]) + int(fields[12])
    return ticks


async def cancelled_after(db, delay):
    waiter = asyncio.ensure_future(db.execute_async(RUNAWAY))
    await asyncio.sleep(delay)
    cancelled = time.perf_counter()
    waiter.cancel()
    try:
        await waiter
    except asyncio.CancelledError:
        pass
    # The worker is done when no other thread uses the processor for 20 ms.
    while True:
        before = thread_ticks()
        at = time.perf_counter()
        await asyncio.sleep(0.02)
        if thread_ticks() == before:
            return at - cancelled


SHARES = (0.25, 0.5, 0.75)

# Statements whose time goes to one kind of working memory, over the
# cartesian product of the :P nodes (n of them: keys 0 .. n*n - 1).
PHASES = {
    "sort": "MATCH (a:P), (b:P) WITH a.i * {n} + b.i AS k RETURN k ORDER BY k DESC SKIP {last}",
    "grouping": "MATCH (a:P), (b:P) WITH a.i * {n} + b.i AS k, b.i AS j WITH k, count(j) AS c WHERE c > 1 RETURN k",
    "distinct": "MATCH (a:P), (b:P) WITH DISTINCT a.i * {n} + b.i AS k WHERE k < 0 RETURN k",
    "collect": "MATCH (a:P), (b:P) WITH a.i AS x, collect(b.i) AS l WHERE size(l) < 0 RETURN x",
}


def phases(nodes, runs):
    db = velmora.VelmoraDB()
    for i in range(nodes):
        db.create_node(["P"], {"i": i})
    r = random.Random(5)
    print(f"statements with working memory over {nodes:,} x {nodes:,} rows, SIGINT at random points, {runs} runs; "
          f"load average {os.getloadavg()[0]:.1f}")
    for name, text in PHASES.items():
        statement = text.format(n=nodes, last=nodes * nodes - 1)
        duration = float("inf")
        for _ in range(2):  # the first run also makes the plan and grows the memory
            start = time.perf_counter()
            db.execute(statement)
            duration = min(duration, time.perf_counter() - start)
        times, ended = [], 0
        for _ in range(runs):
            took = interrupted_after(db, r.uniform(0.02, 0.9) * duration, statement)
            if took is None:
                ended += 1
            else:
                times.append(took)
        figures = (f"median {statistics.median(times) * 1e3:.1f} ms, worst {max(times) * 1e3:.1f} ms"
                   if times else "-")
        print(f"{name:12} alone {duration * 1e3:.0f} ms; SIGINT to KeyboardInterrupt: {figures}"
              f"{f' ({ended} ended first)' if ended else ''} (goal 40 ms)")


def random_graph(nodes, edges):
    db = velmora.VelmoraDB()
    ids = [db.create_node(["P"], {"i": i}).id for i in range(nodes)]
    r = random.Random(1)
    for _ in range(edges):
        db.create_edge(ids[r.randrange(nodes)], ids[r.randrange(nodes)], "R", {})
    return db


async def cancelled_write(db, delay):
    async def awaiting():
        return await db.execute_async("DELETE n")

    task = asyncio.ensure_future(awaiting())
    await asyncio.sleep(delay)
    at = time.perf_counter()
    task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        return time.perf_counter() - at, db.node_count
    return None, db.node_count


def stopped_writes(nodes, edges, runs):
    print(f"DELETE n over {nodes:,} nodes, {edges:,} edges, {runs} runs a share; "
          f"load average {os.getloadavg()[0]:.1f}")
    alone = []
    for _ in range(3):
        db = random_graph(nodes, edges)
        start = time.perf_counter()
        db.execute("DELETE n")
        alone.append(time.perf_counter() - start)
    duration = statistics.median(alone)
    print(f"DELETE n alone: median {duration * 1e3:.0f} ms")
    db = random_graph(nodes, edges)
    for share in SHARES:
        undone, times = 0, []
        for _ in range(runs):
            took = interrupted_after(db, share * duration, "DELETE n")
            if db.node_count == nodes:
                undone += 1
                times.append(took)
            else:
                db = random_graph(nodes, edges)
        median = f"{statistics.median(times) * 1e3:.0f} ms" if times else "-"
        print(f"SIGINT at {share:.2f}: undone {undone}/{runs}, signal to KeyboardInterrupt median {median}")
    for share in SHARES:
        whole, times = 0, []
        for _ in range(runs):
            took, seen = asyncio.run(cancelled_write(db, share * duration))
            if seen == nodes and db.node_count == nodes:
                whole += 1
            if took is not None:
                times.append(took)
            if db.node_count != nodes:
                db = random_graph(nodes, edges)
        median = f"{statistics.median(times) * 1e3:.0f} ms" if times else "-"
        print(f"cancel at {share:.2f}: whole right after CancelledError {whole}/{runs}, "
              f"cancel() to CancelledError median {median}")


# Statements over every :P node (r random), each holding as much as there are nodes.
HELD = {
    "sort": "MATCH (a:P) RETURN a.r AS r, a.i AS i ORDER BY r",
    "grouping, merge": "MATCH (a:P) RETURN a.r AS r, count(a) AS n, sum(a.i) AS s",
    "collect": "MATCH (a:P) RETURN collect(a.r) AS l",
    "DISTINCT": "MATCH (a:P) RETURN DISTINCT a.r AS r",
}


def held_phases(nodes, runs):
    db = velmora.VelmoraDB()
    r = random.Random(2)
    for i in range(nodes):
        db.create_node(["P"], {"i": i, "r": r.randrange(1 << 40)})
    print(f"statements over {nodes:,} nodes, {runs} runs a share; load average {os.getloadavg()[0]:.1f}")
    for name, statement in HELD.items():
        alone = []
        for _ in range(3):
            start = time.perf_counter()
            db.execute(statement)
            alone.append(time.perf_counter() - start)
        duration = statistics.median(alone)
        line = f"{name:16} alone {duration * 1e3:6.0f} ms;"
        for share in SHARES:
            times = [t for t in (interrupted_after(db, max(share * duration, 0.01), statement) for _ in range(runs)) if t]
            if times:
                line += (f" at {share:.2f}: median {statistics.median(times) * 1e3:5.1f} ms,"
                         f" worst {max(times) * 1e3:5.1f} ms ({len(times)}/{runs});")
            else:
                line += f" at {share:.2f}: ended first;"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--delay", type=float, default=0.5)
    parser.add_argument("--phase-nodes", type=int, default=1_500)
    parser.add_argument("--delete-nodes", type=int, default=20_000)
    parser.add_argument("--delete-edges", type=int, default=100_000)
    parser.add_argument("--held-nodes", type=int, default=1_000_000)
    parser.add_argument("--held-only", action="store_true")
    args = parser.parse_args()
    if args.held_only:
        held_phases(args.held_nodes, args.runs)
        return
    db = velmora.VelmoraDB()
    for i in range(3000):
        db.create_node(["P"], {"i": i})
    print(f"interrupt_bench: 3,000 nodes, SIGINT {args.delay} s into the call, {args.runs} runs; "
          f"load average {os.getloadavg()[0]:.1f}")
    tx = db.begin_transaction()
    for name, runner in [("database", db), ("transaction", tx)]:
        times = [interrupted_after(runner, args.delay) for _ in range(args.runs)]
        print(f"{name:12} SIGINT to KeyboardInterrupt: median {statistics.median(times) * 1e3:.2f} ms, "
              f"worst {max(times) * 1e3:.2f} ms (goal 40 ms)")
    tx.rollback()
    if os.path.isdir("/proc/self/task"):
        times = [asyncio.run(cancelled_after(db, args.delay)) for _ in range(args.runs)]
        print(f"{'async':12} cancel() to an idle worker (20 ms resolution): median "
              f"{statistics.median(times) * 1e3:.1f} ms, worst {max(times) * 1e3:.1f} ms")
    if args.phase_nodes > 0:
        phases(args.phase_nodes, args.runs)
    if args.delete_nodes > 0:
        stopped_writes(args.delete_nodes, args.delete_edges, args.runs)
    if args.held_nodes > 0:
        held_phases(args.held_nodes, args.runs)
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
