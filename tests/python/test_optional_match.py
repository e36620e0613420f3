"""OPTIONAL MATCH leaves a variable null where it finds nothing; a later
pattern from that variable matches nothing for such a row."""

import pytest


@pytest.fixture
def chain(db):
    # a1 -[:R]-> b -[:S]-> c, and a2 with no R edge.
    ids = {}
    for label, name in [("P", "a1"), ("P", "a2"), ("Q", "b"), ("Q", "c")]:
        ids[name] = db.create_node([label], {"name": name}).id
    db.create_edge(ids["a1"], ids["b"], "R")
    db.create_edge(ids["b"], ids["c"], "S")
    return db


def rows(db, query):
    return sorted(tuple(r.values()) for r in db.execute(query).to_list())


@pytest.mark.parametrize(
    "query, expected",
    [
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) MATCH (b)-[:S]->(c) RETURN a.name, b.name, c.name",
         [("a1", "b", "c")]),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) WITH a, b MATCH (b)-[:S]->(c) RETURN a.name, b.name, c.name",
         [("a1", "b", "c")]),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) MATCH (c)<-[:S]-(b) RETURN a.name, b.name, c.name",
         [("a1", "b", "c")]),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) MATCH (b)-[]-(c) RETURN a.name, b.name, c.name",
         [("a1", "b", "a1"), ("a1", "b", "c")]),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) MATCH (b)<-[:S]-(c) RETURN a.name, c.name", []),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) WITH a, b MATCH (b) RETURN a.name, b.name", [("a1", "b")]),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) MATCH (x:Q)-[:S]->(c) MATCH (b)-[:S]->(c) RETURN a.name, x.name",
         [("a1", "b")]),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) WITH a, b WHERE NOT EXISTS { MATCH (b)-[:S]->() } RETURN a.name",
         [("a2",)]),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) WITH a, b WHERE EXISTS { MATCH (b)-[:S]->(:Q) } RETURN a.name",
         [("a1",)]),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) OPTIONAL MATCH (b)-[:S]->(c) RETURN a.name, b.name, c.name",
         [("a1", "b", "c"), ("a2", None, None)]),
    ],
)
def test_a_null_node_matches_nothing_further(chain, query, expected):
    assert rows(chain, query) == expected
