"""A database that holds a directory answers only in the process that opened
it: in a forked child (os.fork, a multiprocessing fork pool) every change
fails with RuntimeError and the parent's log files are never touched, also
when the child closes or drops its copy, while reads of the child's copy go
on. After reopening, the graph holds exactly what the parent acknowledged."""

import json
import multiprocessing
import os
import pickle
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import velmora

# The test process may run worker threads of earlier tests: forking it is
# what these tests are about.
pytestmark = pytest.mark.filterwarnings("ignore:This process .* is multi-threaded, use of fork:DeprecationWarning")


def opened_by(pid):
    return "Database was opened by process %d; after a fork, open it again in this process" % pid


def outcome(call):
    try:
        call()
        return "ok"
    except RuntimeError as e:
        return str(e)


def snapshot(path):
    return {f.name: f.read_bytes() for f in sorted((path / "wal").iterdir())}


def fork(work):
    """Runs work() in a forked child, which then ends at once; returns the
    child's pid and a function that waits for what work() returned."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            result = work()
        except BaseException as e:
            result = "raised " + repr(e)
        with os.fdopen(write, "wb") as out:
            pickle.dump(result, out)
        os._exit(0)
    os.close(write)

    def wait():
        with os.fdopen(read, "rb") as f:
            result = pickle.load(f)
        os.waitpid(pid, 0)
        return result

    return wait


def test_a_forked_child_changes_nothing_and_reads_its_copy(tmp_path):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    a = db.create_node(["P"], {"k": 1}).id
    b = db.create_node(["P"], {"k": 2}).id
    e = db.create_edge(a, b, "R").id
    open_tx = db.begin_transaction()
    open_tx.execute("INSERT (:T {v: 1})")
    files = snapshot(path)

    def child():
        calls = {
            "create_node": lambda: db.create_node(["C"]),
            "create_edge": lambda: db.create_edge(a, b, "R"),
            "set_node_property": lambda: db.set_node_property(a, "k", 9),
            "set_edge_property": lambda: db.set_edge_property(e, "w", 9),
            "remove_node_property": lambda: db.remove_node_property(a, "k"),
            "remove_edge_property": lambda: db.remove_edge_property(e, "w"),
            "delete_edge": lambda: db.delete_edge(e),
            "delete_node": lambda: db.delete_node(b),
            "INSERT": lambda: db.execute("INSERT (:C)"),
            "DELETE": lambda: db.execute("DELETE n"),
            "begin_transaction": lambda: db.begin_transaction(),
            "a statement of the parent's transaction": lambda: open_tx.execute("INSERT (:T {v: 2})"),
            "commit of the parent's transaction": lambda: open_tx.commit(),
        }
        refused = {name: outcome(call) for name, call in calls.items()}
        reads = [
            db.node_count,
            db.edge_count,
            db.get_node(a).properties(),
            db.execute("MATCH (p:P)-[r]->(q) RETURN count(r) AS c").scalar(),
            open_tx.execute("MATCH (t:T) RETURN count(t) AS c").scalar(),
            len(db.algorithms.pagerank()),
        ]
        # Closing the child's copy (also with the parent's transaction still
        # open in it) leaves the parent's files alone, and so does a second close.
        db.close()
        db.close()
        return refused, reads

    refused, reads = fork(child)()
    assert refused == {name: opened_by(os.getpid()) for name in refused}
    assert reads == [2, 1, {"k": 1}, 1, 1, 2]  # not what the open transaction created
    assert snapshot(path) == files
    # The parent goes on as if nothing happened.
    open_tx.execute("INSERT (:T {v: 2})")
    open_tx.commit()
    c = db.create_node(["P"], {"k": 3}).id
    db.close()
    with velmora.VelmoraDB(str(path)) as again:
        assert again.execute("MATCH (t:T) RETURN count(t) AS c").scalar() == 2
        assert (again.node_count, again.edge_count) == (5, 1)
        assert again.get_node(c).properties() == {"k": 3}


def test_parent_and_child_writing_at_once_lose_nothing_the_parent_acknowledged(tmp_path):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    db.create_node(["Parent"], {"i": -1})
    wait = fork(lambda: [outcome(lambda: db.create_node(["Child"], {"i": i})) for i in range(200)])
    acknowledged = [db.create_node(["Parent"], {"i": i}).id for i in range(200)]
    assert set(wait()) == {opened_by(os.getpid())}
    db.close()
    with velmora.VelmoraDB(str(path)) as again:
        assert again.node_count == 201
        assert [again.get_node(i).properties()["i"] for i in acknowledged] == list(range(200))
        assert again.execute("MATCH (c:Child) RETURN count(c) AS c").scalar() == 0


_pool_db = None  # the database the pool's workers inherit


def _pool_work(i):
    return outcome(lambda: _pool_db.create_node(["W"], {"i": i}))


def test_a_fork_pool_cannot_write_to_its_parents_database(tmp_path):
    global _pool_db
    path = tmp_path / "db"
    _pool_db = velmora.VelmoraDB(str(path))
    try:
        _pool_db.create_node(["W"], {"i": -1})
        with multiprocessing.get_context("fork").Pool(4) as pool:
            results = pool.map(_pool_work, range(100))
        assert set(results) == {opened_by(os.getpid())}
        _pool_db.create_node(["W"], {"i": 100})
        _pool_db.close()
    finally:
        _pool_db = None
    with velmora.VelmoraDB(str(path)) as again:
        assert again.node_count == 2
        assert sorted(again.get_node(i).properties()["i"] for i in range(2)) == [-1, 100]


@pytest.mark.parametrize("child_closes", [True, False], ids=["the child closed its copy", "the child kept it"])
def test_once_the_parent_closed_the_directory_either_process_opens_it(tmp_path, child_closes):
    """A forked child holds no share of the directory's lock, whether or not it
    closes its copy: once the parent closed the database, the parent opens it
    again while the child lives, and the child opens it after that."""
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    db.create_node(["Parent"])
    go_r, go_w = os.pipe()
    ready_r, ready_w = os.pipe()

    def child():
        os.write(ready_w, b"r")  # past what fork() does in the child
        if child_closes:
            db.close()
        os.read(go_r, 1)
        with velmora.VelmoraDB(str(path)) as own:
            own.create_node(["Child"])
            return own.node_count

    wait = fork(child)
    os.read(ready_r, 1)
    db.close()
    try:
        with velmora.VelmoraDB(str(path)) as again:
            again.create_node(["Parent"])
    finally:
        os.write(go_w, b"x")
    assert wait() == 3
    with velmora.VelmoraDB(str(path)) as again:
        assert again.execute("MATCH (p:Parent) RETURN count(p) AS c").scalar() == 2
        assert again.node_count == 3


def test_a_child_forked_while_the_log_is_forced_in_the_background_lets_go_of_its_copy(tmp_path):
    """The parent's log forces the disk on a thread of its own, which a child
    does not have: closing or dropping the child's copy neither waits for it
    nor touches the files."""
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    for round in range(3):
        time.sleep(0.12)  # the next change makes a forcing due
        db.create_node(["Parent"], {"round": round})

    def child():
        signal.alarm(30)  # a close that waited for the missing thread would hang
        before = snapshot(path)
        db.close()
        return snapshot(path) == before, outcome(lambda: db.create_node(["Child"]))

    assert fork(child)() == (True, opened_by(os.getpid()))
    time.sleep(0.12)
    db.create_node(["Parent"], {"round": 3})
    db.close()
    with velmora.VelmoraDB(str(path)) as again:
        assert sorted(again.get_node(i).properties()["round"] for i in range(again.node_count)) == [0, 1, 2, 3]


CHILD_EXITS = textwrap.dedent(
    """
    import json, os, sys
    sys.path[:0] = PATH
    import velmora
    db = velmora.VelmoraDB(DIR)
    db.create_node(["Parent"])
    tx = db.begin_transaction()
    tx.execute("INSERT (:T)")
    files = lambda: {f: open(os.path.join(DIR, "wal", f), "rb").read() for f in sorted(os.listdir(os.path.join(DIR, "wal")))}
    before = files()
    pid = os.fork()
    if pid == 0:
        try:
            db.create_node(["Child"])
        except RuntimeError as e:
            print(json.dumps(str(e)), flush=True)
        sys.exit(0)  # the interpreter drops the child's database and transaction on its way out
    os.waitpid(pid, 0)
    print(json.dumps(files() == before), flush=True)
    tx.commit()
    db.create_node(["Parent"])
    db.close()
    """
)


def test_a_child_that_exits_drops_its_copy_without_touching_the_files(tmp_path):
    path = tmp_path / "db"
    code = CHILD_EXITS.replace("PATH", repr([p for p in sys.path if p])).replace("DIR", repr(str(path)))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    assert lines[0].startswith("Database was opened by process ") and lines[1] is True, lines
    with velmora.VelmoraDB(str(path)) as again:
        assert again.execute("MATCH (p:Parent) RETURN count(p) AS c").scalar() == 2
        assert again.node_count == 3


def test_an_in_memory_database_goes_on_in_the_child():
    db = velmora.VelmoraDB()
    db.create_node(["A"])
    assert fork(lambda: (db.create_node(["B"]).id, db.node_count))() == (1, 2)
    assert db.node_count == 1


def test_children_forked_while_a_thread_writes_read_the_graph_and_end(tmp_path):
    """A child forked while a thread of the parent is inside a write (or a
    read) finds no lock held by that thread, which it lacks: every read
    returns, with the graph as it stood at the fork."""
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    for i in range(100):
        db.create_node(["P"], {"i": i})
    blob = db.create_node(["B"]).id
    stop = threading.Event()

    def writer():
        k = 0
        while not stop.is_set():
            db.create_node(["W"], {"k": k})
            if k % 20 == 0:
                db.set_node_property(blob, "v", bytes([k % 256]) * (1 << 20))
            k += 1

    def reader():
        while not stop.is_set():
            db.execute("MATCH (p:P) RETURN count(p) AS c")

    threads = [threading.Thread(target=writer), threading.Thread(target=reader)]
    for t in threads:
        t.start()
    hung, failed = 0, 0
    try:
        for _ in range(300):
            pid = os.fork()
            if pid == 0:
                try:
                    ok = (
                        db.node_count >= 101
                        and db.get_node(0).properties() == {"i": 0}
                        and db.execute("MATCH (p:P) RETURN count(p) AS c").scalar() == 100
                    )
                    os._exit(0 if ok else 1)
                except BaseException:
                    os._exit(2)
            deadline = time.monotonic() + 10
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    failed += os.waitstatus_to_exitcode(status) != 0
                    break
                if time.monotonic() > deadline:
                    hung += 1
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    break
                time.sleep(0.0005)
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert (hung, failed) == (0, 0)
    db.close()
