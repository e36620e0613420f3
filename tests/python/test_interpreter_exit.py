"""Interpreter exit while daemon threads are inside velmora: each form runs in
many fresh processes whose main thread ends while the workers are busy. The
process must end with status 0 and nothing on stderr, and a database in a
directory must reopen with everything the workers saw acknowledged."""

import concurrent.futures
import subprocess
import sys
import textwrap

import pytest

import velmora

# A fault that strikes one exit in ten slips through 30 runs with a chance
# of 4%; the faults seen so far struck far more often.
RUNS = 30

PRELUDE = """
import random, sys, threading, time
sys.path[:0] = {path!r}
import velmora

db = velmora.VelmoraDB(sys.argv[1] if len(sys.argv) > 1 else None)
acked = [0]   # changes the workers saw succeed
base = [None]  # nodes committed before the workers started

def graph(n=120, m=400):
    ids = [db.create_node(["N"], {{"k": i}}).id for i in range(n)]
    r = random.Random(1)
    for _ in range(m):
        db.create_edge(r.choice(ids), r.choice(ids), "E", {{"w": 1.5}})

def start(worker, threads=2):
    if base[0] is None:
        base[0] = db.node_count
    for i in range(threads):
        threading.Thread(target=worker, args=(i,), daemon=True).start()
"""

EPILOGUE = """
time.sleep(0.05)
print(base[0] + acked[0], flush=True)
"""

# (name, in a directory, worker set-up)
FORMS = [
    ("query", False, """
        graph()
        def worker(i):
            while True:
                db.execute("MATCH (a)-[]->(b)-[]->(c) RETURN count(c)").to_list()
        start(worker)
    """),
    ("query in a transaction", False, """
        graph()
        def worker(i):
            tx = db.begin_transaction()
            while True:
                tx.execute("MATCH (a)-[]->(b)-[]->(c) RETURN count(c)").to_list()
        start(worker)
    """),
    ("transactions committed and rolled back", True, """
        def worker(i):
            while True:
                tx = db.begin_transaction()
                tx.execute("INSERT (:T {k: 1})")
                tx.execute("MATCH (n) RETURN count(n)")
                if i:
                    tx.commit()
                    acked[0] += 1
                else:
                    tx.rollback()
        start(worker)
    """),
    ("transaction left open", True, """
        graph(40, 80)
        base[0] = db.node_count
        tx = db.begin_transaction()
        tx.execute("INSERT (:Open)")
        def worker(i):
            while True:
                db.execute("MATCH (a)-[]->(b) RETURN count(b)")
        start(worker)
    """),
    ("algorithms", False, """
        graph()
        def worker(i):
            algorithms = db.algorithms
            while True:
                algorithms.pagerank()
                algorithms.betweenness_centrality()
                algorithms.connected_components()
        start(worker)
    """),
    ("direct writes", False, """
        def worker(i):
            previous = db.create_node(["W"]).id
            while True:
                node = db.create_node(["W"], {"i": i}).id
                db.create_edge(previous, node, "NEXT")
                db.set_node_property(node, "x", 1)
                previous = node
        start(worker)
    """),
    ("direct writes", True, """
        def worker(i):
            previous = db.create_node(["W"]).id
            while True:
                node = db.create_node(["W"], {"i": i}).id
                db.create_edge(previous, node, "NEXT", {"w": 2})
                db.set_node_property(node, "x", 1)
                previous = node
                acked[0] += 1
        start(worker)
    """),
    ("statements", True, """
        def worker(i):
            while True:
                db.execute("INSERT (:S {k: 1})")
                acked[0] += 1
        start(worker)
    """),
    ("async queries", False, """
        import asyncio
        graph()
        def worker(i):
            async def main():
                while True:
                    await db.execute_async("MATCH (a)-[]->(b)-[]->(c) RETURN count(c)")
            try:
                asyncio.run(main())
            except RuntimeError:  # no new query once the interpreter exits
                pass
        start(worker)
    """),
    ("networkx round trip", False, """
        graph(80, 200)
        def worker(i):
            while True:
                g = db.as_networkx().to_networkx()
                velmora.NetworkXAdapter.from_networkx(g).pagerank()
        start(worker)
    """),
    ("Python code run by a conversion", False, """
        graph(40, 80)
        class Slow:
            def __index__(self):
                return sum(range(2000))
        def worker(i):
            while True:
                db.execute("MATCH (n) WHERE n.k = $v RETURN n", {"v": [Slow()] * 40})
        start(worker)
    """),
]


def script(setup):
    path = [p for p in sys.path if p]
    return PRELUDE.format(path=path) + textwrap.dedent(setup) + EPILOGUE


def run_once(code, directory):
    args = [sys.executable, "-c", code] + ([str(directory)] if directory else [])
    return subprocess.run(args, capture_output=True, text=True, timeout=120)


def check_reopened(directory, acknowledged):
    db = velmora.VelmoraDB(str(directory))
    try:
        count = db.node_count
        assert count >= acknowledged, f"{count} nodes after reopening, {acknowledged} acknowledged"
        assert db.execute("MATCH (n) RETURN count(n)").scalar() == count
        assert db.execute("MATCH (n:Open) RETURN count(n)").scalar() == 0  # never committed
    finally:
        db.close()


@pytest.mark.parametrize(
    "name, on_disk, setup", FORMS, ids=[f"{n}{' on disk' if d else ''}" for n, d, _ in FORMS]
)
def test_exit_with_daemon_threads_inside(name, on_disk, setup, tmp_path):
    code = script(setup)
    directories = [tmp_path / f"db{i}" if on_disk else None for i in range(RUNS)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda d: run_once(code, d), directories))
    failures = [(p.returncode, p.stderr[-500:]) for p in results if p.returncode != 0 or p.stderr]
    assert not failures, f"{len(failures)} of {RUNS} exits failed, first: {failures[0]}"
    if on_disk:
        for directory, proc in zip(directories, results):
            check_reopened(directory, int(proc.stdout))


def test_a_thread_ended_inside_a_call_releases_nothing(testing):
    # The worker is inside a velmora call that runs Python code when the
    # interpreter ends it; the object only that call holds must not be
    # released on the way out (its finalizer would run without the lock).
    path = [p for p in sys.path if p]
    code = textwrap.dedent(
        f"""
        import os, sys, threading, time
        sys.path[:0] = {path!r}
        import velmora_testing

        class Witness:
            def __del__(self):
                os.write(1, b"released")

        def spin():
            while True:
                sum(range(1000))

        threading.Thread(target=velmora_testing.hold_while, args=(Witness, spin), daemon=True).start()
        # Cyclic garbage keeps finalization busy long enough for the worker
        # to give up waiting for the lock and be ended.
        junk = [[] for _ in range(300000)]
        for j in junk:
            j.append(j)
        time.sleep(0.05)
        """
    )
    for _ in range(5):
        proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
        assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
