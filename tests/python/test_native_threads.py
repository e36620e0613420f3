"""The engine's own threads have a bound and go once idle: rounds of short-lived
Python threads running split statements, and many concurrent execute_async
calls, leave the process with about the threads it had."""

import asyncio
import os
import threading
import time

import pytest

import velmora

pytestmark = [
    pytest.mark.needs_queries,
    pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc"),
]

# A scan of this many nodes or more is split across threads.
SPLIT_NODES = 60_000
WHOLE_GRAPH = "MATCH (n:P) WHERE n.i >= 0 RETURN count(n), sum(n.i)"


def native_threads():
    return len(os.listdir("/proc/self/task"))


def processors():
    return os.cpu_count() or 1


def settles_to(limit, within=30.0):
    """Whether the thread count falls to `limit` or below within `within` seconds."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        if native_threads() <= limit:
            return True
        time.sleep(0.2)
    return False


@pytest.fixture(scope="module")
def split_db():
    db = velmora.VelmoraDB()
    for i in range(SPLIT_NODES):
        db.create_node(["P"], {"i": i})
    return db


def test_threads_of_split_statements_are_bounded_and_go(split_db):
    db = split_db
    expected = db.execute(WHOLE_GRAPH).to_list()
    start = native_threads()
    most = start
    for _ in range(10):
        results = []
        workers = [threading.Thread(target=lambda: results.append(db.execute(WHOLE_GRAPH).to_list())) for _ in range(16)]
        for w in workers:
            w.start()
        most = max(most, native_threads())
        for w in workers:
            w.join()
        assert results == [expected] * 16
        most = max(most, native_threads())
    # The split statements' helpers: no more than the processors online.
    assert native_threads() <= start + processors() + 2, (start, native_threads())
    assert most <= start + 16 + processors() + 2, (start, most)
    assert settles_to(start + 2), (start, native_threads())


def test_threads_of_many_async_statements_are_bounded_and_go(split_db):
    db = split_db
    start = native_threads()

    async def main():
        futures = [db.execute_async("MATCH (n:P) WHERE n.i = $i RETURN n.i", {"i": i}) for i in range(200)]
        return await asyncio.gather(*futures)

    results = asyncio.run(main())
    assert [r.rows() for r in results] == [[[i]] for i in range(200)]
    # The run time's workers (a few per processor) and the split statements' helpers.
    assert native_threads() <= start + 3 * processors() + 4, (start, native_threads())
    assert settles_to(start + 2), (start, native_threads())
