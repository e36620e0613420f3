import datetime as dt
import inspect

import pytest

import velmora


@pytest.fixture
def person(testing):
    return testing.node(
        5,
        ["Person", "Employee"],
        {"age": 30, "nothing": None, "when": dt.datetime(1970, 1, 1, 0, 0, 1, 500000), "tags": [1, 2]},
    )


@pytest.fixture
def knows(testing):
    return testing.edge(3, "KNOWS", 1, 2, {"since": 2020, "weight": 0.5})


def test_node_properties_and_text_forms(person, testing):
    assert type(person) is velmora.Node
    assert person.id == 5
    assert person.labels == ["Employee", "Person"]  # by name, whatever order they were given in
    assert str(person) == "(:Employee:Person {id: 5})"
    assert repr(person) == 'Node(id=5, labels=["Employee", "Person"], properties={...})'
    bare = testing.node(0, [])
    assert str(bare) == "(: {id: 0})"
    assert repr(bare) == "Node(id=0, labels=[], properties={...})"
    assert bare.properties() == {}
    quoted = testing.node(1, ['Say "hi"'])
    assert str(quoted) == '(:Say "hi" {id: 1})'
    assert repr(quoted) == 'Node(id=1, labels=["Say \\"hi\\""], properties={...})'


def test_edge_properties_and_text_forms(knows):
    assert type(knows) is velmora.Edge
    assert (knows.id, knows.edge_type, knows.source_id, knows.target_id) == (3, "KNOWS", 1, 2)
    assert str(knows) == "()-[:KNOWS]->() (id=3)"
    assert repr(knows) == "Edge(id=3, type='KNOWS', source=1, target=2)"
    assert knows.properties() == {"since": 2020, "weight": 0.5}
    assert knows.get("since").as_int() == 2020
    assert knows["weight"].as_float() == 0.5


def test_labels_list_is_a_copy(person):
    labels = person.labels
    labels.append("Other")
    assert person.labels == ["Employee", "Person"]
    assert person.labels is not person.labels


def test_property_lookups(person):
    got = person.get("age")
    assert type(got) is velmora.Value and got.as_int() == 30
    assert person["age"].as_int() == 30
    assert person.properties() == {
        "age": 30,
        "nothing": None,
        "when": dt.datetime(1970, 1, 1, 0, 0, 1, 500000),
        "tags": [1, 2],
    }
    assert str(person["when"]) == "Timestamp(Timestamp(1500000\u03bcs))"
    assert str(person.get("tags")) == "List([Int64(1), Int64(2)])"
    # A Null property exists.
    assert "nothing" in person
    assert person.get("nothing").is_null()
    # A missing one does not.
    assert "missing" not in person
    assert person.get("missing") is None
    with pytest.raises(KeyError) as info:
        person["missing"]
    assert info.value.args == ("Property 'missing' not found",)


def test_has_label_is_case_sensitive(person):
    assert person.has_label("Person") is True
    assert person.has_label("person") is False
    assert person.has_label(label="Employee") is True


KEY_ERRORS = [
    (lambda o: 1 in o, "argument 'key': 'int' object cannot be cast as 'str'"),
    (lambda o: None in o, "argument 'key': 'NoneType' object cannot be cast as 'str'"),
    (lambda o: o[1], "argument 'key': 'int' object cannot be cast as 'str'"),
    (lambda o: o.get(1.5), "argument 'key': 'float' object cannot be cast as 'str'"),
    (lambda o: o.get(), "{}.get() missing 1 required positional argument: 'key'"),
    (lambda o: o.get("a", "b", "c"), "{}.get() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda o: o.get("a", key="b"), "{}.get() got multiple values for argument 'key'"),
    (lambda o: o.properties(x=1), "{}.properties() got an unexpected keyword argument 'x'"),
    (lambda o: list(o), "'velmora.{}' object is not iterable"),
]


@pytest.mark.parametrize("call,message", KEY_ERRORS, ids=[m for _, m in KEY_ERRORS])
def test_argument_errors(person, knows, call, message):
    for obj in (person, knows):
        with pytest.raises(TypeError) as info:
            call(obj)
        assert str(info.value) == message.format(type(obj).__name__)
    with pytest.raises(TypeError, match="argument 'label': 'int' object cannot be cast as 'str'"):
        person.has_label(1)


def test_lone_surrogate_key_raises_encoding_error(person):
    with pytest.raises(UnicodeEncodeError):
        person.get("\ud800")


def test_snapshots_are_independent_objects(testing):
    a = testing.node(1, ["A"], {"x": 1})
    b = testing.node(1, ["A"], {"x": 1})
    assert a != b and a is not b
    # The store they came from is gone; they still read.
    assert a["x"].as_int() == 1 and b.labels == ["A"]


def test_conversion_refuses_snapshots(testing, person, knows):
    for obj, name in ((person, "Node"), (knows, "Edge")):
        with pytest.raises(ValueError) as info:
            testing.convert_debug(obj)
        assert info.value.args == (f"Unsupported Python type: {name}",)


def test_docs_and_signatures():
    Node, Edge = velmora.Node, velmora.Edge
    assert Node.__doc__ == "Python-wrapped Node."
    assert Edge.__doc__ == "Python-wrapped Edge."
    assert Node.id.__doc__ == "Get the node ID."
    assert Node.labels.__doc__ == "Get the node labels."
    assert Edge.id.__doc__ == "Get the edge ID."
    assert Edge.edge_type.__doc__ == "Get the edge type."
    assert Edge.source_id.__doc__ == "Get the source node ID."
    assert Edge.target_id.__doc__ == "Get the target node ID."
    assert str(inspect.signature(Node.get)) == "(self, /, key, default=None)"
    assert str(inspect.signature(Node.has_label)) == "(self, /, label)"
    assert str(inspect.signature(Edge.properties)) == "(self, /)"
    assert Node.get.__doc__ == "Get a property value."
    assert Node.has_label.__doc__ == "Check if node has a label."
    assert Edge.properties.__doc__.startswith("Get all properties as a dictionary.")
    assert "Panics" in Node.properties.__doc__
    assert not hasattr(Edge, "has_label")


def test_properties_are_read_only(person, knows):
    with pytest.raises(AttributeError):
        person.id = 3
    with pytest.raises(AttributeError):
        knows.edge_type = "X"


@pytest.mark.needs_queries
def test_nodes_and_edges_are_equal_when_they_are_the_same_entity_of_one_database():
    db = velmora.VelmoraDB()
    a = db.create_node(["P"], {"x": 1})
    b = db.create_node(["P"])
    e = db.create_edge(a.id, b.id, "R")
    db.set_node_property(a.id, "x", 2)
    again = db.get_node(a.id)
    # The same node, read before and after a change: equal, hashing alike.
    assert again == a and not again != a and hash(again) == hash(a)
    assert (a["x"].as_int(), again["x"].as_int()) == (1, 2)
    assert a != b and hash(a) != hash(b)
    assert db.get_edge(e.id) == e and hash(db.get_edge(e.id)) == hash(e)
    # From a query, a transaction, a result's nodes and edges.
    found = db.execute("MATCH (n:P)-[r:R]->(m) RETURN n, r, m")
    assert set(found.nodes()) == {a, b} and set(found.edges()) == {e}
    tx = db.begin_transaction()
    assert tx.execute("MATCH (n:P) WHERE n.x = 2 RETURN n").nodes() == [a]
    tx.rollback()
    # They key a dict and a set.
    assert {a: "a", e: "e"}[again] == "a" and len({a, again, b, e}) == 3
    # A node is no edge with the same id, nor a number; nodes have no order.
    assert a.id == e.id and a != e and e != a
    assert a != a.id and a != None  # noqa: E711
    with pytest.raises(TypeError):
        a < b
    # The same id in another database is another node.
    other = velmora.VelmoraDB()
    twin = other.create_node(["P"], {"x": 2})
    assert twin.id == a.id and twin != a


def test_get_takes_a_default(person, knows):
    for obj in (person, knows):
        assert obj.get("missing") is None
        assert obj.get("missing", 5) == 5 and obj.get("missing", default="d") == "d"
        sentinel = object()
        assert obj.get("missing", sentinel) is sentinel
    assert person.get("age", 5).as_int() == 30 and knows.get("since", None).as_int() == 2020
    with pytest.raises(TypeError, match=r"takes from 1 to 2 positional arguments but 3 were given"):
        person.get("age", 1, 2)
