"""Equality conditions on a labelled node find their nodes through an index
the database keeps by itself. Through the public API, the rows of such a
query must be those of the same condition written so that every node of the
label is read (`... OR false`), under random direct calls, statements,
committed and rolled-back transactions, deletions and reopening."""

import math
import random

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

LABELS = ["Person", "City"]
KEYS = ["id", "tag"]
VALUES = [0, 1, 1.0, -0.0, 2, 2.5, 0.1 + 0.2, 0.3, 1e-300, "a", "b", "", True, False, None, [1, 2], math.nan,
          math.inf, -math.inf]


def rows(runner, query, params):
    return sorted(repr(sorted(r.items())) for r in runner.execute(query, params).to_list())


def check_all(runner):
    for label in LABELS:
        for key in KEYS:
            for value in VALUES:
                params = {"v": value}
                sought = rows(runner, f"MATCH (n:{label}) WHERE n.{key} = $v RETURN n, n.{key}", params)
                scanned = rows(runner, f"MATCH (n:{label}) WHERE n.{key} = $v OR false RETURN n, n.{key}", params)
                assert sought == scanned, (label, key, value)


def test_known_equalities(db):
    a = db.create_node(["Person"], {"id": 1}).id
    b = db.create_node(["Person"], {"id": 1.0}).id
    c = db.create_node(["Person"], {"id": None}).id
    db.create_node(["Person"], {"id": "1"})
    d = db.create_node(["Person"], {"id": 0.30000000000000004}).id
    db.create_node(["City"], {"id": 1})

    def found(value):
        return sorted(r["n"] for r in db.execute("MATCH (n:Person {id: $v}) RETURN n", {"v": value}))

    assert found(1) == [a, b]
    assert found(1.0) == [a, b]
    assert found(True) == []
    assert found(None) == [c]  # null = null holds in this dialect
    assert found(0.3) == [d]
    assert found(math.nan) == []
    db.set_node_property(a, "id", 7)
    assert found(1) == [b]
    assert found(7) == [a]
    db.remove_node_property(b, "id")
    db.delete_node(c)
    assert found(1) == []
    assert found(None) == []


@pytest.mark.parametrize("scan", ["", " OR false"], ids=["index", "scan"])
def test_an_infinity_equals_the_infinity_of_its_sign(db, scan):
    pos = db.create_node(["P"], {"k": math.inf}).id
    neg = db.create_node(["P"], {"k": -math.inf}).id
    db.create_node(["P"], {"k": 1.7976931348623157e308})
    db.create_node(["P"], {"k": math.nan})

    def found(op, value):
        query = f"MATCH (n:P) WHERE n.k {op} $v{scan} RETURN n"
        return sorted(r["n"] for r in db.execute(query, {"v": value}))

    assert found("=", math.inf) == [pos]
    assert found("=", -math.inf) == [neg]
    assert found("=", math.nan) == []
    assert len(found("<>", math.inf)) == 3


def test_random_changes_reopen_and_transactions(tmp_path):
    rng = random.Random(25)
    path = str(tmp_path / "db")
    db = velmora.VelmoraDB(path)
    nodes = []

    def some_node():
        return rng.choice(nodes) if nodes else 0

    try:
        for step in range(300):
            op = rng.randrange(9)
            value = rng.choice(VALUES)
            key = rng.choice(KEYS)
            if op <= 1:
                props = {k: rng.choice(VALUES) for k in KEYS if rng.random() < 0.7}
                nodes.append(db.create_node(rng.sample(LABELS, rng.randint(0, 2)), props).id)
            elif op == 2:
                node = some_node()
                if db.get_node(node) is not None:  # a node that is gone takes no value
                    db.set_node_property(node, key, value)
            elif op == 3:
                db.remove_node_property(some_node(), key)
            elif op == 4:
                db.delete_node(some_node())
            elif op == 5:
                db.execute(f"INSERT (:{rng.choice(LABELS)} {{{key}: $v}})", {"v": value})
            elif op == 6:
                tx = db.begin_transaction()
                tx.execute(f"INSERT (:{rng.choice(LABELS)} {{{key}: $v}})", {"v": value})
                check_all(tx)
                tx.commit() if rng.random() < 0.5 else tx.rollback()
            elif op == 7:
                db.close()
                db = velmora.VelmoraDB(path)
            else:
                check_all(db)
        check_all(db)
    finally:
        db.close()


def test_a_node_by_its_id(db):
    # id(n) = value looks the one node up: it must be there, carry the label
    # and be seen by the caller, as when every node of the label is read.
    person = db.create_node(["Person"], {"name": "p"}).id
    city = db.create_node(["City"], {"name": "c"}).id
    gone = db.create_node(["Person"]).id
    db.delete_node(gone)
    db.create_edge(person, city, "LIVES_IN")

    def found(runner, value, label=":Person"):
        query = f"MATCH (n{label}) WHERE id(n) = $v RETURN n"
        sought = sorted(r["n"] for r in runner.execute(query, {"v": value}))
        scanned = sorted(r["n"] for r in runner.execute(query.replace("$v", "$v OR false"), {"v": value}))
        assert sought == scanned, value
        return sought

    assert found(db, person) == [person]
    assert found(db, float(person)) == [person]
    assert found(db, city, "") == [city]
    for value in (city, gone, person + 1000, -1, 2**63 - 1, str(person), None, math.nan, person + 0.5, True):
        assert found(db, value) == [], value
    hop = "MATCH (n:Person)-[:LIVES_IN]->(m) WHERE id(n) = $v RETURN m"
    assert [r["m"] for r in db.execute(hop, {"v": person})] == [city]

    # In a transaction: its own new node is found, the nodes it deleted are
    # not; after a rollback the other way round.
    tx = db.begin_transaction()
    tx.execute("INSERT (:Person {name: 'q'})")
    fresh = tx.execute("MATCH (n:Person {name: 'q'}) RETURN n").to_list()[0]["n"]
    assert found(tx, fresh) == [fresh]
    tx.execute("DELETE n")
    assert found(tx, person) == found(tx, fresh) == []
    tx.rollback()
    assert found(db, fresh) == []
    assert found(db, person) == [person]
