"""Ctrl-C during a running query: the time from SIGINT to KeyboardInterrupt.

The query is `MATCH (a:P), (b:P), (c:P) WHERE a.i + b.i + c.i = -1 RETURN
count(a)` over 3,000 nodes (it would run for minutes). A timer thread sends
SIGINT to the process --delay seconds after the call starts; the figure is
the time from the kill to the KeyboardInterrupt caught around execute
(median and worst of --runs), through the database and inside a
transaction, and for a cancelled execute_async the time from cancel() to the
worker giving its processor back.

Run through bench/python/run_interrupt_bench (a Release module).
"""

import argparse
import asyncio
import os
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


def interrupted_after(runner, delay):
    sent = []

    def send():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, send)
    timer.start()
    try:
        runner.execute(RUNAWAY)
        raise SystemExit("the query ended before the interrupt")
    except KeyboardInterrupt:
        caught = time.perf_counter()
    timer.join()
    return caught - sent[0]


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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--delay", type=float, default=0.5)
    args = parser.parse_args()
    db = velmora.VelmoraDB()
    for i in range(3000):
        db.create_node(["P"], {"i": i})
    print(f"interrupt_bench: 3,000 nodes, SIGINT {args.delay} s into the call, {args.runs} runs; "
          f"load average {os.getloadavg()[0]:.1f}")
    tx = db.begin_transaction()
    for name, runner in [("database", db), ("transaction", tx)]:
        times = [interrupted_after(runner, args.delay) for _ in range(args.runs)]
        print(f"{name:12} SIGINT to KeyboardInterrupt: median {statistics.median(times) * 1e3:.2f} ms, "
              f"worst {max(times) * 1e3:.2f} ms (goal 100 ms)")
    tx.rollback()
    if os.path.isdir("/proc/self/task"):
        times = [asyncio.run(cancelled_after(db, args.delay)) for _ in range(args.runs)]
        print(f"{'async':12} cancel() to an idle worker (20 ms resolution): median "
              f"{statistics.median(times) * 1e3:.1f} ms, worst {max(times) * 1e3:.1f} ms")
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
