"""A statement run again with other parameter values (the way a program calls
it in a loop) answers as if it were run for the first time: through the
database and inside transactions, while the graph changes between the calls."""

import random

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

COUNT = "MATCH (p:Person) WHERE p.age >= $lo AND p.age < $hi RETURN count(p)"
FRIENDS = "MATCH (a:Person {name: $name})-[:KNOWS]->(b:Person) RETURN b.name"


def people(db, rng, n):
    ids = [db.create_node(["Person"], {"name": f"p{i}", "age": rng.randrange(100)}).id for i in range(n)]
    for _ in range(3 * n):
        db.create_edge(rng.choice(ids), rng.choice(ids), "KNOWS")


def expected_count(runner, lo, hi):
    ages = [r["p.age"] for r in runner.execute("MATCH (p:Person) RETURN p.age").to_list()]
    return sum(1 for a in ages if a is not None and lo <= a < hi)


def expected_friends(runner, name):
    rows = runner.execute("MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.name, b.name").to_list()
    return sorted(r["b.name"] for r in rows if r["a.name"] == name)


def check(runner, rng):
    for _ in range(20):
        lo = rng.choice([rng.randrange(100), rng.randrange(100) + 0.5])
        hi = rng.choice([rng.randrange(100), float(rng.randrange(100))])
        assert runner.execute(COUNT, {"lo": lo, "hi": hi}).scalar() == expected_count(runner, lo, hi), (lo, hi)
        name = f"p{rng.randrange(60)}"
        got = sorted(r["b.name"] for r in runner.execute(FRIENDS, {"name": name}).to_list())
        assert got == expected_friends(runner, name), name


def test_loops_of_calls_with_changing_values_and_graph():
    rng = random.Random(5)
    db = velmora.VelmoraDB()
    check(db, rng)  # an empty graph first
    people(db, rng, 50)
    check(db, rng)
    with db.begin_transaction() as tx:
        for i in range(50, 60):
            tx.execute("INSERT (:Person {name: $name, age: $age})", {"name": f"p{i}", "age": i})
        check(tx, rng)
    check(db, rng)
    tx = db.begin_transaction()
    for i in range(60, 90):
        tx.execute("INSERT (:Person {name: $name, age: $age})", {"name": f"p{i}", "age": i % 7})
    check(tx, rng)
    tx.rollback()
    check(db, rng)


def test_values_that_shape_the_answer():
    db = velmora.VelmoraDB()
    for i in range(5):
        db.create_node(["Person"], {"name": f"p{i}"})
    for value in [1, 2, "a", 1.5, None, [1, "x"], {"k": 1}, True]:
        result = db.execute("MATCH (p:Person {name: 'p0'}) RETURN $x", {"x": value})
        assert result.to_list() == [{result.columns[0]: value}]
    for k in [0, 1, 3, 2, 10]:
        names = [r["p.name"] for r in db.execute("MATCH (p:Person) RETURN p.name ORDER BY p.name LIMIT $k", {"k": k}).to_list()]
        assert names == [f"p{i}" for i in range(min(k, 5))]
    with pytest.raises(RuntimeError, match="Missing parameter"):
        db.execute("MATCH (p:Person) RETURN $x", {})
