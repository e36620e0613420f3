"""Errors by kind: every engine failure is raised as one of the module's
exception classes, all subclasses of velmora.Error and so of RuntimeError,
with the message text it always had."""

import asyncio
import os
import pickle

import pytest

import velmora

CLASSES = {
    "Error": RuntimeError,
    "QueryError": "Error",
    "WriteConflictError": "Error",
    "DatabaseClosedError": "Error",
    "NotFoundError": "Error",
    "TransactionError": "Error",
    "StorageError": "Error",
    "CorruptionError": "StorageError",
}


def test_the_classes_their_bases_and_their_names():
    for name, base in CLASSES.items():
        cls = getattr(velmora, name)
        assert name in velmora.__all__
        assert cls.__module__ == "velmora" and cls.__name__ == name and cls.__doc__
        assert cls.__bases__ == ((base,) if base is RuntimeError else (getattr(velmora, base),))
        assert issubclass(cls, velmora.Error) and issubclass(cls, RuntimeError)
        # A user's code can raise, catch and pickle them as any exception.
        again = pickle.loads(pickle.dumps(cls("text")))
        assert type(again) is cls and again.args == ("text",)


def raised(call):
    with pytest.raises(RuntimeError) as info:
        call()
    assert len(info.value.args) == 1 and str(info.value) == info.value.args[0]
    return type(info.value), info.value.args[0]


@pytest.mark.needs_queries
@pytest.mark.parametrize(
    "query,start",
    [
        ("MATCH (n RETURN n", "syntax error: "),
        ("MATCH (n) RETURN lower(n.x)", "semantic error: Unknown function 'lower'"),
        ("MATCH (n) RETURN n.x * 9223372036854775807 AS v", None),
        ("MATCH (n) WITH n.i * 9223372036854775807 AS v RETURN v", "execution error: Integer overflow in *"),
        ("CREATE NODE TYPE T", "Internal error: Schema statements not yet supported"),
        ("MATCH (n) WHERE n.i = $x RETURN n", "Internal error: Missing parameter: $x"),
    ],
)
def test_a_failing_statement_raises_query_error(db, query, start):
    db.create_node(["P"], {"i": 2})
    tx = db.begin_transaction()
    runs = [lambda: db.execute(query), lambda: db.execute(query, {}), lambda: tx.execute(query)]
    outcomes = set()
    for run in runs:
        try:
            run()
            outcomes.add("ran")
        except RuntimeError as e:
            assert type(e) is velmora.QueryError, e
            assert start is None or str(e).startswith(start), e
            outcomes.add(str(e))
    assert len(outcomes) == 1, outcomes  # the same in a transaction and outside one
    tx.rollback()


@pytest.mark.needs_queries
def test_a_statement_awaited_raises_query_error(db):
    async def main():
        await db.execute_async("MATCH (n RETURN n")

    with pytest.raises(velmora.QueryError, match="^syntax error: "):
        asyncio.run(main())


@pytest.mark.needs_queries
def test_write_conflicts_raise_write_conflict_error(db):
    a = db.create_node(["P"])
    tx = db.begin_transaction()
    held = list(tx.execute("INSERT (:T {k: 'x'})").to_list()[0].values())[0]
    conflicts = [
        lambda: db.set_node_property(held, "k", "y"),
        lambda: db.delete_node(held),
        lambda: db.create_edge(a.id, held, "R"),
    ]
    for call in conflicts:
        cls, text = raised(call)
        assert cls is velmora.WriteConflictError and text.startswith("Write conflict: "), text
    tx.commit()
    db.set_node_property(held, "k", "z")  # released: the retry works
    assert db.get_node(held)["k"].as_str() == "z"


def test_missing_nodes_and_edges_raise_not_found_error(db):
    a = db.create_node(["P"])
    cases = [
        (lambda: db.set_node_property(7, "x", 1), "Node not found: 7"),
        (lambda: db.set_edge_property(7, "x", 1), "Edge not found: 7"),
        (lambda: db.create_edge(a.id, 7, "R"), "Node not found: 7"),
        (lambda: db.create_edge(7, a.id, "R", {"w": 1}), "Node not found: 7"),
    ]
    for call, text in cases:
        assert raised(call) == (velmora.NotFoundError, text)


@pytest.mark.needs_queries
def test_completed_transactions_raise_transaction_error(db):
    tx = db.begin_transaction()
    tx.commit()
    cases = [
        (tx.commit, "Transaction already completed"),
        (tx.rollback, "Transaction already completed"),
        (lambda: tx.execute("MATCH (n) RETURN n"), "Cannot execute on completed transaction"),
    ]
    for call, text in cases:
        assert raised(call) == (velmora.TransactionError, text)


def test_changes_to_a_closed_directory_raise_database_closed_error(tmp_path):
    db = velmora.VelmoraDB(str(tmp_path / "d"))
    a = db.create_node(["P"])
    db.close()
    for call in (lambda: db.create_node(["P"]), lambda: db.set_node_property(a.id, "x", 1), db.begin_transaction):
        assert raised(call) == (velmora.DatabaseClosedError, "Database is closed")


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded, use of fork:DeprecationWarning")
def test_a_change_in_a_forked_child_raises_transaction_error(tmp_path):
    db = velmora.VelmoraDB(str(tmp_path / "d"))
    db.create_node(["P"])
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            found = [raised(call) for call in (lambda: db.create_node(["C"]), db.begin_transaction)]
            result = [(cls.__name__, text) for cls, text in found]
        except BaseException as e:
            result = repr(e)
        with os.fdopen(write, "wb") as out:
            pickle.dump(result, out)
        os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as f:
        result = pickle.load(f)
    os.waitpid(pid, 0)
    text = "Database was opened by process %d; after a fork, open it again in this process" % os.getpid()
    assert result == [("TransactionError", text)] * 2
    db.close()


def test_opening_failures_raise_storage_error(tmp_path):
    (tmp_path / "file").write_text("x")
    cls, text = raised(lambda: velmora.VelmoraDB(str(tmp_path / "file")))
    assert cls is velmora.StorageError and text.startswith("I/O error: cannot open database directory ")
    first = velmora.VelmoraDB(str(tmp_path / "d"))
    cls, text = raised(lambda: velmora.VelmoraDB.open(str(tmp_path / "d")))
    assert cls is velmora.StorageError and " is in use: " in text
    first.close()


def test_a_damaged_image_raises_corruption_error(tmp_path):
    with velmora.VelmoraDB(str(tmp_path / "d")) as db:
        for i in range(50):
            db.create_node(["P"], {"i": i, "s": "x" * 40})
    (image,) = (tmp_path / "d" / "wal").glob("graph_*.img")
    data = bytearray(image.read_bytes())
    data[len(data) // 2] ^= 0xFF
    image.write_bytes(bytes(data))
    cls, text = raised(lambda: velmora.VelmoraDB(str(tmp_path / "d")))
    assert cls is velmora.CorruptionError and text.startswith("Storage error: Storage corruption: "), text
    assert isinstance(velmora.CorruptionError(), velmora.StorageError)
