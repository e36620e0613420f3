"""Python threads around one database: engine work runs without the
interpreter lock, so other threads go on while a long query runs."""

import threading
import time

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

LONG = "MATCH (a:N), (b:N), (c:N) RETURN count(a)"


def long_running(db, at_least=0.3):
    """Fills `db` until LONG takes at least `at_least` seconds; returns its count."""
    n = 0
    while True:
        for _ in range(max(n, 20)):
            db.create_node(["N"])
        n = db.node_count
        start = time.monotonic()
        total = db.execute(LONG).scalar()
        if time.monotonic() - start >= at_least or n > 2000:
            return total


@pytest.fixture
def busy_db():
    db = velmora.VelmoraDB()
    return db, long_running(db)


def test_other_threads_run_during_a_long_query(busy_db):
    db, total = busy_db
    inside = threading.Event()
    done = threading.Event()

    results = []

    def query():
        inside.set()
        try:
            results.append(db.execute(LONG).scalar())
        finally:
            done.set()

    thread = threading.Thread(target=query)
    thread.start()
    inside.wait()
    ticks = 0
    while not done.is_set():
        ticks += 1
        time.sleep(0)
    thread.join(timeout=60)
    assert results == [total]
    # Holding the interpreter lock through the query would leave a handful.
    assert ticks > 1000


def test_readers_and_writers_beside_a_long_query(busy_db):
    db, total = busy_db
    errors = []

    def guarded(work):
        def run():
            try:
                work()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))
        return run

    def long_queries():
        for _ in range(2):
            assert db.execute(LONG).scalar() >= total

    def writer(k):
        for i in range(100):
            node = db.create_node(["W"], {"k": k, "i": i})
            db.set_node_property(node.id, "seen", True)
            db.execute("INSERT (:S {k: $k})", {"k": k})

    def reader():
        for _ in range(100):
            db.execute("MATCH (n:W) RETURN count(n)").scalar()
            db.stats()

    def transactions(k):
        for _ in range(20):
            with db.begin_transaction() as tx:
                tx.execute("INSERT (:X {k: $k})", {"k": k})

    threads = [threading.Thread(target=guarded(long_queries))]
    threads += [threading.Thread(target=guarded(lambda k=k: writer(k))) for k in range(3)]
    threads += [threading.Thread(target=guarded(reader)) for _ in range(2)]
    threads += [threading.Thread(target=guarded(lambda k=k: transactions(k))) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
        assert not t.is_alive()
    assert errors == []
    counts = {label: db.execute(f"MATCH (n:{label}) RETURN count(n)").scalar() for label in ("W", "S", "X")}
    assert counts == {"W": 300, "S": 300, "X": 40}
