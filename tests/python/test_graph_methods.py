"""The graph methods of VelmoraDB: creation, lookup, deletion and property
changes by identifier, with their argument rules."""

import pytest

import velmora


def test_create_node_forms(db):
    plain = db.create_node(["Person", "Employee"])
    assert isinstance(plain, velmora.Node)
    assert sorted(plain.labels) == ["Employee", "Person"]
    assert plain.properties() == {}
    assert db.create_node([]).labels == []
    assert db.create_node(("A",)).labels == ["A"]
    with_props = db.create_node(labels=["P"], properties={"name": "Ann", "age": 30, "tags": ["x"], "n": None})
    assert with_props.properties() == {"name": "Ann", "age": 30, "tags": ["x"], "n": None}
    assert db.create_node(["P"], {}).properties() == {}
    assert [plain.id, with_props.id] == [0, 3]


def test_create_edge_forms(db):
    a, b = db.create_node(["P"]), db.create_node(["P"])
    edge = db.create_edge(a.id, b.id, "KNOWS", {"since": 2020})
    assert isinstance(edge, velmora.Edge)
    assert (edge.source_id, edge.target_id, edge.edge_type) == (a.id, b.id, "KNOWS")
    assert edge.properties() == {"since": 2020}
    by_keyword = db.create_edge(source_id=b.id, target_id=a.id, edge_type="T")
    assert (by_keyword.source_id, by_keyword.target_id) == (b.id, a.id)
    # An end that names no node, or a deleted one, is refused; nothing is made.
    db.delete_node(b.id)
    for src, dst, missing in [(a.id, 200, 200), (100, a.id, 100), (a.id, b.id, b.id)]:
        with pytest.raises(RuntimeError, match="^Node not found: %d$" % missing):
            db.create_edge(src, dst, "T", {"w": 1})
    assert db.edge_count == 0  # both went with b
    assert db.create_edge(a.id, a.id, "T").id == by_keyword.id + 1


ARGUMENT_ERRORS = [
    (lambda db: db.create_node(), TypeError, "VelmoraDB.create_node() missing 1 required positional argument: 'labels'"),
    (lambda db: db.create_node([], None, 1), TypeError,
     "VelmoraDB.create_node() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda db: db.create_node([], labels=[]), TypeError, "VelmoraDB.create_node() got multiple values for argument 'labels'"),
    (lambda db: db.get_node(ident=1), TypeError, "VelmoraDB.get_node() got an unexpected keyword argument 'ident'"),
    (lambda db: db.create_node("Person"), TypeError, "argument 'labels': a str cannot be taken as a list of labels"),
    (lambda db: db.create_node(5), TypeError, "argument 'labels': 'int' object cannot be cast as 'Sequence'"),
    (lambda db: db.create_node({"A"}), TypeError, "argument 'labels': 'set' object cannot be cast as 'Sequence'"),
    (lambda db: db.create_node(["A", 1]), TypeError, "argument 'labels': 'int' object cannot be cast as 'str'"),
    (lambda db: db.create_node([], [("a", 1)]), TypeError, "argument 'properties': 'list' object cannot be cast as 'dict'"),
    (lambda db: db.create_node([], {1: 2}), TypeError, "'int' object cannot be cast as 'str'"),
    (lambda db: db.create_node([], {"s": {1}}), ValueError, "Unsupported Python type: set"),
    (lambda db: db.create_edge(-1, 0, "T"), OverflowError, "can't convert negative int to unsigned"),
    (lambda db: db.create_edge(0, 2**64, "T"), OverflowError, "int too big to convert"),
    (lambda db: db.create_edge(0, 0, 5), TypeError, "argument 'edge_type': 'int' object cannot be cast as 'str'"),
    (lambda db: db.create_edge(0, 0, "T", {"k": object()}), ValueError, "Unsupported Python type: object"),
    (lambda db: db.get_node(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda db: db.get_node(1.5), TypeError, "argument 'id': 'float' object cannot be interpreted as an integer"),
    (lambda db: db.get_edge("1"), TypeError, "argument 'id': 'str' object cannot be interpreted as an integer"),
    (lambda db: db.delete_node(None), TypeError, "argument 'id': 'NoneType' object cannot be interpreted as an integer"),
    (lambda db: db.set_node_property(1.0, "k", 1), TypeError,
     "argument 'node_id': 'float' object cannot be interpreted as an integer"),
    (lambda db: db.set_edge_property(0, 1, 1), TypeError, "argument 'key': 'int' object cannot be cast as 'str'"),
    (lambda db: db.set_node_property(0, "k", {1}), ValueError, "Unsupported Python type: set"),
    (lambda db: db.remove_edge_property(0, None), TypeError, "argument 'key': 'NoneType' object cannot be cast as 'str'"),
    # An empty name could never be reached by a statement.
    (lambda db: db.create_node([""]), ValueError, "argument 'labels': a label cannot be empty"),
    (lambda db: db.create_node(("A", "")), ValueError, "argument 'labels': a label cannot be empty"),
    (lambda db: db.create_node(["A"], {"k": 1, "": 2}), ValueError, "argument 'properties': a property key cannot be empty"),
    (lambda db: db.create_edge(0, 0, ""), ValueError, "argument 'edge_type': an edge type cannot be empty"),
    (lambda db: db.create_edge(0, 0, "T", {"": 1}), ValueError, "argument 'properties': a property key cannot be empty"),
    (lambda db: db.set_node_property(0, "", 1), ValueError, "argument 'key': a property key cannot be empty"),
    (lambda db: db.set_edge_property(0, "", 1), ValueError, "argument 'key': a property key cannot be empty"),
    (lambda db: db.remove_node_property(0, ""), ValueError, "argument 'key': a property key cannot be empty"),
    (lambda db: db.remove_edge_property(0, ""), ValueError, "argument 'key': a property key cannot be empty"),
]


@pytest.mark.parametrize("call,exc,message", ARGUMENT_ERRORS, ids=[m for _, _, m in ARGUMENT_ERRORS])
def test_argument_errors_change_nothing(db, call, exc, message):
    with pytest.raises(exc) as info:
        call(db)
    assert type(info.value) is exc and str(info.value) == message
    assert (db.node_count, db.edge_count) == (0, 0)
    # No identifier was used up.
    assert db.create_node([]).id == 0


def test_identifiers_take_the_index_protocol(db):
    class Index:
        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    node = db.create_node(["P"])
    assert db.get_node(Index(node.id)).id == node.id
    assert db.get_node(False).id == 0


def test_lookup_deletion_and_identity(db):
    a, b = db.create_node(["P"]), db.create_node(["P"])
    edge = db.create_edge(a.id, b.id, "T")
    first, second = db.get_node(a.id), db.get_node(a.id)
    assert first is not second and first == second and first.id == second.id
    assert db.get_node(999) is None and db.get_edge(999) is None
    assert db.delete_node(a.id) is True
    assert db.get_node(a.id) is None
    assert db.delete_node(a.id) is False
    # The node's edge went with it; the snapshot taken before stays readable.
    assert db.get_edge(edge.id) is None
    assert first.labels == ["P"]
    assert db.delete_edge(edge.id) is False
    other = db.create_edge(b.id, b.id, "T")
    assert db.delete_edge(other.id) is True and db.delete_edge(other.id) is False
    assert db.get_edge(other.id) is None


def test_property_changes(db):
    node = db.create_node(["P"], {"name": "Ann"})
    edge = db.create_edge(node.id, node.id, "SELF")
    assert db.set_node_property(node.id, "age", 30) is None
    assert db.set_node_property(node.id, "gone", None) is None
    assert db.set_edge_property(edge.id, "weight", 1.5) is None
    fresh = db.get_node(node.id)
    assert fresh.properties() == {"name": "Ann", "age": 30, "gone": None}
    assert fresh.get("gone").is_null() and "gone" in fresh
    assert node.properties() == {"name": "Ann"}  # the earlier snapshot is unchanged
    assert db.get_edge(edge.id)["weight"].as_float() == 1.5
    assert db.remove_node_property(node.id, "age") is True
    assert db.remove_node_property(node.id, "age") is False
    assert db.remove_edge_property(edge.id, "weight") is True
    assert db.remove_edge_property(edge.id, "weight") is False
    assert "age" not in db.get_node(node.id)


def test_failed_value_conversion_leaves_the_node_unchanged(db):
    node = db.create_node(["P"], {"k": 1})
    with pytest.raises(ValueError):
        db.set_node_property(node.id, "k", [1, {2}])
    assert db.get_node(node.id)["k"].as_int() == 1


def test_properties_dict_changed_during_conversion(db):
    props = {}

    class Sneaky:
        def __float__(self):
            props["added"] = 1
            return 1.0

    props["a"] = Sneaky()
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        db.create_node(["P"], props)
    assert db.node_count == 0


def test_conversion_code_may_call_back_into_the_database(db):
    class Reentrant:
        def __float__(self):
            db.create_node(["Inner"])
            return db.get_node(0).id + db.node_count + 0.5

    db.create_node(["First"])
    node = db.create_node(["Outer"], {"v": Reentrant()})
    assert node["v"].as_float() == 2.5
    assert db.node_count == 3



def gone_node(db):
    a, b = db.create_node(["P"]).id, db.create_node(["P"]).id
    db.create_edge(a, b, "R")
    db.delete_node(b)
    return b


def gone_edge(db):
    a = db.create_node(["P"]).id
    e = db.create_edge(a, a, "R").id
    db.delete_edge(e)
    return e


# (the id, the setter, the error): an id that names nothing visible, never
# made or deleted, takes no value.
MISSING = [
    (lambda db: 999, "set_node_property", "Node not found: 999"),
    (lambda db: 999, "set_edge_property", "Edge not found: 999"),
    (gone_node, "set_node_property", "Node not found: 1"),
    (gone_edge, "set_edge_property", "Edge not found: 0"),
]


@pytest.mark.parametrize("target, setter, message", MISSING, ids=[m for _, _, m in MISSING])
def test_setting_a_property_of_nothing_raises_and_writes_nothing(tmp_path, target, setter, message):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    ident = target(db)
    log = max((path / "wal").glob("wal_*.log"))
    size = log.stat().st_size
    for value in (1, [1, 2], None):
        with pytest.raises(RuntimeError) as info:
            getattr(db, setter)(ident, "k", value)
        assert str(info.value) == message
    assert log.stat().st_size == size  # nothing logged
    assert db.stats().property_count == 0  # nothing stored
    db.close()
    assert velmora.VelmoraDB(str(path)).stats().property_count == 0


def edges_seen(db, ids):
    """What the counts, lookups, a query and the NetworkX view say of the edges."""
    return {
        "edge_count": db.edge_count,
        "stats": db.stats().edge_count,
        "query": db.execute("MATCH ()-[r]->() RETURN count(r) AS c").scalar(),
        "networkx": sorted(db.as_networkx().to_networkx().edges()),
        "get_edge": [e for e in ids if db.get_edge(e) is not None],
    }


@pytest.mark.parametrize("on_disk", [False, True], ids=["in memory", "in a directory"])
def test_delete_node_takes_every_edge_at_it(tmp_path, on_disk):
    path = str(tmp_path / "db")
    db = velmora.VelmoraDB(path) if on_disk else velmora.VelmoraDB()
    a, b, c = (db.create_node(["P"]).id for _ in range(3))
    ids = [
        db.create_edge(a, b, "R").id,
        db.create_edge(b, a, "R", {"w": 1}).id,
        db.create_edge(b, b, "R").id,
        db.create_edge(a, c, "R").id,
    ]
    assert db.delete_node(b) is True
    expected = {"edge_count": 1, "stats": 1, "query": 1, "networkx": [(a, c)], "get_edge": [ids[3]]}
    assert edges_seen(db, ids) == expected
    for gone in ids[:3]:
        with pytest.raises(RuntimeError, match=f"^Edge not found: {gone}$"):
            db.set_edge_property(gone, "w", 2)
        assert db.delete_edge(gone) is False
    if on_disk:
        db.close()
        db = velmora.VelmoraDB(path)
        assert edges_seen(db, ids) == expected
    assert db.create_edge(a, c, "R").id == ids[3] + 1  # no id is handed out again


@pytest.mark.needs_queries
def test_byte_buffers_are_stored_as_bytes(db):
    import array

    node = db.create_node(["P"], {"a": bytearray(b"ab"), "m": memoryview(b"cd"), "l": [bytearray(b"x")]})
    db.set_node_property(node.id, "s", memoryview(array.array("h", [1])))
    edge = db.create_edge(node.id, node.id, "R", {"b": bytearray(b"\x00\xff")})
    assert db.get_node(node.id).properties() == {"a": b"ab", "m": b"cd", "l": [b"x"], "s": b"\x01\x00"}
    assert db.get_edge(edge.id).properties() == {"b": b"\x00\xff"}
    assert db.execute("MATCH (n:P) WHERE n.a = $b RETURN n.m", {"b": bytearray(b"ab")}).scalar() == b"cd"
    released = memoryview(b"zz")
    released.release()
    with pytest.raises(ValueError, match="^Unsupported Python type: memoryview$"):
        db.set_node_property(node.id, "z", released)
