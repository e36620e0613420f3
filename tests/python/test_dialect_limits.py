"""The limits the README lists, each run against the module: the
forms it names as refused fail with a clear error and change nothing, and the
neighbouring forms it names as working do work."""

import subprocess
import sys

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

SYNTAX = "syntax error"
COMPUTED = "Unsupported RETURN expression"

REFUSED = [
    ("MATCH (a)-->(b) RETURN b.name", SYNTAX),
    ("MATCH (a) WHERE a.age != 30 RETURN a.name", SYNTAX),
    ("MATCH (a) WHERE a.age IN [30] RETURN a.name", SYNTAX),
    ("MATCH (a) WHERE a.age IS NULL RETURN a.name", SYNTAX),
    ("MATCH (a) WHERE a.age IS NOT NULL RETURN a.name", SYNTAX),
    ("MATCH (a) WHERE a.name STARTS WITH 'A' RETURN a.name", SYNTAX),
    ("MATCH (a) WHERE a.name ENDS WITH 'n' RETURN a.name", SYNTAX),
    ("MATCH (a) WHERE a.name CONTAINS 'n' RETURN a.name", SYNTAX),
    ("MATCH (a) WHERE a.name =~ 'A.*' RETURN a.name", SYNTAX),
    ("MATCH (a) WHERE a.age > 1 XOR a.age > 35 RETURN a.name", SYNTAX),
    ("MATCH (a) RETURN CASE WHEN a.age > 35 THEN 1 ELSE 0 END", SYNTAX),
    ("MATCH (a) RETURN {name: a.name}", SYNTAX),
    ("MATCH (a)-[r {w: 1}]->(b) RETURN b.name", SYNTAX),
    ("MATCH (a)-[r]->(b) WHERE type(r) = 'R' RETURN b.name", SYNTAX),
    ("MATCH (a:A|B) RETURN a.name", SYNTAX),
    ("MATCH (a) WHERE a:A RETURN a.name", SYNTAX),
    ("MATCH (a)-[*1..3]->(b) RETURN b.name", SYNTAX),
    ("MATCH p = (a)-[]->(b) RETURN b.name", SYNTAX),
    ("MATCH (a) RETURN count(*)", SYNTAX),
    ("MATCH (a) RETURN count(DISTINCT a.name)", SYNTAX),
    ("MATCH (a) RETURN a.name UNION MATCH (b) RETURN b.name", SYNTAX),
    ("RETURN 1", SYNTAX),
    ("WITH 1 AS x RETURN x", SYNTAX),
    ("UNWIND [1, 2] AS x RETURN x", SYNTAX),
    ("OPTIONAL MATCH (a) RETURN a", SYNTAX),
    ("MATCH (a) WHERE a.age > 1 OPTIONAL MATCH (a)-[:R]->(b) RETURN b.name", "Expected RETURN"),
    ("MATCH (a) WHERE a.age > 1 MATCH (a)-[:R]->(b) RETURN b.name", "Expected RETURN"),
    ("MATCH (a) WITH a ORDER BY a.name LIMIT 1 RETURN a.name", "Expected RETURN"),
    ("MATCH (a) WITH a SKIP 1 RETURN a.name", "Expected RETURN"),
    ("MATCH (a) WITH a LIMIT 1 RETURN a.name", "Expected RETURN"),
    ('MATCH (a:"A") RETURN a.name', SYNTAX),
    ("MATCH (a:my-label) RETURN a.name", SYNTAX),
    ("MATCH (a:Café) RETURN a.name", SYNTAX),
    ("MATCH (1a) RETURN 1a.name", SYNTAX),
    ("MERGE (a:A)", SYNTAX),
    ("MATCH (a:A) DELETE a", SYNTAX),
    ("MATCH (a) RETURN id(a)", COMPUTED),
    ("MATCH (a) RETURN labels(a)", COMPUTED),
    ("MATCH (a) RETURN size(a.name)", COMPUTED),
    ("MATCH (a) RETURN -5", COMPUTED),
    ("MATCH (a) RETURN [1, 2]", COMPUTED),
    ("MATCH (a) RETURN a.age + 1", COMPUTED),
    ("MATCH (a) RETURN a.age > 30", COMPUTED),
    ("MATCH (a) RETURN NOT a.active", COMPUTED),
    ("INSERT (:A)-[:R]->(:B)", "Path INSERT not yet supported"),
    ("CREATE NODE TYPE Person", "Schema statements not yet supported"),
    ("MATCH (a) RETURN a.name, a.name", "Duplicate column name 'a.name' in RETURN"),
    ("MATCH (a) RETURN a.name AS k, a.age AS k", "Duplicate column name 'k' in RETURN"),
    ("MATCH (a) WITH a.age - 30 AS k MATCH (k)-[:R]->(b) RETURN b.name", "Variable 'k' is not a node"),
    ("MATCH (a) RETURN count(a), 1", r"^Internal error: Cannot resolve expression to column: Literal\(Int64\(1\)\)$"),
    ("MATCH (a) WITH count(a) AS c, 'x' AS s RETURN c", "Cannot resolve expression to column: Literal"),
    ("MATCH (a) WHERE EXISTS { MATCH (a:A) } RETURN a.name",
     "^Internal error: EXISTS subquery must contain an edge pattern$"),
]

WORKING = [
    ("MATCH (a)<--(b) RETURN b.name", [{"b.name": "Ann"}]),
    ("MATCH (a:A)--(b) RETURN b.name", [{"b.name": "Bob"}]),
    ("MATCH (a)-[:R|S]->(b) RETURN b.name", [{"b.name": "Bob"}]),
    ("MATCH (_a1:A) RETURN _a1.name", [{"_a1.name": "Ann"}]),
    ("MATCH (a) WHERE a.age <> 30 RETURN a.name", [{"a.name": "Bob"}]),
    ("MATCH (a) WHERE id(a) = $ann RETURN a.name", [{"a.name": "Ann"}]),
    ("MATCH (a) WHERE a.age + 1 > 31 RETURN a.name", [{"a.name": "Bob"}]),
    ("MATCH (a) WHERE a.age > -5 AND size(a.name) = 3 RETURN a.name ORDER BY a.name",
     [{"a.name": "Ann"}, {"a.name": "Bob"}]),
    ("MATCH (a:A) RETURN 5 AS n, 'x' AS s, null AS z, true AS t, $ann AS p",
     [{"n": 5, "s": "x", "z": None, "t": True, "p": 0}]),
    ("MATCH (a) RETURN count(a.active), count()", [{"count(a.active)": 1, "count()": 2}]),
    ("MATCH (a) WHERE a.age > 35 WITH a OPTIONAL MATCH (a)-[:R]->(b) RETURN a.name, b.name",
     [{"a.name": "Bob", "b.name": None}]),
    # A value is no node, though each k below equals Bob's id (1) or Ann's (0).
    ("MATCH (a) WITH a.age - 39 AS k MATCH (b)-[:R]->(k) RETURN b.name", []),
    ("MATCH (a) WITH a, a.age - 29 AS k MATCH (a)-[:R]->(k) RETURN a.name", []),
    ("MATCH (a) WITH a.age - 40 AS k MATCH (k) RETURN k", []),
    ("MATCH (a) WHERE EXISTS { MATCH (a)-[]->() } RETURN a.name", [{"a.name": "Ann"}]),
    ("MATCH (a:`A`) RETURN a.name", [{"a.name": "Ann"}]),
    ("MATCH (a) RETURN a.`name` ORDER BY a.name", [{"a.name": "Ann"}, {"a.name": "Bob"}]),
]


@pytest.fixture
def people(db):
    ann = db.create_node(["A"], {"name": "Ann", "age": 30, "active": True}).id
    bob = db.create_node(["B"], {"name": "Bob", "age": 40}).id
    db.create_edge(ann, bob, "R", {"w": 1})
    return db


@pytest.mark.parametrize("query, message", REFUSED, ids=[q for q, _ in REFUSED])
def test_refused(people, query, message):
    with pytest.raises(RuntimeError, match=message):
        people.execute(query)
    assert (people.node_count, people.edge_count) == (2, 1)


@pytest.mark.parametrize("query, rows", WORKING, ids=[q for q, _ in WORKING])
def test_working(people, query, rows):
    assert people.execute(query, {"ann": 0}).to_list() == rows


# Nulls and numbers as the dialect has them, unlike SQL and Cypher.
NULLS_AND_NUMBERS = [
    ("MATCH (a) WHERE null = null RETURN a.name", [("'none'",), ("'null'",), ("'one'",), ("'one.0'",)]),
    # A null value differs from 5; a missing property is no value at all.
    ("MATCH (a) WHERE a.v <> 5 RETURN a.name", [("'null'",), ("'one'",), ("'one.0'",)]),
    ("MATCH (a) WHERE a.v = null RETURN a.name", [("'null'",)]),
    ("MATCH (a) WHERE true OR null RETURN a.name", []),
    ("MATCH (a) WHERE NOT null RETURN a.name", []),
    ("MATCH (a) WHERE NOT (false AND null) RETURN a.name", []),
    ("MATCH (a) WHERE a.v = 1 RETURN a.name", [("'one'",), ("'one.0'",)]),
    ("MATCH (a) WHERE a.v = 1 RETURN DISTINCT a.v", [("1",), ("1.0",)]),
    ("MATCH (a) WHERE a.v = 1 RETURN a.v, count() AS n", [("1", "1"), ("1.0", "1")]),
]


@pytest.fixture
def values(db):
    for name, v in [("one", 1), ("one.0", 1.0), ("null", None)]:
        db.create_node(["V"], {"name": name, "v": v})
    db.create_node(["V"], {"name": "none"})
    return db


@pytest.mark.parametrize("query, rows", NULLS_AND_NUMBERS, ids=[q for q, _ in NULLS_AND_NUMBERS])
def test_nulls_and_numbers(values, query, rows):
    got = [tuple(repr(v) for v in row.values()) for row in values.execute(query).to_list()]
    assert sorted(got) == rows


# NOT binds looser than the comparisons and tighter than AND, as in SQL; prefix
# minus binds tightest.
NOT_CONDITIONS = [
    ("NOT a.k = 1", 7),
    ("NOT a.k < 1", 6),
    ("NOT a.k = 1 AND a.k > 0", 3),
    ("a.k = 0 OR NOT a.k >= 1", 4),
    ("NOT NOT a.k = 1", 3),
    ("NOT -a.k < -1", 7),
    ("(NOT a.k) = 1", 0),  # NOT of a number has no value
]


@pytest.mark.parametrize("condition, count", NOT_CONDITIONS, ids=[c for c, _ in NOT_CONDITIONS])
def test_not_binds_looser_than_comparisons(db, condition, count):
    for i in range(10):
        db.create_node(["A"], {"k": i % 3})
    assert db.execute(f"MATCH (a:A) WHERE {condition} RETURN count(a) AS c").scalar() == count


def test_a_parameter_beside_an_aggregate_is_refused(people):
    with pytest.raises(RuntimeError, match="^semantic error: Undefined variable 'expr'"):
        people.execute("MATCH (a) RETURN count(a) AS c, $p AS p", {"p": 1})


def test_numbers_are_equal_within_an_absolute_tolerance(db):
    for name, x in [("zero", 0), ("tiny", 1e-300), ("big", 2**53 + 1)]:
        db.create_node(["N"], {"name": name, "x": x})

    def names(v):
        return sorted(r["n.name"] for r in db.execute("MATCH (n:N) WHERE n.x = $v RETURN n.name", {"v": v}))

    assert names(1e-300) == names(0) == ["tiny", "zero"]
    assert names(2.0**53) == ["big"]  # an integer beside a float is compared as a double
    assert names(2**53) == []  # two integers compare exactly


def test_single_lookups_give_values_the_rest_plain_objects(people):
    ann, edge = people.get_node(0), people.get_edge(0)
    for value in (ann["age"], ann.get("age"), edge["w"]):
        assert isinstance(value, velmora.Value)
    assert ann["age"].as_int() == 30
    assert type(ann.properties()["age"]) is int and ann.properties()["age"] == 30
    assert people.execute("MATCH (a:A) RETURN a.age").to_list() == [{"a.age": 30}]


def test_a_query_result_is_iterated_once(people):
    result = people.execute("MATCH (a) RETURN a.name ORDER BY a.name")
    assert [row["a.name"] for row in result] == ["Ann", "Bob"]
    assert list(result) == []
    assert len(result) == 2 and result[1] == {"a.name": "Bob"} and result.scalar() == "Ann"
    assert result.to_list() == [{"a.name": "Ann"}, {"a.name": "Bob"}]


def test_to_networkx_makes_parallel_edges_one(people):
    nx = pytest.importorskip("networkx")
    people.create_edge(0, 1, "S", {"w": 2, "only": True})
    g = people.as_networkx().to_networkx()
    assert type(g) is nx.DiGraph
    assert people.edge_count == 2 and g.number_of_edges() == 1
    assert g.edges[0, 1] == {"type": "S", "w": 2, "only": True}


def test_a_change_survives_a_kill_of_the_process(tmp_path):
    path = [p for p in sys.path if p]
    code = (
        f"import os, signal, sys; sys.path[:0] = {path!r}; import velmora; "
        f"db = velmora.VelmoraDB({str(tmp_path / 'db')!r}); db.create_node(['K'], {{'i': 1}}); "
        "os.kill(os.getpid(), signal.SIGKILL)"
    )
    assert subprocess.run([sys.executable, "-c", code]).returncode == -9
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    assert [n.properties() for n in db.execute("MATCH (n:K) RETURN n").nodes()] == [{"i": 1}]


def test_a_closed_database_answers_reads_and_refuses_changes(tmp_path):
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    a = db.create_node(["A"], {"k": 1}).id
    db.close()
    assert db.get_node(a)["k"].as_int() == 1
    assert db.node_count == 1 and db.stats().node_count == 1
    assert db.execute("MATCH (n:A) RETURN n.k").to_list() == [{"n.k": 1}]
    changes = [
        lambda: db.create_node(["B"]),
        lambda: db.set_node_property(a, "k", 2),
        lambda: db.execute("INSERT (:B)"),
        db.begin_transaction,
    ]
    for change in changes:
        with pytest.raises(RuntimeError, match="^Database is closed$"):
            change()
    assert db.get_node(a).properties() == {"k": 1} and db.node_count == 1
    memory = velmora.VelmoraDB()
    memory.close()
    with memory.begin_transaction() as tx:
        tx.execute("INSERT (:B)")
    assert memory.node_count == 1


def test_names_of_other_characters_are_reached_in_backticks_alone(db):
    odd = db.create_node(["my-label", "Café"], {"my key": 1, "name": "odd"}).id
    db.create_edge(odd, odd, "links-to", {"w": 2})
    for query in ["MATCH (a:my-label) RETURN a", "MATCH (a)-[:links-to]->(b) RETURN b", "MATCH (a) RETURN a.my key"]:
        with pytest.raises(RuntimeError, match=SYNTAX):
            db.execute(query)
    assert db.get_node(odd).properties() == {"my key": 1, "name": "odd"}
    assert sorted(db.get_node(odd).labels) == ["Café", "my-label"]
    assert db.execute("MATCH (a)-[e]->(b) RETURN b.name, e.w").to_list() == [{"b.name": "odd", "e.w": 2}]
    assert db.execute("MATCH (a:`my-label`:`Café`)-[:`links-to`]->(b) RETURN a.`my key`").to_list() == [
        {"a.`my key`": 1}
    ]


def test_objects_with_float_are_stored_as_floats(db):
    from decimal import Decimal
    from fractions import Fraction

    for given, stored in [(Decimal("1.5"), 1.5), (Fraction(1, 3), 1 / 3), (Decimal("1E+400"), float("inf")),
                          (Decimal("-1E+400"), float("-inf"))]:
        node = db.create_node(["D"], {"v": given, "items": [given]})
        got = db.get_node(node.id).properties()
        assert type(got["v"]) is float and got["v"] == stored and got["items"] == [stored]
        row = db.execute("MATCH (d:D) WHERE id(d) = $id RETURN d.v, $p AS p", {"id": node.id, "p": given}).to_list()
        assert row == [{"d.v": stored, "p": stored}]


def test_ctrl_c_undoes_a_running_statement_not_one_that_returned(db):
    import os
    import signal
    import threading

    before = signal.getsignal(signal.SIGINT)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        ids = [db.create_node(["P"]).id for _ in range(100_000)]
        for a, b in zip(ids, ids[1:]):
            db.create_edge(a, b, "R")
        timer = threading.Timer(0.01, os.kill, (os.getpid(), signal.SIGINT))
        with pytest.raises(KeyboardInterrupt):
            timer.start()
            db.execute("DELETE n")
            timer.join()  # the statement ended first: the interrupt comes after it
        timer.join()
        # Stopped while it ran: nothing deleted; after it returned: all of it.
        assert (db.node_count, db.edge_count) in [(100_000, 99_999), (0, 0)]
        with pytest.raises(KeyboardInterrupt):
            db.execute("INSERT (:Done)")
            os.kill(os.getpid(), signal.SIGINT)
            threading.Event().wait(5)
        assert db.execute("MATCH (d:Done) RETURN count(d)").scalar() == 1
    finally:
        signal.signal(signal.SIGINT, before)
