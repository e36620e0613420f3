"""QueryResult: members, row dictionaries, indexing, iteration, display, and
the nodes and edges a result names."""

import asyncio
import gc

import pytest

import velmora

pytestmark = pytest.mark.needs_queries


@pytest.fixture
def people(db):
    for name, age in [("Ann", 30), ("Bob", 40), ("Cid", 50)]:
        db.create_node(["Person"], {"name": name, "age": age})
    return db


def test_class_texts():
    cls = velmora.QueryResult
    assert cls.__doc__ == "Query result wrapper."
    assert cls.columns.__doc__ == "Get column names."
    members = {
        "nodes": "Get all nodes from the result.",
        "edges": "Get all edges from the result.",
        "scalar": "Get single value (first column of first row).",
    }
    for name, doc in members.items():
        assert getattr(cls, name).__text_signature__ == "($self)"
        assert getattr(cls, name).__doc__ == doc
    assert cls.to_list.__text_signature__ == "($self)"
    assert cls.to_list.__doc__.startswith("Convert to list of dictionaries.")
    assert "Panics" in cls.to_list.__doc__
    with pytest.raises(TypeError):
        cls()
    assert "__contains__" not in vars(cls) and "__str__" not in vars(cls) and "__eq__" not in vars(cls)


def test_rows_as_dictionaries(people):
    result = people.execute("MATCH (n:Person) WHERE n.age > 35 RETURN n.name, n.age ORDER BY n.age")
    assert result.columns == ["n.name", "n.age"]
    assert len(result) == 2
    assert result.to_list() == [{"n.name": "Bob", "n.age": 40}, {"n.name": "Cid", "n.age": 50}]
    assert result[0] == {"n.name": "Bob", "n.age": 40}
    assert result[-1] == result[1] == {"n.name": "Cid", "n.age": 50}
    assert result.scalar() == "Bob"
    columns = result.columns
    columns.append("x")
    assert result.columns == ["n.name", "n.age"]
    assert repr(result) == str(result) == 'QueryResult(columns=["n.name", "n.age"], rows=2)'


def test_index_errors(people):
    result = people.execute("MATCH (n:Person) RETURN n.name")
    for index in (3, -4, 10**6):
        with pytest.raises(IndexError) as info:
            result[index]
        assert info.value.args == ("Row index out of range",)
    with pytest.raises(TypeError) as info:
        result["0"]
    assert str(info.value) == "argument 'idx': 'str' object cannot be interpreted as an integer"
    with pytest.raises(TypeError):
        result[0:1]
    with pytest.raises(OverflowError):
        result[2**70]


def test_iteration_consumes_the_result(people):
    result = people.execute("MATCH (n:Person) RETURN n.name ORDER BY n.name")
    assert iter(result) is result
    assert list(result) == [{"n.name": "Ann"}, {"n.name": "Bob"}, {"n.name": "Cid"}]
    assert list(result) == []
    assert len(result) == 3 and result[0] == {"n.name": "Ann"}
    partly = people.execute("MATCH (n:Person) RETURN n.name ORDER BY n.name")
    assert {"n.name": "Ann"} in partly  # membership iterates
    assert list(partly) == [{"n.name": "Bob"}, {"n.name": "Cid"}]


def test_scalar_errors(db):
    with pytest.raises(ValueError) as info:
        db.execute("MATCH (n:Nobody) RETURN n").scalar()
    assert info.value.args == ("No rows in result",)
    db.create_node(["P"])
    assert db.execute("MATCH (n:P) RETURN count(n)").scalar() == 1


def test_repeated_and_escaped_column_names(db):
    db.create_node(["P"])
    with pytest.raises(RuntimeError, match="Duplicate column name 'a' in RETURN"):
        db.execute("MATCH (n:P) RETURN 1 AS a, 2 AS b, 3 AS a")
    quoted = db.execute("MATCH (n:P) RETURN 'x\"y'")
    assert repr(quoted) == 'QueryResult(columns=["String(\\"x\\\\\\"y\\")"], rows=1)'


def test_nodes_and_edges_of_a_result(db):
    a = db.create_node(["P"], {"name": "a"})
    b = db.create_node(["P"], {"name": "b"})
    c = db.create_node(["P"], {"name": "c"})
    ab = db.create_edge(a.id, b.id, "KNOWS", {"w": 1})
    ac = db.create_edge(a.id, c.id, "KNOWS")
    result = db.execute("MATCH (x:P)-[r:KNOWS]->(y) RETURN x, r, y")
    nodes = result.nodes()
    # a is named in both rows and in two columns (x of each row): listed once, where first met.
    assert [n.id for n in nodes][0] == a.id
    assert sorted(n.id for n in nodes) == [a.id, b.id, c.id]
    assert sorted(e.id for e in result.edges()) == [ab.id, ac.id]
    assert result.nodes()[0] is not nodes[0]  # new objects every call
    by_id = {e.id: e for e in result.edges()}
    assert by_id[ab.id].properties() == {"w": 1} and by_id[ab.id].edge_type == "KNOWS"
    assert db.execute("MATCH (x:P) RETURN x.name").nodes() == []


def test_entities_are_looked_up_where_the_query_read(db):
    tx = db.begin_transaction()
    tx.execute("INSERT (:Before)")
    tx.commit()
    inserted = db.execute("INSERT (:After {k: 1})")
    assert [n.labels for n in inserted.nodes()] == [["After"]]
    assert inserted.nodes()[0]["k"].as_int() == 1
    assert db.get_node(inserted.nodes()[0].id) is not None
    assert db.node_count == 2
    with db.begin_transaction() as tx:
        own = tx.execute("INSERT (:Mine)")
        assert [n.labels for n in own.nodes()] == [["Mine"]]
        assert [n.labels for n in tx.execute("MATCH (n:Mine) RETURN n").nodes()] == [["Mine"]]


# Texts on both sides of the inline limit (14 bytes), empty and one-character
# texts, and texts that the fast ASCII path must not take.
HUB_TEXTS = ["", "a", "é", "fourteen bytes", "fifteen bytes!!", "a text shared by many rows", "naïve café", "日本語のテキスト"]


@pytest.fixture
def many_rows(db):
    """Leaves with distinct texts (more than a per-call cache holds), lists and
    maps and a missing property, each joined to one of a few hubs whose texts
    recur in many rows; the rows expected of MANY_ROWS_QUERY."""
    hubs = [db.create_node(["Hub"], {"t": t}).id for t in HUB_TEXTS]
    expected = []
    for i in range(10_000):
        props = {"i": i, "name": f"leaf-{i:06d}", "long": f"a distinct long text number {i}"}
        if i % 7 == 0:
            props["nested"] = [i, None, "x" * 20, {"e": {}, "k": ["deep text value", i * 0.5]}]
        leaf = db.create_node(["Leaf"], props)
        edge = db.create_edge(leaf.id, hubs[i % len(hubs)], "TO")
        expected.append({"l.i": i, "l.name": props["name"], "l.long": props["long"], "l.missing": None,
                         "l.nested": props.get("nested"), "h.t": HUB_TEXTS[i % len(hubs)],
                         "h": hubs[i % len(hubs)], "r": edge.id})
    return db, expected


MANY_ROWS_QUERY = ("MATCH (l:Leaf)-[r:TO]->(h:Hub) RETURN l.i, l.name, l.long, l.missing, l.nested, h.t, h, r "
                   "ORDER BY l.i")


def exact(value):
    """The value with the type of every part spelled out, so that 1 and 1.0 or
    True and 1 do not compare equal."""
    if isinstance(value, list):
        return ("list", [exact(v) for v in value])
    if isinstance(value, dict):
        return ("dict", [(k, exact(v)) for k, v in value.items()])
    return (type(value), value)


def test_every_way_of_reading_rows_gives_the_same_values(many_rows):
    db, expected = many_rows
    result = db.execute(MANY_ROWS_QUERY)
    want = [exact(row) for row in expected]
    first, second = result.to_list(), result.to_list()
    assert [exact(row) for row in first] == want  # types, values and key order
    assert [exact(row) for row in second] == want
    assert [exact(result[i]) for i in range(0, len(expected), 997)] == want[::997]
    assert [exact(row) for row in result] == want

    async def rows():
        return (await db.execute_async(MANY_ROWS_QUERY)).rows()

    assert [exact(row) for row in asyncio.run(rows())] == [exact(list(row.values())) for row in expected]


def test_rows_converted_twice_are_independent(many_rows):
    db, _ = many_rows
    result = db.execute(MANY_ROWS_QUERY)
    first, second = result.to_list(), result.to_list()
    assert len({id(row) for row in first + second}) == 2 * len(first)  # a new dict for every row
    first[0]["h.t"] = "changed"
    first[7]["l.nested"].append("more")
    first[7]["l.nested"][3]["k"].clear()
    assert second[0]["h.t"] == HUB_TEXTS[0] and result[0]["h.t"] == HUB_TEXTS[0]
    assert second[7]["l.nested"] == [7, None, "x" * 20, {"e": {}, "k": ["deep text value", 3.5]}]
    assert first[14]["l.nested"] == second[14]["l.nested"]
    # Texts that recur in a call may be one object; they still read the same.
    assert {row["h.t"] for row in first[1:]} == set(HUB_TEXTS)



def test_a_row_list_changed_by_code_run_meanwhile_is_an_error(many_rows):
    """The collector runs while rows fill their list; a callback that finds the
    list half filled and empties it gets an error, not a crash."""
    db, expected = many_rows
    result = db.execute(MANY_ROWS_QUERY)

    def meddle(phase, info):
        if phase == "start":
            for obj in gc.get_objects():
                if type(obj) is list and 0 < len(obj) < len(expected) and type(obj[0]) is dict \
                        and obj[0].get("l.i") == 0:
                    obj.clear()

    threshold, enabled = gc.get_threshold(), gc.isenabled()
    gc.set_threshold(100)
    gc.enable()
    gc.callbacks.append(meddle)
    try:
        with pytest.raises(RuntimeError, match="List changed while it was filled"):
            result.to_list()
    finally:
        gc.callbacks.remove(meddle)
        gc.set_threshold(*threshold)
        if not enabled:
            gc.disable()
    assert [row["l.i"] for row in result.to_list()] == list(range(len(expected)))
