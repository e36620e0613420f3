"""No reference leaks: long loops of conversions and method calls leave the
interpreter's allocations and the process size flat."""

import datetime as dt
import gc
import os
import sys
import tracemalloc

import pytest

import velmora

ROUNDS = 100_000


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4


def test_refcounts_are_balanced(testing):
    text, key, item = "some text", "k", [1.5]
    payload = {key: [text, item], "n": None}
    before = [sys.getrefcount(o) for o in (text, key, item, payload)]
    for _ in range(1000):
        testing.roundtrip(payload)
        testing.convert_debug(payload)
    assert [sys.getrefcount(o) for o in (text, key, item, payload)] == before


def workload(testing, node, edge, payload):
    testing.roundtrip(payload)
    node.get("name")
    node["age"].as_int()
    node.properties()
    node.labels
    "age" in node
    node.has_label("P")
    str(node), repr(node)
    edge.properties()
    str(edge), repr(edge)
    velmora.Value.string("abc").as_str()
    repr(velmora.Value.float(2.5))
    try:
        node["missing"]
    except KeyError:
        pass
    try:
        testing.convert_debug([1, {2}])
    except ValueError:
        pass
    try:
        velmora.Value.integer("x")
    except TypeError:
        pass


def test_flat_memory_over_many_calls(testing):
    node = testing.node(1, ["P"], {"name": "n", "age": 3, "l": [1, "x"]})
    edge = testing.edge(2, "E", 1, 1, {"w": 1.0})
    payload = {"a": [1, 2.5, "s", b"b", None, True], "t": dt.datetime(2024, 1, 1), "m": {"x": (1, 2)}}
    for _ in range(2000):  # warm caches and free lists
        workload(testing, node, edge, payload)
    gc.collect()
    tracemalloc.start()
    start_py = tracemalloc.get_traced_memory()[0]
    start_rss = resident_kib()
    for _ in range(ROUNDS):
        workload(testing, node, edge, payload)
    gc.collect()
    grown_py = tracemalloc.get_traced_memory()[0] - start_py
    tracemalloc.stop()
    grown_rss = resident_kib() - start_rss
    # One leaked object per round would be several megabytes.
    assert grown_py < 256 * 1024
    # AddressSanitizer keeps freed memory in quarantine, so the process grows there.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert grown_rss < 4 * 1024


def database_round(directory, payload, name, statements):
    db = velmora.VelmoraDB(directory)
    a = db.create_node(["P", "Q"], payload)
    b = db.create_node(["P"], {"name": name})
    e = db.create_edge(a.id, b.id, "T", {"w": 1.5})
    db.set_node_property(a.id, "k", [name, 1])
    db.remove_node_property(a.id, "k")
    db.get_node(a.id).properties()
    db.get_edge(e.id)
    db.stats()
    try:
        db.create_node("P")
    except TypeError:
        pass
    if not statements:
        db.delete_edge(e.id)
        db.delete_node(b.id)
        db.close()
        return
    for row in db.execute("MATCH (x:P)-[r:T]->(y) WHERE y.name = $n RETURN x, r, y.name", {"n": name}):
        row["y.name"]
    result = db.execute("MATCH (x:P) RETURN x.name")
    result.to_list(), result.nodes(), repr(result)
    with db.begin_transaction() as tx:
        tx.execute("INSERT (:T {name: $n})", {"n": name}).nodes()
    tx = db.begin_transaction()
    tx.execute("INSERT (:Gone)")
    tx.rollback()
    try:
        db.execute("MATCH (x RETURN x")
    except RuntimeError:
        pass
    db.stats()
    db.delete_edge(e.id)
    db.delete_node(b.id)
    db.close()


def database_rounds(tmp_path, rounds, statements):
    payload = {"name": "n", "tags": ["a", "b"], "score": 2.5}
    name = "some name"
    before = [sys.getrefcount(o) for o in (payload, name)]
    # Every 20th round on disk (opening and closing sync the log, which is
    # slow); a fresh directory every 100 rounds keeps each opening's replay short.
    directory = lambda r: str(tmp_path / f"db{r // 100}")  # noqa: E731
    for r in range(200):  # warm caches and free lists
        database_round(None, payload, name, statements)
    gc.collect()
    tracemalloc.start()
    start_py = tracemalloc.get_traced_memory()[0]
    start_rss = resident_kib()
    for r in range(rounds):
        database_round(None if r % 20 else directory(r), payload, name, statements)
    gc.collect()
    grown_py = tracemalloc.get_traced_memory()[0] - start_py
    tracemalloc.stop()
    grown_rss = resident_kib() - start_rss
    assert [sys.getrefcount(o) for o in (payload, name)] == before
    assert grown_py < 256 * 1024
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert grown_rss < 8 * 1024


# Direct calls only, or with statements, results and transactions as well.
STATEMENTS = [pytest.param(False, id="direct"), pytest.param(True, id="statements", marks=pytest.mark.needs_queries)]


@pytest.mark.parametrize("statements", STATEMENTS)
def test_database_rounds_leave_memory_flat(tmp_path, statements):
    database_rounds(tmp_path, 2000, statements)


@pytest.mark.parametrize("statements", STATEMENTS)
@pytest.mark.skipif(not os.environ.get("VELMORA_SLOW_TESTS"), reason="slow: set VELMORA_SLOW_TESTS=1")
def test_database_rounds_leave_memory_flat_long(tmp_path, statements):
    database_rounds(tmp_path, 100_000, statements)
