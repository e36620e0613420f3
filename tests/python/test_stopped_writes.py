"""A stopped write says so only once undone: Ctrl-C (the native signal) and a
cancelled execute_async at any point of a statement that changes the graph
raise KeyboardInterrupt or CancelledError only with the graph as it stood
before the statement, inside a transaction and outside; only a stop after the
statement's last step leaves it done.

Stops are placed by the statement's progress, not by the clock: a statement
that deletes a graph does the same work however busy the machine is, so the
processor time the process has used since the call began says how far it
got. The graph is made large enough once per session for the statement to
take a good part of a second of processor time, stops go out at a random
share of that, and each trial's verdict rests on how much work the statement
did after its stop (measured the same way): a statement that went on working
long after the stop must have been undone. A trial whose stop came after the
statement's end (it ran shorter than measured) is repeated with an earlier
stop, a bounded number of times."""

import asyncio
import gc
import random
import signal
import threading
import time

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

DELETE_ALL = "DELETE n"
# The processor time a statement of the test graph should take at least.
WANTED_CPU = 0.3
# The smallest graph; a larger one keeps its shape.
NODES = 12_000
EDGES = 60_000
# Stops go out at random shares of the statement's measured processor time,
# one in each of TRIALS equal parts of [0, LATEST); a repeated trial halves
# its share.
LATEST = 0.9
TRIALS = 6
ATTEMPTS = 4
# A statement done although it worked on for this share of its time (and at
# least MIN_AFTER seconds) after its stop ignored the stop: its last step,
# after which a stop leaves it done, is microseconds long.
AFTER_SHARE = 0.25
MIN_AFTER = 0.02

# The test graph's size and its DELETE's processor time, measured once by
# the first test that asks (see statement_size).
_SIZE = {}


def cpu():
    """Processor time of the whole process: the statement's threads included."""
    return time.process_time()


def build(nodes=NODES, edges=EDGES):
    db = velmora.VelmoraDB()
    ids = [db.create_node(["P"], {"i": i}).id for i in range(nodes)]
    r = random.Random(7)
    for _ in range(edges):
        db.create_edge(ids[r.randrange(nodes)], ids[r.randrange(nodes)], "R", {})
    return db, ids[0]


def cpu_of(run):
    start = cpu()
    run()
    return cpu() - start


def statement_size():
    """(nodes, edges, cpu): a graph whose DELETE takes at least WANTED_CPU of
    processor time on this machine, found once per session."""
    if not _SIZE:
        db, _ = build()
        took = cpu_of(lambda: db.execute(DELETE_ALL))
        scale = min(8.0, max(1.0, 1.2 * WANTED_CPU / max(took, 1e-3)))
        nodes, edges = int(NODES * scale), int(EDGES * scale)
        if scale > 1.0:
            db, _ = build(nodes, edges)
            took = cpu_of(lambda: db.execute(DELETE_ALL))
        _SIZE.update(nodes=nodes, edges=edges, cpu=took)
    return _SIZE["nodes"], _SIZE["edges"], _SIZE["cpu"]


class Graph:
    """The test graph, made again when a statement deleted it."""

    def __init__(self):
        self.nodes, self.edges, self.cpu = statement_size()
        self.db, self.first = build(self.nodes, self.edges)

    def rebuild(self):
        self.db, self.first = build(self.nodes, self.edges)

    def counts(self):
        return self.db.node_count, self.db.edge_count

    def assert_whole(self):
        """The graph as before the statement: counts, a lookup and a statement agree."""
        assert self.counts() == (self.nodes, self.edges)
        assert self.db.get_node(self.first) is not None
        assert self.db.execute("MATCH (n:P) RETURN count(n)").scalar() == self.nodes


def ignored(after, total):
    """Whether a statement that stayed done worked on so long after its stop
    (`after` of its `total` processor time) that the stop came before its
    last step."""
    return after > max(MIN_AFTER, AFTER_SHARE * total)


def shares(seed):
    r = random.Random(seed)
    return [(k + r.random()) * LATEST / TRIALS for k in range(TRIALS)]


def landed(trial, share):
    """Runs trial(share) until its stop comes before the statement's end,
    halving the share each time; trial returns None for a stop that came
    after the end, else its verdict."""
    for _ in range(ATTEMPTS):
        # The processor time of a trial is its statement's: garbage (a graph
        # an earlier trial left to the collector) goes before it, and no
        # collection runs within it.
        gc.collect()
        gc.disable()
        try:
            verdict = trial(share)
        finally:
            gc.enable()
        if verdict is not None:
            return verdict
        share /= 2
    pytest.fail(f"{ATTEMPTS} stops in a row came after the statement's end")


@pytest.fixture
def int_handler():
    before = signal.getsignal(signal.SIGINT)
    # A runner started in the background ignores SIGINT: give the tests the
    # interpreter's own handler while they run.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, before)


def run_interrupted(execute, at_cpu):
    """Runs execute() with SIGINT sent once the process has used `at_cpu`
    seconds of processor time since the call began. Gives 'stopped' when it
    raised KeyboardInterrupt, 'done' when it returned (a KeyboardInterrupt
    that comes after the return is caught), the processor time the call used
    after the signal and in all, and whether the signal went out before the
    call ended."""
    sent = []
    ended = threading.Event()
    start = cpu()

    def send():
        while not ended.is_set():
            if cpu() - start >= at_cpu:
                sent.append(cpu())
                # To the main thread: its waits are cut short, so a signal
                # after the call's end is caught below, not at a later line.
                signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
                return
            time.sleep(0.0005)

    sender = threading.Thread(target=send)
    sender.start()
    try:
        try:
            execute()
            outcome = "done"
        except KeyboardInterrupt:
            outcome = "stopped"
        finish = cpu()
        ended.set()
        try:
            sender.join()
            time.sleep(0.05)  # the signal's handler runs here when it came after the return
        except KeyboardInterrupt:
            pass
    finally:
        ended.set()
        sender.join()
    after = finish - sent[0] if sent else None
    return outcome, after, finish - start


@pytest.mark.parametrize("in_transaction", [False, True], ids=["alone", "in_transaction"])
def test_ctrl_c_at_any_point_of_a_delete_leaves_the_graph_whole(int_handler, in_transaction):
    g = Graph()

    def trial(share):
        tx = g.db.begin_transaction() if in_transaction else None
        if tx:
            tx.execute("INSERT (:Before)")
        runner = tx or g.db
        outcome, after, total = run_interrupted(lambda: runner.execute(DELETE_ALL), share * g.cpu)
        if tx:
            # The transaction goes on: undone, with what it did before the
            # statement; done, with every node it sees deleted, its own too.
            left = tx.execute("MATCH (n) RETURN count(n)").scalar()
            own = tx.execute("MATCH (b:Before) RETURN count(b)").scalar()
            undone = left == g.nodes + 1
            assert (undone and own == 1) or (left, own) == (0, 0), (left, own)
            tx.rollback()
            g.assert_whole()
        else:
            undone = g.counts() == (g.nodes, g.edges)
            if undone:
                g.assert_whole()
            else:
                assert g.counts() == (0, 0)
                g.rebuild()
        if undone:
            assert outcome == "stopped", "undone, yet the call returned"
            return "undone"
        # Done: the signal came after the statement's last step, which a
        # statement that worked on long after it had not reached. (Its
        # KeyboardInterrupt, if any, came at the first line after the call.)
        assert after is None or not ignored(after, total), (
            f"done although it worked {after:.3f} s of {total:.3f} s after the signal ({outcome})")
        return None  # try earlier

    for share in shares(11):
        assert landed(trial, share) == "undone"
    g.assert_whole()


async def cancel_at(db, at_cpu, statement):
    """Cancels the task awaiting execute_async(statement) once the process
    has used `at_cpu` seconds of processor time since it began. Gives whether
    it ended in CancelledError, what a synchronous call sees right after it,
    and the processor time used after the cancel and in all (None after: the
    task ended before the cancel)."""

    async def awaiting():
        return await db.execute_async(statement)

    start = cpu()
    task = asyncio.ensure_future(awaiting())
    while cpu() - start < at_cpu and not task.done():
        await asyncio.sleep(0.0005)
    cancelled = cpu() if task.cancel() else None
    try:
        await task
        outcome = "done"
    except asyncio.CancelledError:
        outcome = "cancelled"
    # Before the counts: the first count after a deletion pays for bringing
    # the counts up to date, which is not the statement's work.
    finish = cpu()
    # No await in between: the next step after the CancelledError is synchronous.
    seen = (db.node_count, db.edge_count)
    return outcome, seen, (finish - cancelled if cancelled else None), finish - start


def test_cancel_at_any_point_of_a_delete_leaves_the_graph_whole():
    g = Graph()

    def trial(share):
        outcome, seen, after, total = asyncio.run(cancel_at(g.db, share * g.cpu, DELETE_ALL))
        if after is None:  # the task had ended before the cancel
            assert outcome == "done"
            g.rebuild()
            return None
        # A cancel always ends in CancelledError; one after the last step leaves the statement done.
        assert outcome == "cancelled"
        if seen == (g.nodes, g.edges):
            g.assert_whole()
            return "undone"
        assert seen == (0, 0)
        g.rebuild()
        assert not ignored(after, total), f"done although it worked {after:.3f} s of {total:.3f} s after the cancel"
        return None

    for share in shares(3):
        assert landed(trial, share) == "undone"


def test_cancelling_the_future_itself_stops_the_statement_at_once():
    g = Graph()

    def trial(share):
        async def main():
            start = cpu()
            future = g.db.execute_async(DELETE_ALL)
            while cpu() - start < share * g.cpu and not future.done():
                await asyncio.sleep(0.0005)
            if future.done():
                await future
                return None
            assert future.cancel()
            # Pending until the worker has undone the statement; cancelled then.
            assert not future.done()
            assert future.cancel()  # asked again: still True
            with pytest.raises(asyncio.CancelledError):
                await future
            assert future.cancelled()
            assert not future.cancel()
            return g.counts(), g.db.get_node(g.first)

        seen = asyncio.run(main())
        if seen is None:
            g.rebuild()
            return None
        counts, node = seen
        if counts == (0, 0):  # cancelled after the statement's last step
            g.rebuild()
            return None
        assert counts == (g.nodes, g.edges)
        assert node is not None
        return "undone"

    # Early in the statement.
    assert landed(trial, 0.1) == "undone"
    g.assert_whole()


def test_a_cancel_message_reaches_the_awaiter():
    g = Graph()

    async def main():
        future = g.db.execute_async(DELETE_ALL)
        await asyncio.sleep(0)
        future.cancel("enough")
        with pytest.raises(asyncio.CancelledError, match="^enough$"):
            await future

    asyncio.run(main())
    g.assert_whole()


def test_a_timeout_stops_and_undoes_the_statement():
    g = Graph()
    # The statement's time on the clock, measured where the timeout runs; the
    # timeout is a share of it, halved when the statement ended first.
    start = time.monotonic()
    g.db.execute(DELETE_ALL)
    duration = time.monotonic() - start
    g.rebuild()

    def trial(share):
        async def main():
            start = cpu()
            timed_out = []  # the processor time at the timeout, about
            asyncio.get_running_loop().call_later(share * duration, lambda: timed_out.append(cpu()))
            try:
                await asyncio.wait_for(g.db.execute_async(DELETE_ALL), share * duration)
            except TimeoutError:
                finish = cpu()
                return g.counts(), finish - timed_out[0], finish - start
            return None

        seen = asyncio.run(main())
        if seen is None:  # the statement ended first
            g.rebuild()
            return None
        counts, after, total = seen
        if counts == (0, 0):
            g.rebuild()
            assert not ignored(after, total), f"done although it worked {after:.3f} s of {total:.3f} s after the timeout"
            return None
        assert counts == (g.nodes, g.edges)
        return "undone"

    assert landed(trial, 0.3) == "undone"
    g.assert_whole()


@pytest.mark.xfail(reason="counts change with each deleted node until reads are multiversion", strict=False)
def test_counts_polled_during_a_delete_see_before_or_after():
    db, _ = build()
    seen = set()
    running = threading.Event()
    finished = threading.Event()

    def poll():
        running.set()
        while not finished.is_set():
            seen.add((db.node_count, db.edge_count))

    pollers = [threading.Thread(target=poll) for _ in range(2)]
    for p in pollers:
        p.start()
    running.wait()
    db.execute(DELETE_ALL)
    finished.set()
    for p in pollers:
        p.join()
    assert seen <= {(NODES, EDGES), (0, 0)}, sorted(seen)[:5]
