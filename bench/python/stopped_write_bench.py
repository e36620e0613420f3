"""Ctrl-C and cancel during a write: whether the statement is undone, and how
long the stop takes to be said.

`DELETE n` over --nodes nodes and --edges random edges. A timer thread sends
SIGINT at a share of the statement's measured time (0.25, 0.5, 0.75); the
figures are, per share, how many runs were undone (the graph whole when the
KeyboardInterrupt came) and the median time from the signal to the
KeyboardInterrupt. Then the task awaiting execute_async("DELETE n") is
cancelled at the same shares: how many runs found the graph whole with a
synchronous call right after the CancelledError, and the time from cancel()
to the CancelledError. Also the statement's own time, alone.

Run with the module to measure on the path (PYTHONPATH or a venv).
"""

import argparse
import asyncio
import os
import random
import signal
import statistics
import threading
import time

import velmora

SHARES = (0.25, 0.5, 0.75)


def build(nodes, edges):
    db = velmora.VelmoraDB()
    ids = [db.create_node(["P"], {"i": i}).id for i in range(nodes)]
    r = random.Random(1)
    for _ in range(edges):
        db.create_edge(ids[r.randrange(nodes)], ids[r.randrange(nodes)], "R", {})
    return db


def interrupted(db, delay):
    sent = []

    def send():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, send)
    timer.start()
    caught = None
    try:
        try:
            db.execute("DELETE n")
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


async def cancelled(db, delay):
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=20_000)
    parser.add_argument("--edges", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    signal.signal(signal.SIGINT, signal.default_int_handler)
    print(f"stopped_write_bench: DELETE n over {args.nodes:,} nodes, {args.edges:,} edges, {args.runs} runs a share; "
          f"load average {os.getloadavg()[0]:.1f}")
    alone = []
    for _ in range(3):
        db = build(args.nodes, args.edges)
        start = time.perf_counter()
        db.execute("DELETE n")
        alone.append(time.perf_counter() - start)
    duration = statistics.median(alone)
    print(f"DELETE n alone: median {duration * 1e3:.0f} ms")
    db = build(args.nodes, args.edges)
    for share in SHARES:
        undone, times = 0, []
        for _ in range(args.runs):
            took = interrupted(db, share * duration)
            if db.node_count == args.nodes:
                undone += 1
                times.append(took)
            else:
                db = build(args.nodes, args.edges)
        median = f"{statistics.median(times) * 1e3:.0f} ms" if times else "-"
        print(f"SIGINT at {share:.2f}: undone {undone}/{args.runs}, signal to KeyboardInterrupt median {median}")
    for share in SHARES:
        whole, times = 0, []
        for _ in range(args.runs):
            took, seen = asyncio.run(cancelled(db, share * duration))
            if seen == args.nodes and db.node_count == args.nodes:
                whole += 1
            if took is not None:
                times.append(took)
            if db.node_count != args.nodes:
                db = build(args.nodes, args.edges)
        median = f"{statistics.median(times) * 1e3:.0f} ms" if times else "-"
        print(f"cancel at {share:.2f}: whole right after CancelledError {whole}/{args.runs}, "
              f"cancel() to CancelledError median {median}")
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
