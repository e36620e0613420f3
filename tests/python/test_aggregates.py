"""Grouped SUM, MIN and MAX give the same answers whatever plan makes them
and whatever order the rows come in: sums against Python's exact integers,
minima and maxima against ORDER BY."""

import itertools
import random

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

MAX = 2**63 - 1
OVERFLOW = "execution error: Integer overflow in SUM"


def exact_sum(values):
    """SUM of the rows: integers exactly, floats apart; None for an integer
    total beyond 64 bits."""
    numbers = [v for v in values if type(v) in (int, float)]
    ints = sum(v for v in numbers if type(v) is int)
    floats = [v for v in numbers if type(v) is float]
    if floats:
        return float(ints) + sum(floats)
    return ints if -(2**63) <= ints <= MAX else None


def answer(db, query):
    try:
        return sorted(tuple(r.values()) for r in db.execute(query).to_list()), None
    except RuntimeError as e:
        return None, e.args[0]


# Each shape makes parts of a group's sum in some plan: by node first, through
# WITH, along a hop of one type, weighed by hop counts.
SUM_QUERIES = [
    "MATCH (a:C)-[e:R|S]->(b:C) RETURN b.g AS g, sum(e.w) AS s",
    "MATCH (a:C)-[e:R|S]->(b:C) WITH b, e.w AS v RETURN b.g AS g, sum(v) AS s",
    "MATCH (a:C)-[e:R|S]->(b:C) WITH b.g AS g, e.w AS v RETURN g, sum(v) AS s",
    "MATCH (a)-[e:S]->(b:C) RETURN b.g AS g, sum(e.w) AS s",
]


@pytest.mark.parametrize("w, expected", [(-10, MAX - 5), (0.5, float(2**63)), (5, None), ("x", None)])
def test_a_nodes_own_part_beyond_64_bits(db, w, expected):
    y = db.create_node(["A", "C"])
    x = db.create_node(["C"])
    z = db.create_node(["B"])
    db.create_edge(x.id, x.id, "S", {"w": 5})
    db.create_edge(x.id, x.id, "S", {"w": MAX})
    db.create_edge(z.id, y.id, "R")
    db.create_edge(y.id, y.id, "S", {"w": w})
    for query in SUM_QUERIES:
        rows, error = answer(db, query)
        if expected is None:
            assert error == OVERFLOW, query
        else:
            assert rows == [(None, expected)] and type(rows[0][1]) is type(expected), query


def test_grouped_sums_match_the_exact_sum_of_the_rows():
    rng = random.Random(35)
    pool = [MAX, MAX - 7, -MAX, -(2**63), 3, -4, 0.5, -0.25, 1.5, "t", None]
    for _ in range(40):
        db = velmora.VelmoraDB()
        group_of = [rng.randrange(3) for _ in range(6)]
        nodes = [db.create_node(["C"], {"g": g}).id for g in group_of]
        edges = []
        for _ in range(rng.randrange(4, 30)):
            a, b = rng.randrange(6), rng.randrange(6)
            w = rng.choice(pool)
            db.create_edge(nodes[a], nodes[b], rng.choice("RS"), {} if w is None else {"w": w})
            edges.append((group_of[b], w))
        groups = {}
        for g, w in edges:
            groups.setdefault(g, []).append(w)
        sums = {g: exact_sum(ws) for g, ws in groups.items()}
        for query in SUM_QUERIES[:3]:
            rows, error = answer(db, query)
            if None in sums.values():
                assert error == OVERFLOW, (query, groups)
            else:
                assert rows == sorted(sums.items()), (query, groups)
                assert [type(s) for _, s in rows] == [type(s) for _, s in sorted(sums.items())]


MIXED = [1, "a", 2.5, True, -3, "B"]

# Minima and maxima of one label's values through plans that take them per
# node first, through WITH, or from the rows.
MIN_MAX_QUERIES = [
    "MATCH (n:M) RETURN min(n.x) AS lo, max(n.x) AS hi",
    "MATCH (n:M) WITH n.x AS v RETURN min(v) AS lo, max(v) AS hi",
    "MATCH (k:K)-[:R]->(n:M) RETURN k.g AS g, min(n.x) AS lo, max(n.x) AS hi",
    "MATCH (n:M)-[:R]->(k:K) RETURN k.g AS g, min(n.x) AS lo, max(n.x) AS hi",
]


def same(a, b):
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("values", [MIXED[:3], MIXED[1:5], MIXED])
def test_min_and_max_are_the_ends_of_order_by_in_every_creation_order(values):
    orders = list(itertools.permutations(values))
    random.Random(6).shuffle(orders)
    for order in orders[:24]:
        db = velmora.VelmoraDB()
        keys = [db.create_node(["K"], {"g": 0}) for _ in range(2)]
        for i, v in enumerate(order):
            n = db.create_node(["M"], {"x": v})
            db.create_edge(keys[i % 2].id, n.id, "R")
            db.create_edge(n.id, keys[i % 2].id, "R")
        db.create_node(["M"])  # no value: neither end
        ordered = [r["n.x"] for r in db.execute("MATCH (n:M) RETURN n.x ORDER BY n.x").to_list()]
        ordered = [v for v in ordered if v is not None]
        for query in MIN_MAX_QUERIES:
            row = db.execute(query).to_list()
            assert len(row) == 1, query
            assert same(row[0]["lo"], ordered[0]) and same(row[0]["hi"], ordered[-1]), (query, order, row)
