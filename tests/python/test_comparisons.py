"""Comparisons alike wherever they are evaluated: booleans order false before
true in every comparison, as ORDER BY, min and max do; a WITH name bound to
something that has no value (a property the node lacks, a division by zero)
compares as the inline expression does, never, while rows show it as None."""

import pytest


@pytest.fixture
def flags(db):
    # Booleans in a labelled property (zone maps, index seeks), beside other kinds.
    for b in (False, True, True):
        db.create_node(["F"], {"b": b})
    db.create_node(["F"], {"b": 1})
    db.create_node(["F"], {"b": "true"})
    return db


def values(db, query):
    return sorted((r["v"] for r in db.execute(query).to_list()), key=repr)


@pytest.mark.parametrize(
    "query, expected",
    [
        ("MATCH (n:F) WHERE n.b > false RETURN n.b AS v", [True, True]),
        ("MATCH (n:F) WHERE n.b < true RETURN n.b AS v", [False]),
        ("MATCH (n:F) WHERE n.b >= false RETURN n.b AS v", [False, True, True]),
        ("MATCH (n:F) WHERE false < n.b RETURN n.b AS v", [True, True]),
        ("MATCH (n:F) WHERE true <= n.b RETURN n.b AS v", [True, True]),
        ("MATCH (n:F) WHERE n.b <= n.b RETURN n.b AS v", [False, True, True, 1, "true"]),
        ("MATCH (n:F) WHERE n.b > n.b RETURN n.b AS v", []),
        ("MATCH (n:F) WITH n.b AS x WHERE x < true RETURN x AS v", [False]),
        ("MATCH (n:F) WHERE false < true AND n.b = true RETURN n.b AS v", [True, True]),
        ("MATCH (n:F) WHERE n.b = (false < true) RETURN n.b AS v", [True, True]),
        ("MATCH (n:F) WHERE true > false AND n.b = false RETURN n.b AS v", [False]),
        ("MATCH (n:F) WHERE true < false RETURN n.b AS v", []),
        # Booleans do not order against other kinds.
        ("MATCH (n:F) WHERE n.b < 2 RETURN n.b AS v", [1]),
        ("MATCH (n:F) WHERE n.b > 'a' RETURN n.b AS v", ["true"]),
    ],
)
def test_booleans_compare_false_before_true(flags, query, expected):
    assert values(flags, query) == sorted(expected, key=repr)


def test_boolean_comparisons_agree_with_order_and_extremes(flags):
    ordered = [r["v"] for r in flags.execute(
        "MATCH (n:F) WHERE n.b = true OR n.b = false RETURN n.b AS v ORDER BY v").to_list()]
    assert ordered == [False, True, True]
    extremes = flags.execute(
        "MATCH (n:F) WHERE n.b = true OR n.b = false RETURN min(n.b) AS lo, max(n.b) AS hi").to_list()
    assert extremes == [{"lo": False, "hi": True}]
    # Every pair as ORDER BY puts them: a < b exactly when a comes first.
    for a in (False, True):
        for b in (False, True):
            got = flags.execute("MATCH (n:F), (m:F) WHERE n.b = $a AND m.b = $b AND n.b < m.b RETURN count(n) AS c",
                                {"a": a, "b": b}).to_list()[0]["c"]
            assert (got > 0) == (a < b), (a, b)


@pytest.fixture
def five(db):
    a = db.create_node(["A"], {"i": 5})
    b = db.create_node(["A"], {"i": 0})
    db.create_edge(a.id, b.id, "R")
    return db


def names(db, query):
    return sorted(r["n"] for r in db.execute(query).to_list())


# Each WITH form compares as its inline form does: what has no value never
# compares, a null does (null = null holds in this dialect).
@pytest.mark.parametrize(
    "query, expected",
    [
        # Division by zero and a missing property: no value, inline and after WITH.
        ("MATCH (a:A) WHERE a.i / 0 = null RETURN a.i AS n", []),
        ("MATCH (a:A) WITH a, a.i / 0 AS d WHERE d = null RETURN a.i AS n", []),
        ("MATCH (a:A) WITH a, a.i % 0 AS d WHERE d = null RETURN a.i AS n", []),
        ("MATCH (a:A) WHERE a.nope <> 5 RETURN a.i AS n", []),
        ("MATCH (a:A) WITH a, a.nope AS d WHERE d <> 5 RETURN a.i AS n", []),
        ("MATCH (a:A) WITH a, a.nope AS d WHERE d = null RETURN a.i AS n", []),
        ("MATCH (a:A) WITH a, a.nope AS d WHERE NOT d = 5 RETURN a.i AS n", []),
        ("MATCH (a:A) WITH a, a.nope + 1 AS d WHERE d <> 5 RETURN a.i AS n", []),
        # Carried on through another WITH, DISTINCT, a join with later rows.
        ("MATCH (a:A) WITH a, a.nope AS d WITH a, d WHERE d <> 5 RETURN a.i AS n", []),
        ("MATCH (a:A) WITH DISTINCT a, a.nope AS d WHERE d <> 5 RETURN a.i AS n", []),
        ("MATCH (a:A) WITH a, a.nope AS d MATCH (a)-[:R]->(b) WITH a, d WHERE d <> 5 RETURN a.i AS n", []),
        ("MATCH (a:A) WITH a, a.nope AS d OPTIONAL MATCH (a)-[:R]->(b) WITH a, b, d WHERE d <> 5 RETURN a.i AS n", []),
        # A grouping key, also one computed before: rows without a value group
        # together and the key still has none.
        ("MATCH (a:A) WITH a.nope AS d, count(a) AS n WHERE d <> 5 RETURN n", []),
        ("MATCH (a:A) WITH a.nope AS d, count(a) AS n WHERE d = null RETURN n", []),
        ("MATCH (a:A) WITH a, a.i / 0 AS d WITH d, count(a) AS n WHERE d = null RETURN n", []),
        ("MATCH (a:A) WITH a.nope AS d, a.i AS i, count(a) AS n WITH d, n WHERE d <> 5 RETURN n", []),
        ("MATCH (a:A) WITH a.nope AS d, count(a) AS n WHERE coalesce(d, 7) = 7 RETURN n", [2]),
        # It still has no value where the inline form is tested for it.
        ("MATCH (a:A) WITH a, a.i / 0 AS d WHERE coalesce(d, 7) = 7 RETURN a.i AS n", [0, 5]),
        # What can be computed compares as before: a null, a value, an
        # optional match that found nothing.
        ("MATCH (a:A) WITH a, null AS d WHERE d = null RETURN a.i AS n", [0, 5]),
        ("MATCH (a:A) WITH a, a.i / 1 AS d WHERE d <> 5 RETURN a.i AS n", [0]),
        ("MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) WITH a, b WHERE b = null RETURN a.i AS n", [0]),
    ],
)
def test_a_with_name_without_a_value_compares_as_inline(five, query, expected):
    assert names(five, query) == expected


def test_a_with_name_without_a_value_shows_as_none(five):
    rows = five.execute("MATCH (a:A) WITH a, a.nope AS d, a.i / 0 AS q RETURN a.i AS n, d, q ORDER BY n").to_list()
    assert rows == [{"n": 0, "d": None, "q": None}, {"n": 5, "d": None, "q": None}]
    assert five.execute("MATCH (a:A) WITH a.nope AS d RETURN count(d) AS c, collect(d) AS l").to_list() == [
        {"c": 0, "l": []}]
    rows = five.execute("MATCH (a:A) WITH a, a.nope AS d, null AS z WITH DISTINCT d, z RETURN d, z").to_list()
    assert rows == [{"d": None, "z": None}]
    assert five.execute("MATCH (a:A) WITH a.nope AS d, count(a) AS n RETURN d, n").to_list() == [{"d": None, "n": 2}]
