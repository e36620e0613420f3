"""Every name the graph methods make is reachable in a query (keywords where
only a name can stand, anything in backticks), numbers read as written, and
statements name their columns the same whatever ran before."""

import random
import re
import uuid

import pytest

import velmora

pytestmark = pytest.mark.needs_queries


def q(name):
    """A name as a query writes it in backticks."""
    return "`" + name.replace("`", "``") + "`"


@pytest.fixture
def shop(db):
    order = db.create_node(["Order"], {"type": "book", "end": 3, "Café": "noir", "my-key": 1})
    customer = db.create_node(["my-label", "Node"], {"name": "Ann", "order": 7})
    db.create_edge(customer.id, order.id, "PLACED", {"limit": 2})
    db.create_edge(customer.id, order.id, "my-type", {"w": 5})
    return db


@pytest.mark.parametrize(
    "query, rows",
    [
        # A keyword after "." and ":" and as a map key is a name.
        ("MATCH (o:Order) RETURN o.type, o.end", [("book", 3)]),
        ("MATCH (o:Order {type: 'book', end: 3}) RETURN o.type", [("book",)]),
        ("MATCH (c:Node)-[r:PLACED]->(o) RETURN r.limit, c.order", [(2, 7)]),
        # Backticks wherever a name goes.
        ("MATCH (o:`Order`) RETURN o.`Café`, o.`my-key`", [("noir", 1)]),
        ("MATCH (`order`:Order) RETURN `order`.type", [("book",)]),
        ("MATCH (c:`my-label`)-[r:`my-type`]->(o) RETURN r.w", [(5,)]),
        ("MATCH (c)-[r:PLACED|`my-type`]->(o) RETURN r.limit, r.w", [(2, None), (None, 5)]),
        ("MATCH (c)-[r:`my-type`|PLACED]->(o) WHERE r.`limit` = 2 RETURN c.name", [("Ann",)]),
        ("MATCH (o:Order) WITH o.`Café` AS `the café` RETURN `the café`", [("noir",)]),
        ("MATCH (o:Order) WITH o AS `end` WHERE `end`.end = 3 RETURN `end`.type", [("book",)]),
        ("MATCH (o) WHERE EXISTS { MATCH (o)<-[:`my-type`]-(:`my-label`) } RETURN o.type", [("book",)]),
        ("MATCH (c:`my-label`) RETURN count(c.`order`) AS `n`", [(1,)]),
        ("MATCH (o:Order) RETURN o.type ORDER BY o.`end`", [("book",)]),
        # A function named by a keyword is reached in backticks.
        ("MATCH (c)-[r]->(o) WHERE `type`(r) = 'my-type' RETURN r.w", [(5,)]),
        # Parameters are untouched.
        ("MATCH (o:Order) WHERE o.type = $type RETURN o.end", [(3,)]),
    ],
)
def test_every_name_is_reachable(shop, query, rows):
    result = shop.execute(query, {"type": "book"} if "$type" in query else None)
    assert sorted((tuple(r.values()) for r in result), key=repr) == sorted(rows, key=repr)


@pytest.mark.parametrize(
    "query, columns",
    [
        # A column without alias is named as a query writes its expression.
        ("MATCH (o:Order) RETURN o.`Café`, o.type, o.`my-key`", ["o.`Café`", "o.type", "o.`my-key`"]),
        ("MATCH (o:Order) RETURN o.`type`, o.`end`", ["o.type", "o.end"]),
        ("MATCH (`order`:Order) RETURN `order`, `order`.type", ["order", "`order`.type"]),
        ("MATCH (o:Order) RETURN o.end AS `x y`, count(o.`Café`) AS ````", ["x y", "`"]),
        ("MATCH (o:Order) RETURN o.`Café`, count(o)", ["o.`Café`", "count(...)"]),
        ("MATCH (o:Order) RETURN count(o.`a``b`), count()", ["count(o.`a``b`)", "count()"]),
        ("MATCH (o:Order) WITH o.`Café` RETURN o.`Café`", ["o.`Café`"]),
    ],
)
def test_columns_are_named_as_written(shop, query, columns):
    assert shop.execute(query).columns == columns


def test_inserted_names_read_back_through_the_graph_methods(db):
    ids = db.execute("INSERT (`a b`:`my-label`:Order {`Café`: 1, type: 'x', `a``b`: 2})").to_list()[0]
    assert list(ids) == ["a b"]
    node = db.get_node(ids["a b"])
    assert sorted(node.labels) == ["Order", "my-label"]
    assert node.properties() == {"Café": 1, "type": "x", "a`b": 2}


@pytest.mark.parametrize(
    "query, message",
    [
        ("MATCH (n:`Person) RETURN n", "Quoted name is not terminated: missing `"),
        ("MATCH (n) RETURN n.``", "Quoted name is empty"),
        ("MATCH (order) RETURN order", "Expected RParen"),
        ("MATCH (n) RETURN n AS type", "Expected alias name"),
        ("MATCH (n) RETURN 1e400", "Float literal out of range: 1e400"),
        ("MATCH (n) RETURN 1e5x", "Expected end of input"),
    ],
)
def test_syntax_errors(shop, query, message):
    with pytest.raises(RuntimeError) as caught:
        shop.execute(query)
    assert str(caught.value).startswith("syntax error: " + message)


@pytest.mark.parametrize(
    "literal, value",
    [("1e-300", 1e-300), ("1.5E3", 1500.0), ("2e5", 200000.0), ("1E+5", 100000.0), ("1.e5", 100000.0),
     ("1e-400", 0.0), ("7", 7), ("7.", 7.0)],
)
def test_numbers_as_written(db, literal, value):
    db.create_node(["N"], {"x": value})
    got = db.execute(f"MATCH (n:N) WHERE n.x = {literal} RETURN n.x, {literal} AS v").to_list()
    assert got == [{"n.x": value, "v": value}]
    assert type(got[0]["v"]) is type(value)


def test_the_readme_example_with_an_exponent(db):
    db.create_node(["N"])
    assert db.execute("MATCH (n) WHERE 0 = 1e-300 RETURN count(n) AS c").scalar() == 1


def test_insert_columns_do_not_depend_on_what_ran_before():
    # Texts of their own, so that no plan kept from an earlier run serves them.
    fresh_label, busy_label = (f"C{uuid.uuid4().hex}" for _ in range(2))
    fresh = velmora.VelmoraDB()
    assert fresh.execute(f"INSERT (:{fresh_label})").columns == ["_anon_0"]
    busy = velmora.VelmoraDB()
    busy.execute("INSERT (:B), (:B)")
    busy.execute("MATCH (a)-[]->() RETURN count(a)")
    assert busy.execute(f"INSERT (:{busy_label}), (x:D), ()").columns == ["_anon_0", "x", "_anon_1"]


def test_made_up_names_never_take_a_written_one(db):
    # The first name made up for a statement would be _anon_0.
    row = db.execute("INSERT (_anon_0 {v: 1}), ({v: 2}), (`_anon_1` {v: 3}), ()").to_list()[0]
    assert len(row) == 4 and len(set(row.values())) == 4
    assert db.get_node(row["_anon_0"])["v"].as_int() == 1
    assert db.get_node(row["_anon_1"])["v"].as_int() == 3
    assert db.execute("MATCH (_anon_0 {v: 1}), (b {v: 2}) RETURN _anon_0.v, b.v").to_list() == [
        {"_anon_0.v": 1, "b.v": 2}
    ]


@pytest.mark.parametrize(
    "query",
    ["MATCH (a), (b) WITH a.x AS k, b.x AS k RETURN k", "MATCH (a) WITH a, a RETURN a",
     "MATCH (a) WITH a.x AS k, count(a) AS k RETURN k"],
)
def test_with_names_its_columns_apart(db, query):
    db.create_node(["N"], {"x": 1})
    with pytest.raises(RuntimeError) as caught:
        db.execute(query)
    assert str(caught.value) == (
        "semantic error: Duplicate column name '" + ("a" if "a, a" in query else "k")
        + "' in WITH: name the columns apart with AS"
    )


@pytest.mark.parametrize("count", [511, 512, 10_000])
def test_a_long_insert_works(db, count):
    text = "INSERT " + ", ".join(f"(:L {{i: {i}}})" for i in range(count))
    row = db.execute(text).to_list()[0]
    assert len(row) == count
    ids = list(row.values())
    assert ids == sorted(ids) and db.node_count == count
    assert [db.get_node(i)["i"].as_int() for i in (ids[0], ids[-1])] == [0, count - 1]


def test_deep_nesting_is_still_refused(db):
    with pytest.raises(RuntimeError, match="Query is nested too deeply"):
        db.execute("MATCH (n) RETURN " + "(" * 100_000 + "1" + ")" * 100_000)
    with pytest.raises(RuntimeError, match="Query is nested too deeply"):
        db.execute("MATCH (a)" + "->()" * 5_000 + " RETURN a")


KEYWORDS = ["type", "order", "end", "node", "edge", "limit", "match", "return", "null", "true", "exists", "with"]


def random_name(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.choice(KEYWORDS).upper() if rng.random() < 0.5 else rng.choice(KEYWORDS)
    if kind == 1:
        return "".join(rng.choice("abcXYZ_09") for _ in range(rng.randint(1, 6)))
    if kind == 2:
        return "".join(rng.choice("é漢ü ß-.:`'\"{}()[]") for _ in range(rng.randint(1, 5)))
    if kind == 3:
        return "`" * rng.randint(1, 3)
    if kind == 4:
        return " " + rng.choice(KEYWORDS) + " "
    return "".join(chr(rng.randint(0x21, 0x2FFF)) for _ in range(rng.randint(1, 4)))


def test_names_made_by_the_graph_methods_are_reachable_by_query(db):
    """Differential: for random labels, edge types and keys (keywords,
    unicode, backticks, punctuation), a backtick-quoted query answers what
    the graph methods hold."""
    rng = random.Random(53)
    labels = sorted({random_name(rng) for _ in range(25)})
    keys = sorted({random_name(rng) for _ in range(25)})
    types = sorted({random_name(rng) for _ in range(10)})
    nodes = []
    for i in range(60):
        chosen = rng.sample(labels, rng.randint(0, 2))
        props = {k: rng.randint(0, 3) for k in rng.sample(keys, rng.randint(0, 4))}
        nodes.append((db.create_node(chosen, props).id, set(chosen), props))
    edges = []
    for _ in range(80):
        (a, _, _), (b, _, _) = rng.choice(nodes), rng.choice(nodes)
        edge_type = rng.choice(types)
        edges.append((a, b, edge_type))
        db.create_edge(a, b, edge_type)

    for label in labels:
        got = sorted(r["id"] for r in db.execute(f"MATCH (n:{q(label)}) RETURN n AS id"))
        assert got == sorted(n for n, ls, _ in nodes if label in ls), label
    for key in keys:
        var = rng.choice(keys)  # any name serves as a variable in backticks
        got = sorted(
            (r["id"], r["v"])
            for r in db.execute(f"MATCH ({q(var)}) WHERE {q(var)}.{q(key)} >= 0 "
                                f"RETURN {q(var)} AS id, {q(var)}.{q(key)} AS v")
        )
        assert got == sorted((n, p[key]) for n, _, p in nodes if key in p), key
        for value in range(2):
            got = sorted(r["id"] for r in db.execute(f"MATCH (n {{{q(key)}: {value}}}) RETURN n AS id"))
            assert got == sorted(n for n, _, p in nodes if p.get(key) == value), key
    for edge_type in types:
        other = rng.choice(types)
        got = db.execute(f"MATCH (a)-[r:{q(edge_type)}|{q(other)}]->(b) RETURN count(r) AS c").scalar()
        assert got == sum(1 for _, _, t in edges if t in (edge_type, other)), (edge_type, other)
    # A column is named as a query writes it: plain where the name reads back
    # plain after the point, else in backticks.
    for key in keys:
        written = key if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", key) else q(key)
        result = db.execute(f"MATCH (n) RETURN n.{q(key)}")
        assert result.columns == [f"n.{written}"]
        assert sorted((r[f"n.{written}"] for r in result), key=repr) == sorted(
            (p.get(key) for _, _, p in nodes), key=repr)
