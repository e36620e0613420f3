"""Statements racing writers on other threads answer on one state of the
graph: writers pass through known states, and every answer, with the Node
objects it names, is one of them."""

import threading

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

READS = 1000


def triangle_db():
    """Three nodes for the triangle, and a chain of R edges that closes no
    triangle, so that each pattern read takes long enough to meet writes."""
    db = velmora.VelmoraDB()
    a, b, c = (db.create_node(["V"]).id for _ in range(3))
    chain = [db.create_node(["V"]).id for _ in range(150)]
    for x, y in zip(chain, chain[1:]):
        db.create_edge(x, y, "R")
    return db, (a, b, c)


def triangle_writer(db, a, b, c):
    def writer(stop):
        while not stop.is_set():
            made = [db.create_edge(a, b, "R").id, db.create_edge(b, c, "R").id, db.create_edge(c, a, "R").id]
            for e in made:
                db.delete_edge(e)

    return writer


def race(db, writer, reads):
    """Runs writer(stop) on a thread while reads() runs; returns reads()'s wrong answers."""
    stop = threading.Event()
    errors = []

    def write():
        try:
            writer(stop)
        except BaseException as e:  # reported below
            errors.append(e)

    thread = threading.Thread(target=write)
    thread.start()
    try:
        wrong = reads()
    finally:
        stop.set()
        thread.join()
    assert errors == []
    return wrong


def test_a_triangle_made_and_taken_down_edge_by_edge_is_counted_whole_or_not_at_all():
    db, (a, b, c) = triangle_db()
    writer = triangle_writer(db, a, b, c)

    queries = [
        "MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) RETURN count(a) AS n",
        "MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(z) WHERE id(z) = id(a) RETURN count(a) AS n",
    ]

    def reads():
        wrong = []
        for i in range(READS):
            if i % 3 == 2:
                result = db.execute("MATCH (a)-[:R]->(b)-[:R]->(c)-[e:R]->(a) RETURN a, e")
                seen = (len(result), len(result.nodes()), len(result.edges()))
                if seen not in [(0, 0, 0), (3, 3, 3)]:
                    wrong.append(seen)
            else:
                n = db.execute(queries[i % 3]).scalar()
                if n not in (0, 3):
                    wrong.append(n)
        return wrong

    assert race(db, writer, reads) == []


def test_nodes_named_by_a_result_carry_the_values_of_its_rows():
    db = velmora.VelmoraDB()
    # Enough rows that a read takes a while.
    ids = [db.create_node(["P"], {"x": 0, "y": 0}).id for _ in range(200)]

    def writer(stop):
        k = 0
        while not stop.is_set():
            k += 1
            for n in ids:
                db.set_node_property(n, "x", k)
                db.set_node_property(n, "y", k)

    def reads():
        wrong = []
        for _ in range(READS // 3):
            result = db.execute("MATCH (n:P) RETURN n, n.x AS x, n.y AS y")
            rows = {row["n"]: (row["x"], row["y"]) for row in result.to_list()}
            nodes = {node.id: (node.properties()["x"], node.properties()["y"]) for node in result.nodes()}
            xs = [x for x, _ in rows.values()]
            gap = sum(x - y for x, y in rows.values())
            if rows != nodes or max(xs) - min(xs) > 1 or gap not in (0, 1):
                wrong.append((rows, nodes))
        return wrong

    assert race(db, writer, reads) == []


def test_a_transaction_reads_one_state_with_its_own_changes():
    db, (a, b, c) = triangle_db()
    writer = triangle_writer(db, a, b, c)

    def reads():
        wrong = []
        tx = db.begin_transaction()
        tx.execute("INSERT (:Own)")
        for _ in range(READS):
            row = tx.execute(
                "MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) WITH count(a) AS n "
                "MATCH (o:Own) RETURN n, count(o) AS own"
            ).to_list()
            if row not in ([{"n": 0, "own": 1}], [{"n": 3, "own": 1}]):
                wrong.append(row)
        tx.rollback()
        return wrong

    assert race(db, writer, reads) == []
