"""A stopped write says so only once undone: Ctrl-C (the native signal) and a
cancelled execute_async at any point of a statement that changes the graph
raise KeyboardInterrupt or CancelledError only with the graph as it stood
before the statement, inside a transaction and outside; only a stop after the
statement's last step leaves it done."""

import asyncio
import os
import random
import signal
import threading
import time

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

NODES = 12_000
EDGES = 60_000
DELETE_ALL = "DELETE n"
# Signals go out within this share of a statement's measured time: the last
# step, after which a stop leaves the statement done, is at its very end.
LATEST = 0.8


def build():
    db = velmora.VelmoraDB()
    ids = [db.create_node(["P"], {"i": i}).id for i in range(NODES)]
    r = random.Random(7)
    for _ in range(EDGES):
        db.create_edge(ids[r.randrange(NODES)], ids[r.randrange(NODES)], "R", {})
    return db, ids[0]


def assert_whole(db, first):
    """The graph as before the statement: counts, a lookup and a statement agree."""
    assert (db.node_count, db.edge_count) == (NODES, EDGES)
    assert db.get_node(first) is not None
    assert db.execute("MATCH (n:P) RETURN count(n)").scalar() == NODES


def timed(run):
    start = time.monotonic()
    run()
    return time.monotonic() - start


@pytest.fixture
def int_handler():
    before = signal.getsignal(signal.SIGINT)
    # A runner started in the background ignores SIGINT: give the tests the
    # interpreter's own handler while they run.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, before)


def run_interrupted(execute, delay):
    """Runs execute() with SIGINT sent after `delay`. Gives 'stopped' when it
    raised KeyboardInterrupt, 'done' when it returned (a KeyboardInterrupt
    that comes after the return is caught), and whether the signal came long
    before the call ended: the statement's last step, after which a stop
    leaves it done, is a short moment at its end."""
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, send)
    start = time.monotonic()
    timer.start()
    try:
        try:
            execute()
            outcome = "done"
        except KeyboardInterrupt:
            outcome = "stopped"
        ended = time.monotonic()
        try:
            timer.join()
            time.sleep(0.05)  # the signal's handler runs here when it came after the return
        except KeyboardInterrupt:
            pass
        early = bool(sent) and ended - sent[0] > max(0.025, 0.15 * (ended - start))
        return outcome, early
    finally:
        timer.join()


@pytest.mark.parametrize("in_transaction", [False, True], ids=["alone", "in_transaction"])
def test_ctrl_c_at_any_point_of_a_delete_leaves_the_graph_whole(int_handler, in_transaction):
    db, first = build()
    r = random.Random(11)
    outcomes = []
    for _ in range(8):
        tx = None
        if in_transaction:
            # The statement's time, measured where it runs; taken back by a rollback.
            probe = db.begin_transaction()
            duration = timed(lambda: probe.execute(DELETE_ALL))
            probe.rollback()
            tx = db.begin_transaction()
            tx.execute("INSERT (:Before)")
            runner = tx
        else:
            duration = timed(lambda: db.execute(DELETE_ALL))
            db, first = build()
            runner = db
        outcome, early = run_interrupted(lambda: runner.execute(DELETE_ALL), r.uniform(0.0, LATEST) * duration)
        if tx:
            # The transaction goes on: undone, with what it did before the
            # statement; done, with every node it sees deleted, its own too.
            left = tx.execute("MATCH (n) RETURN count(n)").scalar()
            own = tx.execute("MATCH (b:Before) RETURN count(b)").scalar()
            undone = left == NODES + 1
            assert (undone and own == 1) or (left, own) == (0, 0), (left, own)
            tx.rollback()
        else:
            undone = db.node_count == NODES
            if undone:
                assert_whole(db, first)
            else:
                assert (db.node_count, db.edge_count) == (0, 0)
                db, first = build()
        # Undone exactly when KeyboardInterrupt came from the call; left done
        # only by a signal at the statement's very end.
        assert undone == (outcome == "stopped") or not early, (outcome, undone)
        assert undone or not early, outcome
        outcomes.append("undone" if undone else "done")
        assert_whole(db, first)
    # Stops sent before the last step are seen (checked above, each one);
    # on a busy machine a statement may end before its signal, but not most.
    assert outcomes.count("undone") >= 4, outcomes


async def cancel_at(db, delay, statement):
    """Cancels the task awaiting execute_async(statement) after `delay`; what a
    synchronous call sees right after the CancelledError."""

    async def awaiting():
        return await db.execute_async(statement)

    task = asyncio.ensure_future(awaiting())
    await asyncio.sleep(delay)
    task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        # No await in between: the next step after the CancelledError is synchronous.
        return "cancelled", (db.node_count, db.edge_count)
    return "done", (db.node_count, db.edge_count)


def test_cancel_at_any_point_of_a_delete_leaves_the_graph_whole():
    db, first = build()
    r = random.Random(3)
    outcomes = []
    for _ in range(8):
        duration = timed(lambda: db.execute(DELETE_ALL))
        db, first = build()
        outcome, seen = asyncio.run(cancel_at(db, r.uniform(0.0, LATEST) * duration, DELETE_ALL))
        # A cancel always ends in CancelledError; one after the last step leaves the statement done.
        assert outcome == "cancelled"
        if seen == (0, 0):
            outcomes.append("done")
        else:
            assert seen == (NODES, EDGES)
            assert_whole(db, first)
            outcomes.append("undone")
    assert outcomes.count("undone") >= 6, outcomes


def test_cancelling_the_future_itself_stops_the_statement_at_once():
    db, first = build()
    duration = timed(lambda: db.execute(DELETE_ALL))
    db, first = build()

    async def main():
        future = db.execute_async(DELETE_ALL)
        # Early in the statement: on a busy machine a quarter of its measured
        # time may already be its end.
        await asyncio.sleep(min(duration / 8, 0.01))
        assert future.cancel()
        # Pending until the worker has undone the statement; cancelled then.
        assert not future.done()
        assert future.cancel()  # asked again: still True
        with pytest.raises(asyncio.CancelledError):
            await future
        assert future.cancelled()
        assert not future.cancel()
        return db.node_count, db.edge_count, db.get_node(first)

    nodes, edges, node = asyncio.run(main())
    assert (nodes, edges) == (NODES, EDGES)
    assert node is not None


def test_a_cancel_message_reaches_the_awaiter():
    db, _ = build()

    async def main():
        future = db.execute_async(DELETE_ALL)
        await asyncio.sleep(0)
        future.cancel("enough")
        with pytest.raises(asyncio.CancelledError, match="^enough$"):
            await future

    asyncio.run(main())
    assert (db.node_count, db.edge_count) == (NODES, EDGES)


def test_a_timeout_stops_and_undoes_the_statement():
    db, first = build()
    duration = timed(lambda: db.execute(DELETE_ALL))
    db, first = build()

    async def main():
        with pytest.raises(TimeoutError):
            await asyncio.wait_for(db.execute_async(DELETE_ALL), duration / 3)
        return db.node_count, db.edge_count

    assert asyncio.run(main()) == (NODES, EDGES)
    assert_whole(db, first)


def test_counts_polled_during_a_delete_see_before_or_after():
    db, _ = build()
    nodes, edges, seen = set(), set(), set()
    running = threading.Event()
    finished = threading.Event()

    def poll():
        running.set()
        while not finished.is_set():
            # Each count alone, and both of one moment through stats().
            nodes.add(db.node_count)
            edges.add(db.edge_count)
            stats = db.stats()
            seen.add((stats.node_count, stats.edge_count))

    pollers = [threading.Thread(target=poll) for _ in range(2)]
    for p in pollers:
        p.start()
    running.wait()
    db.execute(DELETE_ALL)
    finished.set()
    for p in pollers:
        p.join()
    assert nodes <= {NODES, 0} and edges <= {EDGES, 0}, (sorted(nodes)[:5], sorted(edges)[:5])
    assert seen <= {(NODES, EDGES), (0, 0)}, sorted(seen)[:5]
