"""Calls from several Python threads on one database.

Small anchored queries (a few microseconds in the engine) and heavy ones run
from 1, 2 and 4 Python threads for a fixed time each; the figures are the
total calls per second and their ratio to one thread's (median of --rounds
interleaved rounds). The graph: 20k Customer nodes with a shuffled `uid`,
100k random KNOWS edges; the small query counts a customer's friends by
`uid = $id` (a new id each call), the heavy one counts the KNOWS edges to
customers above a random uid.

A small call holds the interpreter lock from its arguments to its result;
the engine part of it is what bench/run_bench threads_bench measures on one
thread. With the lock kept through the call four threads make at most one
thread's calls; letting it go for the engine part could give at most
1 / (share of the call that needs the lock), if taking the lock back cost
nothing. Beside the calls per second, the processor time a call took (all
threads' time over all calls): the share is 1 - (the engine's time a call,
bench/run_bench threads_bench) / (this time a call on one thread). The row
"python" is a control: a pure Python call of about the same length, which
holds the interpreter lock throughout, from the same threads; it shows what
the interpreter's own switching between threads costs any call that keeps
the lock.

Run through bench/python/run_threads_bench (a Release module).
"""

import argparse
import os
import random
import statistics
import sys
import threading
import time

if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_threads_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

SMALL = "MATCH (c:Customer)-[:KNOWS]->(f) WHERE c.uid = $id RETURN count(f)"
HEAVY = "MATCH (a:Customer)-[:KNOWS]->(b:Customer) WHERE b.uid > $id RETURN count(a)"
CUSTOMERS = 20_000
KNOWS = 100_000


def customers():
    db = velmora.VelmoraDB()
    uids = list(range(CUSTOMERS))
    random.Random(3).shuffle(uids)
    ids = [db.create_node(["Customer"], {"uid": u}).id for u in uids]
    rng = random.Random(5)
    for _ in range(KNOWS):
        db.create_edge(rng.choice(ids), rng.choice(ids), "KNOWS")
    return db


def python_call(_text, params):
    """The control: dictionary and arithmetic work of about one small call's length."""
    total = 0
    for k in range(24):
        total += params["id"] * k
    return total


def calls_per_second(db, text, threads, seconds):
    start = threading.Barrier(threads + 1)
    stop = threading.Event()
    counts = []
    cpu = []

    def loop(seed):
        rng = random.Random(seed)
        n = 0
        start.wait()
        began = time.thread_time()
        while not stop.is_set():
            if db is None:
                python_call(text, {"id": rng.randrange(CUSTOMERS)})
            else:
                db.execute(text, {"id": rng.randrange(CUSTOMERS)}).scalar()
            n += 1
        counts.append(n)
        cpu.append(time.thread_time() - began)

    pool = [threading.Thread(target=loop, args=(100 + t,)) for t in range(threads)]
    for t in pool:
        t.start()
    start.wait()
    began = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for t in pool:
        t.join()
    return sum(counts) / (time.perf_counter() - began), sum(cpu) * 1e6 / max(1, sum(counts))


def load():
    return os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=1.0, help="length of one run")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    sys.setswitchinterval(0.005)
    db = customers()
    for i in range(2000):
        db.execute(SMALL, {"id": i}).scalar()
    db.execute(HEAVY, {"id": 1}).scalar()
    print(f"threads_bench: {CUSTOMERS} customers, {KNOWS} KNOWS; {args.seconds} s a run, "
          f"median of {args.rounds} rounds; load average {load():.1f}")
    for name, on, text in [("small", db, SMALL), ("python", None, SMALL), ("heavy", db, HEAVY)]:
        rates = {n: [] for n in (1, 2, 4)}
        cpu = {n: [] for n in (1, 2, 4)}
        for _ in range(args.rounds):
            for n in rates:
                rate, used = calls_per_second(on, text, n, args.seconds)
                rates[n].append(rate)
                cpu[n].append(used)
        one = statistics.median(rates[1])
        line = f"{name:6} one thread {one:9.0f} calls/s ({statistics.median(cpu[1]):.2f} us cpu a call)"
        for n in (2, 4):
            m = statistics.median(rates[n])
            line += f" | {n} threads {m:9.0f} calls/s = {m / one:.2f}x ({statistics.median(cpu[n]):.2f} us cpu)"
        print(line)
    print(f"load average {load():.1f}")


if __name__ == "__main__":
    main()
