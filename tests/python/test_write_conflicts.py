"""First writer wins: what an open transaction created, deleted or changed no
other writer changes until the transaction ends. The writer that comes second
fails with a write conflict and changes nothing, so that reopening a database
gives back the graph the process showed."""

import threading

import pytest

import public_graph
import velmora


def conflict(entity, tx):
    return f"Write conflict: Write-write conflict on entity {entity} held by transaction {tx}"


def dump(db, limit=64):
    return public_graph.dump(db, range(limit), range(limit))


def reopened(path, tmp_path, limit=64):
    """The graph a reopen gives back, from a copy (the original stays open)."""
    return public_graph.reopened(path, tmp_path / "copy", range(limit), range(limit))


def new_id(result):
    return list(result.to_list()[0].values())[0]


# Each form: what the transaction does first, the write that must fail, how
# the transaction ends. The transaction is the database's first (id 2); a and
# b are nodes 0 and 1, joined by edge 0.
FORMS = [
    pytest.param("INSERT (:T {k: 'x'})", lambda db, x: db.delete_node(x), "commit", "Node(NodeId(2))",
                 id="delete_node of an uncommitted node"),
    pytest.param("DELETE n", lambda db, x: db.execute("DELETE n"), "rollback", "Node(NodeId(0))",
                 id="auto-commit DELETE n over an uncommitted DELETE n"),
    pytest.param("INSERT (:T {k: 'x'})", lambda db, x: db.set_node_property(x, "k", "y"), "commit",
                 "Node(NodeId(2))", id="set_node_property on an uncommitted node"),
    pytest.param("INSERT (:T {k: 'x'})", lambda db, x: db.remove_node_property(x, "k"), "commit",
                 "Node(NodeId(2))", id="remove_node_property on an uncommitted node"),
    pytest.param("INSERT (:T {k: 'x'})", lambda db, x: db.create_edge(0, x, "R"), "commit", "Node(NodeId(2))",
                 id="create_edge at an uncommitted node"),
    pytest.param("DELETE n", lambda db, x: db.set_edge_property(0, "w", 2), "rollback", "Edge(EdgeId(0))",
                 id="set_edge_property on an edge the transaction deleted"),
    pytest.param("DELETE n", lambda db, x: db.create_edge(1, 0, "R"), "rollback", "Node(NodeId(1))",
                 id="create_edge at a node the transaction deleted"),
    pytest.param("DELETE n", lambda db, x: db.delete_edge(0), "drop", "Edge(EdgeId(0))",
                 id="delete_edge of an edge the transaction deleted"),
]


@pytest.mark.parametrize("persistent", [True, False], ids=["on disk", "in memory"])
@pytest.mark.parametrize("statement, write, end, entity", FORMS)
def test_the_second_writer_fails_and_changes_nothing(tmp_path, persistent, statement, write, end, entity):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path)) if persistent else velmora.VelmoraDB()
    a = db.create_node(["P"], {"k": 1})
    b = db.create_node(["P"], {"k": 2})
    db.create_edge(a.id, b.id, "R", {"w": 1})
    tx = db.begin_transaction()
    result = tx.execute(statement)
    x = new_id(result) if statement.startswith("INSERT") else None
    before = dump(db)
    with pytest.raises(RuntimeError) as info:
        write(db, x)
    assert str(info.value) == conflict(entity, 2)
    assert dump(db) == before
    # Readers are not held back.
    assert db.execute("MATCH (n) RETURN n").to_list() is not None
    if end == "commit":
        tx.commit()
    elif end == "rollback":
        tx.rollback()
    else:
        del tx  # dropped while open: rolled back
    live = dump(db)
    if persistent:
        assert reopened(path, tmp_path) == live
    # What the transaction held is free again.
    write(db, x)
    if persistent:
        assert reopened(path, tmp_path) == dump(db)
        db.close()


def test_a_statement_in_a_transaction_does_not_reach_another_transactions_insert(tmp_path):
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    for i in range(3):
        db.create_node(["P"], {"i": i})
    first = db.begin_transaction()
    x = new_id(first.execute("INSERT (:T)"))
    second = db.begin_transaction()
    # The node first inserted is its own until it commits: DELETE n neither
    # sees it nor conflicts on it.
    assert second.execute("DELETE n").scalar() == 3
    assert db.node_count == 3
    second.commit()
    first.commit()
    assert db.get_node(x) is not None and db.node_count == 1


def test_a_transaction_holds_nothing_of_a_node_gone_before_it(tmp_path):
    # b went, with its edge a->b, before the transaction's DELETE n: writes
    # to b keep their usual answers.
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    a = db.create_node(["A"]).id
    b = db.create_node(["B"]).id
    db.create_edge(a, b, "R")
    db.delete_node(b)
    tx = db.begin_transaction()
    tx.execute("DELETE n")
    with pytest.raises(RuntimeError, match=f"^Node not found: {b}$"):
        db.set_node_property(b, "k", 1)
    assert db.delete_node(b) is False
    with pytest.raises(RuntimeError, match=f"^Node not found: {b}$"):
        db.create_edge(b, b, "S")
    with pytest.raises(RuntimeError, match=r"^Write conflict: .* Node\(NodeId\(0\)\) held by transaction 2$"):
        db.set_node_property(a, "k", 1)
    tx.commit()
    assert (db.node_count, db.edge_count) == (0, 0)


def test_create_returns_what_it_created_while_a_transaction_deletes(tmp_path):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    anchor_a = db.create_node(["A"]).id
    anchor_b = db.create_node(["A"]).id
    stop = threading.Event()
    errors = []

    def deleter():
        # Deletes everything it sees, then takes it back.
        while not stop.is_set():
            tx = db.begin_transaction()
            try:
                tx.execute("DELETE n")
            except RuntimeError as e:
                if not str(e).startswith("Write conflict: "):
                    errors.append(e)
            tx.rollback()

    thread = threading.Thread(target=deleter)
    thread.start()
    nodes, edges, conflicts = [], [], 0
    try:
        for i in range(300):
            node = db.create_node(["N"], {"i": i})
            assert (sorted(node.labels), node.properties()) == (["N"], {"i": i})
            nodes.append(node.id)
            try:
                edge = db.create_edge(anchor_a, anchor_b, "E", {"i": i})
            except RuntimeError as e:
                # The ends may be the deleting transaction's at this moment.
                assert str(e).startswith("Write conflict: ")
                conflicts += 1
                continue
            assert (edge.edge_type, edge.source_id, edge.target_id, edge.properties()) == ("E", anchor_a, anchor_b,
                                                                                         {"i": i})
            edges.append(edge.id)
    finally:
        stop.set()
        thread.join()
    assert not errors
    assert db.node_count == 2 + len(nodes) and db.edge_count == len(edges)
    limit = 2 + len(nodes) + 300
    assert reopened(path, tmp_path, limit) == dump(db, limit)
    db.close()
