"""Transaction: members, commit and rollback, the context manager, a dropped
transaction, and two threads sharing one."""

import gc
import threading

import pytest

import velmora

pytestmark = pytest.mark.needs_queries


def count(db, label):
    return db.execute(f"MATCH (n:{label}) RETURN count(n)").scalar()


def test_class_texts(db):
    tx = db.begin_transaction()
    cls = type(tx)
    assert cls.__name__ == "Transaction"
    assert cls.__doc__.split("\n")[0] == "Transaction wrapper."
    members = {
        "commit": ("($self)", "Commit the transaction.\n\nMakes all changes permanent. Raises an error if the "
                   "transaction is\nalready completed or if there's a write-write conflict."),
        "rollback": ("($self)", "Rollback the transaction.\n\nDiscards all changes made within this transaction."),
        "execute": ("($self, query, params=None)", "Execute a query within this transaction.\n\nAll queries "
                    "executed through this method see the same snapshot\nand their changes are isolated until "
                    "commit."),
        "__enter__": ("($self)", None),  # an empty docstring reads as None
        "__exit__": ("($self, exc_type, _exc_val, _exc_tb)", None),
    }
    for name, (signature, doc) in members.items():
        assert getattr(cls, name).__text_signature__ == signature
        assert getattr(cls, name).__doc__ == doc
    assert cls.is_active.__doc__ == "Check if transaction is active."
    assert db.begin_transaction.__doc__.split("\n")[0] == "Begin a transaction."
    with pytest.raises(TypeError):
        cls()
    assert repr(tx) == str(tx) == "Transaction(status=active)" and tx.is_active is True
    tx.rollback()
    assert repr(tx) == "Transaction(status=rolled_back)" and tx.is_active is False


def test_commit_and_rollback(db):
    tx = db.begin_transaction()
    result = tx.execute("INSERT (:T {v: 1})")
    assert isinstance(result, velmora.QueryResult)
    assert tx.execute("MATCH (n:T) RETURN n.v").to_list() == [{"n.v": 1}]
    assert tx.commit() is None
    assert repr(tx) == "Transaction(status=committed)"
    assert count(db, "T") == 1
    tx = db.begin_transaction()
    tx.execute("INSERT (:T {v: 2})", {})
    tx.rollback()
    assert count(db, "T") == 1


COMPLETED_ERRORS = [
    ("commit", "commit", "Transaction already completed"),
    ("commit", "rollback", "Transaction already completed"),
    ("rollback", "commit", "Transaction already completed"),
    ("rollback", "rollback", "Transaction already completed"),
]


@pytest.mark.parametrize("first,second,message", COMPLETED_ERRORS)
def test_a_completed_transaction_refuses(db, first, second, message):
    tx = db.begin_transaction()
    getattr(tx, first)()
    with pytest.raises(RuntimeError) as info:
        getattr(tx, second)()
    assert info.value.args == (message,)
    with pytest.raises(RuntimeError) as info:
        tx.execute("MATCH (n) RETURN n")
    assert info.value.args == ("Cannot execute on completed transaction",)
    # Argument checks come first.
    with pytest.raises(TypeError) as info:
        tx.execute("MATCH (n) RETURN n", 5)
    assert str(info.value) == "argument 'params': 'int' object cannot be cast as 'dict'"


def test_argument_errors_keep_the_transaction_usable(db):
    tx = db.begin_transaction()
    with pytest.raises(TypeError, match=r"^'int' object cannot be cast as 'str'$"):
        tx.execute("INSERT (:T)", {1: 2})
    with pytest.raises(ValueError, match=r"^Unsupported Python type: object$"):
        tx.execute("INSERT (:T)", {"x": object()})
    with pytest.raises(TypeError, match=r"^argument 'query': 'bytes' object cannot be cast as 'str'$"):
        tx.execute(b"INSERT (:T)")
    with pytest.raises(RuntimeError) as info:
        tx.execute("INSERT (:T")
    assert info.value.args[0].startswith("syntax error: ")
    assert tx.is_active
    tx.execute("INSERT (:T)")
    tx.commit()
    assert count(db, "T") == 1


def test_context_manager(db):
    with db.begin_transaction() as tx:
        tx.execute("INSERT (:Kept)")
    assert repr(tx) == "Transaction(status=committed)"
    with pytest.raises(ValueError, match="^inside$"):
        with db.begin_transaction() as tx:
            tx.execute("INSERT (:Dropped)")
            raise ValueError("inside")
    assert repr(tx) == "Transaction(status=rolled_back)"
    with db.begin_transaction() as tx:
        tx.execute("INSERT (:Explicit)")
        tx.commit()
    assert tx.__exit__(None, None, None) is False
    with pytest.raises(RuntimeError, match="^Cannot execute on completed transaction$"):
        with tx:
            tx.execute("INSERT (:Late)")
    assert (count(db, "Kept"), count(db, "Dropped"), count(db, "Explicit"), count(db, "Late")) == (1, 0, 1, 0)


def test_rollback_undoes_each_kind_of_change(db):
    keep = db.create_node(["Keep"], {"k": 1})
    other = db.create_node(["Other"])
    db.create_edge(keep.id, other.id, "T", {"w": 2})
    before = db.stats()
    tx = db.begin_transaction()
    tx.execute("INSERT (:New {v: 1})")
    tx.execute("DELETE n")  # every node
    assert tx.execute("MATCH (n) RETURN count(n)").scalar() == 0
    tx.rollback()
    after = db.stats()
    # Label names stay known once used (as after a delete); everything else is as before.
    counts = lambda s: (s.node_count, s.edge_count, s.property_count)  # noqa: E731
    assert counts(after) == counts(before)
    assert db.get_node(keep.id).properties() == {"k": 1}
    assert db.get_node(other.id).labels == ["Other"]
    assert count(db, "New") == 0
    assert db.execute("MATCH (a:Keep)-[r:T]->(b:Other) RETURN r").edges()[0].properties() == {"w": 2}


def test_changes_are_its_own_until_commit(db):
    # What the docstrings say: what a transaction creates or deletes is seen
    # by no one else (statements, other transactions, lookups, counts) until
    # it commits, and then all at once.
    keep = db.create_node(["Keep"], {"k": 1})
    tx = db.begin_transaction()
    tx.execute("INSERT (:Early), (:Early)")
    other = db.begin_transaction()
    assert count(tx, "Early") == 2
    assert (count(db, "Early"), count(other, "Early"), db.node_count) == (0, 0, 1)
    tx.commit()
    # `other` reads its snapshot, from before the commit.
    assert (count(db, "Early"), count(other, "Early"), db.node_count) == (2, 0, 3)
    other.rollback()

    tx = db.begin_transaction()
    assert tx.execute("DELETE n").scalar() == 3
    assert count(tx, "Keep") == 0
    assert (count(db, "Keep"), db.node_count, db.stats().node_count) == (1, 3, 3)
    assert db.get_node(keep.id).properties() == {"k": 1}
    tx.commit()
    assert (count(db, "Keep"), db.get_node(keep.id), db.node_count) == (0, None, 0)


def test_a_rollback_was_never_seen(db):
    keep = db.create_node(["Keep"])
    tx = db.begin_transaction()
    tx.execute("INSERT (:Gone)")
    tx.execute("DELETE n")
    assert (count(db, "Gone"), count(db, "Keep"), db.node_count) == (0, 1, 1)
    assert db.get_node(keep.id) is not None
    tx.rollback()
    assert (count(db, "Gone"), count(db, "Keep"), db.node_count) == (0, 1, 1)


@pytest.mark.parametrize("in_between", ["nothing", "a commit"])
def test_a_transaction_reads_the_graph_as_it_stood_when_it_began(tmp_path, in_between):
    # Every statement of a transaction reads its snapshot, whatever others
    # commit meanwhile; what another writer changed after it began it cannot
    # change (first writer wins), and the rest it can.
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    a, b = db.create_node(["A"], {"v": 1}).id, db.create_node(["B"]).id
    t1 = db.begin_transaction()
    if in_between == "a commit":
        db.begin_transaction().commit()
    snapshot = t1.execute("MATCH (n) RETURN n.v AS v ORDER BY v").to_list()

    c = db.create_node(["C"]).id
    db.execute("INSERT (:Auto)")
    db.set_node_property(a, "v", 2)
    other = db.begin_transaction()
    other.execute("INSERT (:Other)")
    other.commit()
    assert db.node_count == 5
    assert t1.execute("MATCH (n) RETURN n.v AS v ORDER BY v").to_list() == snapshot == [{"v": 1}, {"v": None}]
    assert count(t1, "C") == 0 and t1.execute("MATCH (n) RETURN count(n)").scalar() == 2

    with pytest.raises(velmora.WriteConflictError,
                       match=rf"^Write conflict: Write-write conflict on entity Node\(NodeId\({a}\)\) changed at"):
        t1.execute("DELETE n")  # reaches a, which another writer changed after t1 began
    assert t1.is_active
    t1.execute("INSERT (:T1)")
    t1.commit()
    assert (db.node_count, db.get_node(a).properties(), count(db, "T1")) == (6, {"v": 2}, 1)
    db.close()
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    assert db.node_count == 6 and db.get_node(c) is not None and db.get_node(b) is not None


def test_two_transactions_are_independent(db):
    first, second = db.begin_transaction(), db.begin_transaction()
    first.execute("INSERT (:A)")
    first.commit()
    assert second.is_active
    second.execute("INSERT (:B)")
    second.commit()
    assert (count(db, "A"), count(db, "B")) == (1, 1)


def test_a_dropped_active_transaction_is_rolled_back(db):
    tx = db.begin_transaction()
    tx.execute("INSERT (:Gone)")
    del tx
    gc.collect()
    assert count(db, "Gone") == 0
    assert db.node_count == 0


def test_reentrant_commit_during_parameter_conversion(db):
    tx = db.begin_transaction()
    seen = []

    class Sneaky:
        def __float__(self):
            try:
                tx.commit()
            except RuntimeError as e:
                seen.append(str(e))
            return 1.0

    tx.execute("INSERT (:T)", {"x": Sneaky()})
    assert seen == ["Already borrowed"]
    assert tx.is_active


def test_two_threads_on_one_transaction(db):
    tx = db.begin_transaction()
    errors = []
    barrier = threading.Barrier(2)

    def work(label):
        barrier.wait()
        for _ in range(50):
            try:
                tx.execute(f"INSERT (:{label})")
                tx.execute("MATCH (n) RETURN count(n)").scalar()
            except RuntimeError as e:
                errors.append(str(e))

    threads = [threading.Thread(target=work, args=(label,)) for label in ("A", "B")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
        assert not t.is_alive(), "a thread hangs on the shared transaction"
    assert errors == []
    tx.commit()
    assert (count(db, "A"), count(db, "B")) == (50, 50)


def test_commit_racing_queries_on_another_thread(db):
    tx = db.begin_transaction()
    outcomes = []
    done = []

    def query():
        for _ in range(200):
            try:
                tx.execute("INSERT (:R)")
                done.append(1)
            except RuntimeError as e:
                outcomes.append(str(e))
                return

    thread = threading.Thread(target=query)
    thread.start()
    tx.commit()
    thread.join(timeout=60)
    assert not thread.is_alive()
    assert set(outcomes) <= {"Cannot execute on completed transaction"}
    # What ran before the commit is committed; later calls are refused.
    assert count(db, "R") == len(done)


@pytest.mark.parametrize("end", ["commit", "exit"])
def test_a_failed_commit_reports_the_rollback(tmp_path, end):
    path = str(tmp_path / "d")
    db = velmora.VelmoraDB(path)
    tx = db.begin_transaction()
    tx.execute("INSERT (:T)")
    db.close()
    with pytest.raises(RuntimeError) as info:
        if end == "commit":
            tx.commit()
        else:
            with tx:
                pass
    assert info.value.args == ("Database is closed",)
    assert not tx.is_active and repr(tx) == "Transaction(status=rolled_back)"
    for call, message in [(tx.commit, "Transaction already completed"),
                          (tx.rollback, "Transaction already completed"),
                          (lambda: tx.execute("INSERT (:After)"), "Cannot execute on completed transaction")]:
        with pytest.raises(RuntimeError) as info:
            call()
        assert info.value.args == (message,)
    assert tx.__exit__(None, None, None) is False
    assert db.execute("MATCH (n) RETURN count(n)").scalar() == 0
    del tx, db
    gc.collect()
    with velmora.VelmoraDB(path) as again:
        assert again.node_count == 0
