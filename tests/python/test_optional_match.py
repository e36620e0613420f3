"""OPTIONAL MATCH leaves a variable null where it finds nothing; a later
pattern from that variable matches nothing for such a row. EXISTS reads the
rows of the query around it."""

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


# A null node has no edges: an EXISTS from it is false wherever it stands,
# also in the condition of a later OPTIONAL MATCH.
@pytest.mark.parametrize(
    "condition, matched, kept",
    [
        ("NOT EXISTS { MATCH (b)-[:S]->() }", [("a1", "b", None), ("a2", None, "b")], [("a2", None, "b")]),
        ("EXISTS { MATCH (b)-[:S]->() }", [("a1", "b", "b"), ("a2", None, None)], [("a1", "b", "b")]),
    ],
)
def test_exists_from_a_null_node_agrees_with_itself(chain, condition, matched, kept):
    a2 = chain.execute("MATCH (a {name: 'a2'}) RETURN a").scalar()
    b = chain.execute("MATCH (b {name: 'b'}) RETURN b").scalar()
    chain.create_edge(a2, b, "T")
    chain.create_edge(chain.execute("MATCH (a {name: 'a1'}) RETURN a").scalar(), b, "T")
    in_the_match = (f"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) OPTIONAL MATCH (a)-[:T]->(c) WHERE {condition} "
                    "RETURN a.name, b.name, c.name")
    after_a_with = (f"MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b) WITH a, b WHERE {condition} "
                    "OPTIONAL MATCH (a)-[:T]->(c) RETURN a.name, b.name, c.name")
    assert rows(chain, in_the_match) == matched
    assert rows(chain, after_a_with) == kept


@pytest.mark.parametrize(
    "query, expected",
    [
        # The subquery's WHERE reads a variable its MATCH does not name.
        ("MATCH (a:P), (z) WHERE EXISTS { MATCH (a)-[:R]->(b) WHERE b.name > z.name } RETURN a.name, z.name",
         [("a1", "a1"), ("a1", "a2")]),
        ("MATCH (a:P) WITH a, 'b' AS n WHERE EXISTS { MATCH (a)-[:R]->(b) WHERE b.name = n } RETURN a.name",
         [("a1",)]),
        ("MATCH (a:P) WITH a, 'c' AS n WHERE EXISTS { MATCH (a)-[:R]->(b) WHERE b.name = n } RETURN a.name", []),
    ],
)
def test_exists_reads_variables_of_the_query_around_it(chain, query, expected):
    assert rows(chain, query) == expected


def test_exists_with_an_undefined_name_is_refused(chain):
    with pytest.raises(RuntimeError, match="Undefined variable 'nosuch' in property access"):
        chain.execute("MATCH (a:P) WHERE EXISTS { MATCH (a)-[:R]->(b) WHERE b.name > nosuch.name } RETURN a")
