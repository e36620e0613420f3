"""Ctrl-C and cancellation stop a running statement: SIGINT on the main thread
raises the interpreter's KeyboardInterrupt from execute soon after, with the
statement undone; the interpreter's own handler decides (a handler that does
not raise lets the statement run to its end); a cancelled execute_async stops
its worker."""

import asyncio
import os
import signal
import threading
import time

import pytest

import velmora
from thread_ticks import busy_thread_ticks

pytestmark = pytest.mark.needs_queries

RUNAWAY = "MATCH (a:P), (b:P), (c:P) WHERE a.i + b.i + c.i = -1 RETURN count(a)"


@pytest.fixture
def runaway_db():
    db = velmora.VelmoraDB()
    for i in range(3000):
        db.create_node(["P"], {"i": i})
    return db


@pytest.fixture
def handler_restored():
    before = signal.getsignal(signal.SIGINT)
    if before is signal.SIG_IGN:
        # A test runner started in the background (nohup, a job without job
        # control) ignores SIGINT, and so would these statements: give the
        # tests the interpreter's own handler while they run.
        signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, before)
    assert signal.getsignal(signal.SIGINT) is before


def interrupt_after(seconds):
    """Sends SIGINT to this process after `seconds`; the time it was sent goes in the list."""
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(seconds, send)
    timer.start()
    return timer, sent


def test_sigint_raises_keyboard_interrupt_from_execute_soon(runaway_db, handler_restored):
    db = runaway_db
    for runner in [db, db.begin_transaction()]:
        if runner is not db:
            runner.execute("INSERT (:Before)")
        timer, sent = interrupt_after(0.3)
        with pytest.raises(KeyboardInterrupt):
            runner.execute(RUNAWAY)
        stopped = time.monotonic()
        timer.join()
        # Measured exactly in bench/python/run_interrupt_bench; generous here.
        assert stopped - sent[0] < 5.0
    # The transaction goes on with what it did before.
    assert runner.execute("MATCH (n:Before) RETURN count(n)").scalar() == 1
    runner.commit()
    assert db.execute("MATCH (p:P) RETURN count(p)").scalar() == 3000
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_the_python_handler_decides(runaway_db, handler_restored):
    db = runaway_db
    calls = []
    signal.signal(signal.SIGINT, lambda signum, frame: calls.append(signum))
    # A handler that raises nothing: the statement runs again, to its end.
    timer, _ = interrupt_after(0.1)
    assert db.execute("MATCH (a:P), (b:P) WHERE a.i + b.i = -1 RETURN count(a)").scalar() == 0
    timer.join()
    assert calls == [signal.SIGINT]

    class Stop(Exception):
        pass

    def stop(signum, frame):
        raise Stop()

    # Set again after the first query: the module's handler is put back in front.
    signal.signal(signal.SIGINT, stop)
    timer, _ = interrupt_after(0.3)
    with pytest.raises(Stop):
        db.execute(RUNAWAY)
    timer.join()


def test_sigint_ignored_leaves_the_query_alone(runaway_db, handler_restored):
    db = runaway_db
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    timer, _ = interrupt_after(0.05)
    assert db.execute("MATCH (a:P), (b:P) WHERE a.i + b.i = -1 RETURN count(a)").scalar() == 0
    timer.join()


def test_a_query_on_another_thread_is_not_interrupted(runaway_db, handler_restored):
    db = runaway_db
    got = []
    done = threading.Event()

    def query():
        try:
            got.append(db.execute("MATCH (a:P), (b:P) WHERE a.i + b.i = -1 RETURN count(a)").scalar())
        finally:
            done.set()

    threading.Thread(target=query).start()
    timer, _ = interrupt_after(0.05)
    # KeyboardInterrupt is the main thread's own, raised while it waits.
    with pytest.raises(KeyboardInterrupt):
        done.wait()
        time.sleep(5)  # the signal reaches the main thread here if the query ended first
    done.wait()
    timer.join()
    assert got == [0]


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
def test_cancelling_execute_async_stops_its_worker(runaway_db):
    db = runaway_db

    async def main():
        waiter = asyncio.ensure_future(db.execute_async(RUNAWAY))
        await asyncio.sleep(0.3)
        waiter.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiter
        # The worker stops: a while later no other thread uses the processor.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            before = busy_thread_ticks()
            await asyncio.sleep(0.3)
            after = busy_thread_ticks()
            if all(after.get(t, 0) == n for t, n in before.items()):
                return True
        return False

    assert asyncio.run(main())
    assert db.execute("MATCH (p:P) RETURN count(p)").scalar() == 3000


# A scan of this many nodes or more is split across threads.
SPLIT_NODES = 60_000


@pytest.fixture(scope="module")
def split_runaway_db():
    db = velmora.VelmoraDB()
    for i in range(SPLIT_NODES):
        db.create_node(["P"], {"i": i})
    return db


def others_go_idle(within=10.0):
    """Whether, within `within` seconds, a while passes in which no other thread uses the processor."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        before = busy_thread_ticks()
        time.sleep(0.3)
        after = busy_thread_ticks()
        if all(after.get(t, 0) == n for t, n in before.items()):
            return True
    return False


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
def test_stopping_a_split_statement_stops_every_thread(split_runaway_db, handler_restored):
    db = split_runaway_db
    timer, sent = interrupt_after(0.3)
    with pytest.raises(KeyboardInterrupt):
        db.execute(RUNAWAY)
    stopped = time.monotonic()
    timer.join()
    assert stopped - sent[0] < 5.0
    assert others_go_idle()

    async def cancelled():
        waiter = asyncio.ensure_future(db.execute_async(RUNAWAY))
        await asyncio.sleep(0.3)
        waiter.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiter

    asyncio.run(cancelled())
    assert others_go_idle()
    assert db.execute("MATCH (p:P) RETURN count(p)").scalar() == SPLIT_NODES
