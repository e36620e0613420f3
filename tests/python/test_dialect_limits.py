"""The dialect limits the README lists, each run against the module: the
forms it names as refused fail with a clear error and change nothing, and the
neighbouring forms it names as working do work."""

import pytest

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
]

WORKING = [
    ("MATCH (a)<--(b) RETURN b.name", [{"b.name": "Ann"}]),
    ("MATCH (a:A)--(b) RETURN b.name", [{"b.name": "Bob"}]),
    ("MATCH (a)-[:R|S]->(b) RETURN b.name", [{"b.name": "Bob"}]),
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
