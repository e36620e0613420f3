"""The VelmoraDB class: members, construction and paths, execute, stats,
close and the context manager."""

import os

import pytest

import velmora

# Member, text signature, docstring ("first": checked by its first line only).
MEMBERS = [
    ("open", "(path, *, threads=None, memory_limit=None)", "Open an existing database."),
    ("execute", "($self, query, params=None)", "Execute a GQL query."),
    ("query", "($self, query)", "Execute a query and return a query builder."),
    ("execute_async", "($self, query, params=None)", None),
    ("create_node", "($self, labels, properties=None)", "Create a node."),
    ("create_edge", "($self, source_id, target_id, edge_type, properties=None)", "Create an edge between two nodes."),
    ("get_node", "($self, id)", "Get a node by ID."),
    ("get_edge", "($self, id)", "Get an edge by ID."),
    ("delete_node", "($self, id)", "Delete a node by ID.\n\nEvery edge at the node is deleted with it."),
    ("delete_edge", "($self, id)", "Delete an edge by ID."),
    ("set_node_property", "($self, node_id, key, value)", None),
    ("set_edge_property", "($self, edge_id, key, value)", None),
    ("remove_node_property", "($self, node_id, key)", None),
    ("remove_edge_property", "($self, edge_id, key)", None),
    ("begin_transaction", "($self)", None),
    ("stats", "($self)", "Get database statistics."),
    ("close", "($self)", "Close the database."),
    ("as_networkx", "($self, directed=True)", None),
    ("as_quarix", "($self)", None),
    ("__enter__", "($self)", None),  # an empty docstring reads as None
    ("__exit__", "($self, _exc_type, _exc_val, _exc_tb)", None),
]

FIRST_LINES = {
    "execute_async": "Execute a GQL query asynchronously.",
    "set_node_property": "Set a property on a node.",
    "set_edge_property": "Set a property on an edge.",
    "remove_node_property": "Remove a property from a node.",
    "remove_edge_property": "Remove a property from an edge.",
    "begin_transaction": "Begin a transaction.",
    "as_networkx": "Get a NetworkX-compatible view of the graph.",
    "as_quarix": "Get a quarix-compatible adapter for OR-style algorithms.",
}

PROPERTIES = [
    ("algorithms", "Get the algorithms interface."),
    ("node_count", "Get number of nodes."),
    ("edge_count", "Get number of edges."),
]


def test_class_and_member_texts():
    cls = velmora.VelmoraDB
    assert cls.__text_signature__ == "(path=None, *, threads=None, memory_limit=None)"
    assert cls.__doc__ == "Python wrapper for VelmoraDB."
    public = {name for name in vars(cls) if not name.startswith("__")} | {"__enter__", "__exit__"}
    assert public == {m for m, _, _ in MEMBERS} | {p for p, _ in PROPERTIES}
    for name, signature, doc in MEMBERS:
        member = getattr(cls, name)
        assert member.__text_signature__ == signature, name
        if name in FIRST_LINES:
            assert member.__doc__.split("\n")[0] == FIRST_LINES[name], name
        else:
            assert member.__doc__ == doc, name
    for name, first in PROPERTIES:
        assert getattr(cls, name).__doc__.split("\n")[0] == first
    assert cls.remove_node_property.__doc__.split("\n\n")[1] == (
        "Returns True if the property existed and was removed, False otherwise."
    )


def test_display_form_never_changes(tmp_path):
    db = velmora.VelmoraDB(str(tmp_path / "d"))
    assert repr(db) == str(db) == "VelmoraDB()"
    db.close()
    assert repr(db) == "VelmoraDB()"


class FsPath:
    """An os.PathLike of its own: what __fspath__ gives is up to the test."""

    def __init__(self, given):
        self.given = given

    def __fspath__(self):
        return self.given


PATH_ERRORS = [
    (lambda: velmora.VelmoraDB(1), TypeError, "argument 'path': expected str, bytes or os.PathLike object, not int"),
    (lambda: velmora.VelmoraDB(bytearray(b"x")), TypeError,
     "argument 'path': expected str, bytes or os.PathLike object, not bytearray"),
    (lambda: velmora.VelmoraDB.open(None), TypeError,
     "argument 'path': expected str, bytes or os.PathLike object, not NoneType"),
    (lambda: velmora.VelmoraDB(FsPath(3)), TypeError,
     "argument 'path': expected FsPath.__fspath__() to return str or bytes, not int"),
    (lambda: velmora.VelmoraDB.open(), TypeError, "VelmoraDB.open() missing 1 required positional argument: 'path'"),
    (lambda: velmora.VelmoraDB(None, 2), TypeError, "VelmoraDB() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: velmora.VelmoraDB(pth="x"), TypeError, "VelmoraDB() got an unexpected keyword argument 'pth'"),
    (lambda: velmora.VelmoraDB("a\0b"), ValueError, "embedded null byte"),
    (lambda: velmora.VelmoraDB.open("a\0b"), ValueError, "embedded null byte"),
    (lambda: velmora.VelmoraDB(b"a\0b"), ValueError, "embedded null byte"),
    (lambda: velmora.VelmoraDB(FsPath("a\0b")), ValueError, "embedded null byte"),
]


@pytest.mark.parametrize("call,exc,message", PATH_ERRORS, ids=[m for _, _, m in PATH_ERRORS])
def test_path_argument_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc and info.value.args == (message,)


def test_construction_forms(tmp_path):
    for db in (velmora.VelmoraDB(), velmora.VelmoraDB(None), velmora.VelmoraDB(path=None)):
        db.create_node(["A"])
        assert db.node_count == 1
    opened = velmora.VelmoraDB.open(str(tmp_path / "new" / "nested"))
    assert (tmp_path / "new" / "nested" / "wal").is_dir()
    opened.close()
    by_keyword = velmora.VelmoraDB(path=str(tmp_path / "kw"))
    assert (tmp_path / "kw" / "wal").is_dir()
    by_keyword.close()


def test_a_path_is_given_as_the_os_module_takes_one(tmp_path):
    # str, bytes, pathlib.Path and any os.PathLike giving str or bytes name
    # the same directory, as they do for open() and sqlite3.connect().
    target = tmp_path / "d"
    forms = [str(target), os.fsencode(target), target, FsPath(str(target)), FsPath(os.fsencode(target))]
    with velmora.VelmoraDB(forms[0]) as db:
        node = db.create_node(["P"], {"k": 1}).id
    for form in forms:
        for opener in (velmora.VelmoraDB, velmora.VelmoraDB.open):
            with opener(form) as db:
                assert db.get_node(node).properties() == {"k": 1}
    with velmora.VelmoraDB(path=tmp_path / "kw") as db:
        pass
    assert (tmp_path / "kw" / "wal").is_dir()


def test_any_name_the_file_system_takes(tmp_path):
    # A name that is not valid UTF-8 reaches Python as a surrogate escape and
    # goes back to the same bytes.
    raw = os.fsencode(str(tmp_path)) + b"/db\xff\xfe"
    path = os.fsdecode(raw)
    db = velmora.VelmoraDB(path)
    node = db.create_node(["P"], {"k": 1})
    db.close()
    assert os.path.isdir(raw + b"/wal")
    again = velmora.VelmoraDB.open(path)
    assert again.get_node(node.id)["k"].as_int() == 1
    again.close()


def test_opening_failures_are_io_errors_naming_the_directory(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    (tmp_path / "logfile").mkdir()
    (tmp_path / "logfile" / "wal").write_text("x")  # a file where the log folder goes
    not_a_dir = "Not a directory (os error 20)"
    cases = [
        (blocker, blocker, not_a_dir),
        (blocker / "db", blocker / "db", not_a_dir),
        (tmp_path / "logfile", tmp_path / "logfile", not_a_dir),
        (tmp_path / "sub" / ".." / "logfile" / "", tmp_path / "logfile", not_a_dir),
    ]
    for given, named, reason in cases:
        for opener in (velmora.VelmoraDB, velmora.VelmoraDB.open):
            with pytest.raises(RuntimeError) as info:
                opener(str(given))
            assert info.value.args == (f'I/O error: cannot open database directory "{named}": {reason}',)
    assert blocker.read_text() == "x" and not (tmp_path / "sub").exists()
    first = velmora.VelmoraDB(str(tmp_path / "d"))
    for path in (str(tmp_path / "d"), str(tmp_path / "d") + "/", str(tmp_path / "d" / ".." / "d")):
        with pytest.raises(RuntimeError) as info:
            velmora.VelmoraDB(path)
        assert info.value.args == (
            f'I/O error: the database directory "{tmp_path / "d"}" is in use: its holder (an earlier VelmoraDB '
            "object in this process, or another process) must close it first",
        )
    first.close()
    velmora.VelmoraDB(str(tmp_path / "d")).close()  # free again after close


EXECUTE_ERRORS = [
    ({"params": [1]}, TypeError, "argument 'params': 'list' object cannot be cast as 'dict'"),
    ({"params": {1: 2}}, TypeError, "'int' object cannot be cast as 'str'"),
    ({"params": {"x": object()}}, ValueError, "Unsupported Python type: object"),
    ({"params": {"x": {1, 2}}}, ValueError, "Unsupported Python type: set"),
]


@pytest.mark.parametrize("kwargs,exc,message", EXECUTE_ERRORS, ids=[m for _, _, m in EXECUTE_ERRORS])
def test_execute_argument_errors_run_nothing(db, kwargs, exc, message):
    with pytest.raises(exc) as info:
        db.execute("INSERT (:P)", **kwargs)
    assert type(info.value) is exc and info.value.args == (message,)
    assert db.node_count == 0


def test_execute_query_type_and_matching_errors(db):
    with pytest.raises(TypeError, match=r"^argument 'query': 'int' object cannot be cast as 'str'$"):
        db.execute(5)
    with pytest.raises(TypeError, match=r"^VelmoraDB.execute\(\) missing 1 required positional argument: 'query'$"):
        db.execute()


@pytest.mark.needs_queries
def test_engine_errors_keep_their_own_texts(db):
    with pytest.raises(RuntimeError) as info:
        db.execute("MATCH (n RETURN n")
    assert type(info.value) is velmora.QueryError and len(info.value.args) == 1
    assert info.value.args[0].startswith("syntax error: ")
    assert "Query error" not in info.value.args[0]


MISSING_PARAMETER_PLACES = [
    "MATCH (n) WHERE n.a = $x RETURN n",
    "MATCH (n {a: $x}) RETURN n",
    "MATCH (n) RETURN n, $x",
    "MATCH (n) WITH n, $x AS k RETURN k",
    "INSERT (:P {name: $x})",
]


@pytest.mark.needs_queries
@pytest.mark.parametrize("query", MISSING_PARAMETER_PLACES)
def test_a_parameter_without_a_value_is_named_with_or_without_a_dict(db, query):
    db.create_node(["P"], {"a": 1})
    for params in (None, {}, {"y": 1}):
        with pytest.raises(RuntimeError) as info:
            db.execute(query, params)
        assert info.value.args == ("Internal error: Missing parameter: $x",), params
    assert db.node_count == 1 and db.get_node(0)["a"].as_int() == 1
    db.execute(query, {"x": 2})


@pytest.mark.needs_queries
def test_parameters_and_dict_subclasses(db):
    class Params(dict):
        pass

    db.create_node(["P"], {"name": "a", "age": 30})
    db.create_node(["P"], {"name": "b", "age": 40})
    result = db.execute("MATCH (n:P) WHERE n.age > $min RETURN n.name", Params(min=35))
    assert result.to_list() == [{"n.name": "b"}]


def test_context_manager_closes_and_lets_exceptions_through(tmp_path):
    path = str(tmp_path / "d")
    with velmora.VelmoraDB(path) as db:
        assert isinstance(db, velmora.VelmoraDB)
        node = db.create_node(["P"])
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        db.create_node(["P"])
    assert db.get_node(node.id).id == node.id  # reads keep working
    with pytest.raises(KeyError):
        with velmora.VelmoraDB(path) as again:
            raise KeyError("inner")
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        again.create_node(["P"])
    assert db.__exit__(None, None, None) is False


@pytest.mark.needs_queries
def test_close_twice_and_a_closed_in_memory_database_keeps_working(db):
    assert db.close() is None
    assert db.close() is None
    db.execute("INSERT (:P)")
    assert db.execute("MATCH (n:P) RETURN n").to_list() != []


@pytest.mark.needs_queries
def test_every_change_to_a_closed_persistent_database_fails(tmp_path):
    db = velmora.VelmoraDB(str(tmp_path / "d"))
    a = db.create_node(["P"], {"x": 1})
    b = db.create_node(["P"])
    e = db.create_edge(a.id, b.id, "T")
    db.close()
    changes = [
        lambda: db.create_node(["P"]),
        lambda: db.create_node(["P"], {}),
        lambda: db.create_edge(a.id, b.id, "T"),
        lambda: db.delete_node(a.id),
        lambda: db.delete_edge(e.id),
        lambda: db.set_node_property(a.id, "x", 2),
        lambda: db.set_edge_property(e.id, "x", 2),
        lambda: db.remove_node_property(a.id, "x"),
        lambda: db.execute("INSERT (:P)"),
    ]
    for change in changes:
        with pytest.raises(RuntimeError) as info:
            change()
        assert info.value.args == ("Database is closed",)
    assert db.node_count == 2 and db.edge_count == 1
    assert db.get_node(a.id)["x"].as_int() == 1
    assert db.execute("MATCH (n:P) RETURN n").to_list() != []


def test_stats_and_counts(db):
    stats = db.stats()
    assert type(stats).__name__ == "DbStats"
    assert type(stats).__doc__ == "Database statistics."
    assert repr(stats) == str(stats) == "DbStats(nodes=0, edges=0, labels=0, properties=0)"
    assert (db.node_count, db.edge_count) == (0, 0)
    node = db.create_node(["A"])
    db.delete_node(node.id)
    stats = db.stats()
    assert (stats.node_count, stats.label_count) == (0, 1)
    a, b = db.create_node([]), db.create_node([])
    edge = db.create_edge(a.id, b.id, "T")
    db.set_node_property(a.id, "w", 1)
    db.set_edge_property(edge.id, "w", 1)
    stats = db.stats()
    assert (stats.node_count, stats.edge_count, stats.property_count) == (2, 1, 2)
    assert repr(stats) == "DbStats(nodes=2, edges=1, labels=1, properties=2)"
    assert (db.node_count, db.edge_count) == (2, 1)
    with pytest.raises(AttributeError):
        stats.node_count = 5
    with pytest.raises(TypeError):
        type(stats)()


def test_query_builder_factory_touches_nothing(db):
    builder = db.query("MATCH (n) RETURN n")
    assert type(builder).__name__ == "QueryBuilder"
    assert builder.query == "MATCH (n) RETURN n"
    assert db.node_count == 0


def test_adapter_argument_checks(db):
    with pytest.raises(TypeError) as info:
        db.as_networkx(1)
    assert info.value.args == ("argument 'directed': 'int' object cannot be cast as 'bool'",)


def test_unregistered_classes_are_no_module_attributes(db):
    for name in ("Transaction", "DbStats", "QueryBuilder"):
        assert not hasattr(velmora, name)
    assert type(db.begin_transaction()).__name__ == "Transaction"
