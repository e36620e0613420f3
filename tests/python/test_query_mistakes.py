"""Mistakes in a query are named: a function that is not there, a wrong
number of arguments and an aggregate where it cannot be computed are refused
before anything runs, and an integer that does not fit 64 bits ends the
statement. Long chains of OR and AND are a flat list, not nesting."""

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

MAX = 2**63 - 1
MIN = -(2**63)


@pytest.fixture
def people(db):
    ann = db.create_node(["P"], {"name": "Ann", "age": 30}).id
    bob = db.create_node(["P"], {"name": "Bob", "age": 40}).id
    db.create_edge(ann, bob, "R")
    return db


REFUSED = [
    ("MATCH (n) WHERE lower(n.name) = 'ann' RETURN n", "Unknown function 'lower'"),
    ("MATCH (n) WHERE foo(n) = 1 RETURN n", "Unknown function 'foo'"),
    ("MATCH (n) WHERE toUpper(n.name) = 'A' RETURN n", "Unknown function 'toUpper'"),
    ("MATCH (n) WHERE size(n.name, 2) = 3 RETURN n", "Function 'size' takes 1 argument, got 2"),
    ("MATCH (n) WHERE SIZE() = 3 RETURN n", "Function 'SIZE' takes 1 argument, got 0"),
    ("MATCH (n) WHERE haslabel(n) RETURN n", "Function 'haslabel' takes 2 arguments, got 1"),
    ("MATCH (n) WHERE count(n) > 0 RETURN n", "Aggregate 'count' is not allowed in WHERE"),
    ("MATCH (n) WHERE size(collect(n.name)) > 0 RETURN n", "Aggregate 'collect' is not allowed in WHERE"),
    ("MATCH (n) WITH n WHERE Sum(n.age) > 0 RETURN n", "Aggregate 'Sum' is not allowed in WHERE"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-[:R]->(m) WHERE lower(m.name) = 'bob' } RETURN n",
     "Unknown function 'lower'"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-[:R]->(m) WHERE max(m.age) > 1 } RETURN n",
     "Aggregate 'max' is not allowed in WHERE"),
    ("MATCH (n) OPTIONAL MATCH (n)-[:R]->(m) WHERE avg(m.age) > 1 RETURN n, m",
     "Aggregate 'avg' is not allowed in WHERE"),
    ("MATCH (n) WITH lower(n.name) AS l RETURN l", "Unknown function 'lower'"),
    ("MATCH (n) WITH count(n) + 1 AS c RETURN c", "Aggregate 'count' is not allowed inside an expression"),
    ("MATCH (n) RETURN count(count(n)) AS c", "Aggregate 'count' is not allowed inside an expression"),
    ("MATCH (n) RETURN n.name ORDER BY upper(n.name)", "Unknown function 'upper'"),
    ("INSERT (:Q {x: tostring(1, 2)})", "Function 'tostring' takes 1 argument, got 2"),
]


@pytest.mark.parametrize("query, message", REFUSED, ids=[q for q, _ in REFUSED])
def test_a_mistaken_call_is_refused_by_name(people, query, message):
    with pytest.raises(RuntimeError) as raised:
        people.execute(query)
    assert raised.value.args[0] == "semantic error: " + message
    assert (people.node_count, people.edge_count) == (2, 1)


def test_known_functions_keep_their_meaning_in_any_case(people):
    rows = people.execute(
        "MATCH (n) WHERE SIZE(n.name) = 3 AND toInteger('30') = n.age AND COALESCE(n.nick, n.age) = 30 "
        "RETURN n.name"
    )
    assert rows.to_list() == [{"n.name": "Ann"}]


@pytest.fixture
def numbers(db):
    db.create_node(["V"], {"name": "a", "v": 2**62, "q": 3, "big": MAX, "small": MIN})
    db.create_node(["V"], {"name": "b", "v": 1, "q": 1, "big": 0, "small": 0})
    return db


OVERFLOWS = [
    ("MATCH (a:V) WITH a.v * a.q AS t RETURN sum(t) AS s", "*"),
    ("MATCH (a:V) WITH a, a.v * a.q AS t RETURN a.name, sum(t) AS s", "*"),
    ("MATCH (a:V) WHERE a.big + 1 > 0 RETURN a.name", "+"),
    ("MATCH (a:V) WHERE a.small - 1 < 0 RETURN a.name", "-"),
    ("MATCH (a:V) WHERE -a.small > 0 RETURN a.name", "unary -"),
    ("MATCH (a:V) WHERE a.small / -1 > 0 RETURN a.name", "/"),
    ("MATCH (a:V) WITH a.big + a.big AS t RETURN count(t) AS c", "+"),
    ("MATCH (a:V) RETURN a.name ORDER BY a.big * 2", "*"),
    ("MATCH (a:V) WHERE EXISTS { MATCH (a)-[]->() } OR a.big + 1 > 0 RETURN a.name", "+"),
    ("INSERT (:W), (:W {w: 9223372036854775807 + 1})", "+"),
]


@pytest.mark.parametrize("query, op", OVERFLOWS, ids=[q for q, _ in OVERFLOWS])
def test_an_integer_overflow_ends_the_statement(numbers, query, op):
    with pytest.raises(RuntimeError) as raised:
        numbers.execute(query)
    assert raised.value.args[0] == f"execution error: Integer overflow in {op}"
    assert numbers.node_count == 2


def test_arithmetic_that_fits_is_unchanged(numbers):
    rows = numbers.execute("MATCH (a:V) WITH a.small + a.big AS t, a.small % -1 AS m RETURN t, m")
    assert sorted(tuple(r.values()) for r in rows.to_list()) == [(-1, None), (0, 0)]


AVERAGES = [
    ([MAX, MIN], -0.5),
    ([MAX, MAX, MAX], float(MAX)),
    ([MAX, MAX, 0.5], (2.0 * MAX + 0.5) / 3),
    ([0.5, MAX, MAX], (2.0 * MAX + 0.5) / 3),
    ([1, 2], 1.5),
    ([], None),
]


@pytest.mark.parametrize("values, expected", AVERAGES, ids=[str(v) for v, _ in AVERAGES])
def test_avg_adds_integers_exactly(db, values, expected):
    for v in values:
        db.create_node(["A"], {"v": v, "g": 1})
    for query in ["MATCH (a:A) RETURN avg(a.v) AS m", "MATCH (a:A) WITH a.v AS v RETURN avg(v) AS m"]:
        assert db.execute(query).scalar() == expected, query
    if values:
        grouped = db.execute("MATCH (a:A) RETURN a.g AS g, avg(a.v) AS m").to_list()
        assert grouped == [{"g": 1, "m": expected}]


@pytest.mark.parametrize("op", ["OR", "AND"])
def test_a_chain_of_ten_thousand_terms_is_a_set_of_values(db, op):
    # Odd nodes have k = 1; even ones have no k, so `n.k = 1` has no value there.
    for i in range(20):
        db.create_node(["N"], {"id": i, "k": 1} if i % 2 else {"id": i})
    if op == "OR":
        terms = [f"n.id = {i * 7}" for i in range(10_000)]
        expected = [0, 7, 14]
    else:
        terms = [f"n.id <> {i * 7 + 1}" for i in range(10_000)]
        expected = [i for i in range(20) if i % 7 != 1]

    def ids(condition):
        rows = db.execute(f"MATCH (n:N) WHERE {condition} RETURN n.id ORDER BY n.id").to_list()
        return [r["n.id"] for r in rows]

    assert ids(f" {op} ".join(terms)) == expected
    # A term without a value anywhere in the chain leaves the chain without
    # one, as it does in a chain of two.
    gap = f" {op} ".join(terms[:5000] + ["n.k = 1"] + terms[5000:])
    odd = [i for i in range(20) if i % 2]
    assert ids(f"n.k = 1 {op} n.id = n.id") == odd
    assert ids(gap) == (odd if op == "OR" else [i for i in expected if i % 2])


def test_real_nesting_is_still_bounded(db):
    with pytest.raises(RuntimeError, match="Query is nested too deeply"):
        db.execute("MATCH (n) WHERE " + "NOT " * 300 + "n.x RETURN n")
