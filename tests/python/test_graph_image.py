"""Graph images through the public API: closing writes one that the next open
loads, every kind of value comes back from it, a damaged one is refused by
name, and a process killed while it writes one (on close, or when the log
grew past its size) leaves a folder that opens to what it acknowledged."""

import datetime
import json
import math
import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import public_graph
import velmora

MiB = 1 << 20


def images(path):
    return sorted((path / "wal").glob("graph_*.img"))


def logs(path):
    return sorted((path / "wal").glob("wal_*.log"))


def test_close_writes_an_image_that_holds_every_kind_of_value(tmp_path):
    path = tmp_path / "db"
    values = {
        "none": None,
        "yes": True,
        "big": 2**62,
        "low": -(2**63),
        "nan": math.nan,
        "minus_zero": -0.0,
        "inf": math.inf,
        "text": "ünïcödé " * 10,
        "short": "s",
        "raw": bytes(range(256)),
        "when": datetime.datetime(1969, 7, 20, 20, 17, 40, 123456, tzinfo=datetime.timezone.utc),
        "nested": [1, [2.5, "x", [None]], {"k": [b"\x00"]}],
        "map": {"b": 1, "a": {"c": "d"}},
    }
    db = velmora.VelmoraDB(str(path))
    a = db.create_node(["A", "B"], values).id
    b = db.create_node(["C"]).id
    gone = db.create_node(["Gone"]).id
    e = db.create_edge(a, b, "R", values).id
    db.create_edge(gone, a, "S")
    db.delete_node(gone)
    expected = public_graph.dump(db, range(5), range(5))
    db.close()
    assert len(images(path)) == 1 and len(logs(path)) == 1

    db = velmora.VelmoraDB(str(path))
    got = public_graph.dump(db, range(5), range(5))
    # NaN equals nothing, not even itself: compare it apart.
    for props in (got[0][a][1], got[1][e][3]):
        assert math.isnan(props.pop("nan"))
        assert math.copysign(1.0, props["minus_zero"]) == -1.0
    for props in (expected[0][a][1], expected[1][e][3]):
        props.pop("nan")
    assert got == expected
    assert db.create_node([]).id == 3  # the deleted node's id stays taken
    db.close()


def test_a_damaged_image_is_refused_by_name(tmp_path):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    for i in range(50):
        db.create_node(["N"], {"i": i})
    db.close()
    (image,) = images(path)
    data = image.read_bytes()
    for damaged in (data[:100] + bytes([data[100] ^ 0x10]) + data[101:], data[: len(data) // 2], data + b"\0"):
        image.write_bytes(damaged)
        with pytest.raises(RuntimeError) as info:
            velmora.VelmoraDB(str(path))
        assert str(info.value).startswith('Storage error: Storage corruption: Graph image "%s" ' % image), str(info.value)
    image.unlink()
    with pytest.raises(RuntimeError, match="is missing$"):
        velmora.VelmoraDB(str(path))


CHILD = """
import json, sys
sys.path.insert(0, {module_dir!r})
import velmora
db = velmora.VelmoraDB(sys.argv[1])
say = lambda *x: (print(json.dumps(x)), sys.stdout.flush())
{body}
"""


def run_child(body, path, on_line):
    """Runs `body` in a child over the folder `path`; on_line(line, proc) sees
    each line it prints. Returns the lines read."""
    module_dir = os.path.dirname(velmora.__file__)
    code = textwrap.dedent(CHILD).format(module_dir=module_dir, body=textwrap.dedent(body))
    proc = subprocess.Popen([sys.executable, "-c", code, str(path)], stdout=subprocess.PIPE, text=True)
    lines = []
    for line in proc.stdout:
        lines.append(json.loads(line))
        on_line(lines[-1], proc)
    proc.wait(timeout=120)
    proc.stdout.close()
    return lines


def kill_after(proc, seconds):
    time.sleep(seconds)
    os.kill(proc.pid, signal.SIGKILL)


def test_a_process_killed_while_closing_leaves_what_it_acknowledged(tmp_path):
    # A graph large enough that writing its image takes a while; each life
    # adds to it and is killed at a random moment of its close.
    rng = random.Random(5)
    path = tmp_path / "db"
    body = """
    base = db.node_count
    for i in range(20000):
        n = db.create_node(["P"], {"i": base + i, "s": "x" * (i % 40)}).id
        if i:
            db.create_edge(n - 1, n, "NEXT", {"w": i * 0.5})
    say("built", db.node_count, db.edge_count)
    db.close()
    say("closed")
    """
    nodes = edges = 0
    killed_early = 0
    for life in range(6):
        def on_line(line, proc):
            if line[0] == "built":
                kill_after(proc, rng.uniform(0, 0.03))

        lines = run_child(body, path, on_line)
        assert lines[0][0] == "built"
        nodes, edges = lines[0][1], lines[0][2]
        killed_early += len(lines) == 1
        db = velmora.VelmoraDB(str(path))
        assert (db.node_count, db.edge_count) == (nodes, edges), life
        last = db.get_node(nodes - 1)
        assert last.properties()["i"] == nodes - 1
        db.close()
        # A life killed before its image was in place leaves none; the
        # parent's close changed nothing, so it writes none either.
        assert len(images(path)) <= 1
    assert nodes == 120000
    assert killed_early >= 1  # kills met the close under way


def test_a_process_killed_while_a_write_writes_an_image_leaves_what_it_acknowledged(tmp_path):
    # About 1 MiB a node: once the log passes its rotation size (64 MiB),
    # and again once it passes the image, a write writes an image, which
    # takes a while for this much.
    rng = random.Random(6)
    for attempt in range(2):
        path = tmp_path / ("db%d" % attempt)
        body = """
        for i in range(150):
            db.create_node(["Big"], {"i": i, "blob": bytes([i % 256]) * (1 << 20)})
            say("ack", i)
        """
        stop_at = rng.randrange(126, 134)

        def on_line(line, proc):
            if line[1] == stop_at:
                kill_after(proc, rng.uniform(0, 0.4))

        acked = [line[1] for line in run_child(body, path, on_line)]
        db = velmora.VelmoraDB(str(path))
        n = db.node_count
        assert acked[-1] + 1 <= n <= acked[-1] + 2  # every acknowledged node, and perhaps the one under way
        for i in (0, n // 2, n - 1):
            assert db.get_node(i).properties()["blob"] == bytes([i % 256]) * MiB
        assert not list((path / "wal").glob("*.tmp"))  # what the killed image left is gone
        db.close()
        # That close changed nothing and so wrote nothing; one that changes
        # something writes the image the log is worth.
        assert len(images(path)) <= 1
        with velmora.VelmoraDB(str(path)) as db:
            db.create_node(["Small"])
        assert len(images(path)) == 1 and len(logs(path)) == 1


def snapshot(path):
    return {f.name: f.read_bytes() for f in sorted((path / "wal").iterdir())}


def test_an_image_under_another_name_is_refused_and_nothing_is_removed(tmp_path):
    path = tmp_path / "db"
    wal = path / "wal"
    with velmora.VelmoraDB(str(path)) as db:
        for i in range(1000):
            db.create_node(["N"], {"i": i})
    older = (wal / "graph_00000001.img").read_bytes()

    # Renamed, and checkpoint.meta gone: its name would have the open take it
    # for another image than the one it loads.
    os.rename(wal / "graph_00000001.img", wal / "graph_00000009.img")
    (wal / "checkpoint.meta").unlink()
    before = snapshot(path)
    with pytest.raises(RuntimeError) as info:
        velmora.VelmoraDB(str(path))
    assert str(info.value).startswith(
        'Storage error: Storage corruption: Graph image "%s" goes on at log file 1 byte ' % (wal / "graph_00000009.img")
    ), str(info.value)
    assert ', not at log file 9 as its name says' in str(info.value)
    assert snapshot(path) == before

    # Its own name back, a process opens it and is killed before closing:
    # the image it loaded is still there, and so is the graph.
    os.rename(wal / "graph_00000009.img", wal / "graph_00000001.img")
    lines = run_child('say("opened", db.node_count); import os; os._exit(0)', path, lambda line, proc: None)
    assert lines == [["opened", 1000]]
    assert images(path) == [wal / "graph_00000001.img"]
    with velmora.VelmoraDB(str(path)) as db:
        assert db.node_count == 1000
        db.create_node(["N"], {"i": 1000})

    # An older image copied in under a newer number: refused by its name,
    # not met later as a log file it would need.
    (wal / "graph_00000005.img").write_bytes(older)
    before = snapshot(path)
    for meta in (True, False):
        if not meta:
            (wal / "checkpoint.meta").unlink()
            before = snapshot(path)
        with pytest.raises(RuntimeError, match=r'Graph image ".*graph_00000005.img" goes on at log file 1 byte'):
            velmora.VelmoraDB(str(path))
        assert snapshot(path) == before
    (wal / "graph_00000005.img").unlink()
    with velmora.VelmoraDB(str(path)) as db:
        assert db.node_count == 1001


def test_a_failed_image_write_raises_from_close_and_reaches_the_hook_when_collected(tmp_path, monkeypatch):
    """A directory where the image's temporary file should go makes writing it
    fail; the log holds every change all the same, so the database is closed."""
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)

    def block_next_image(path):
        newest = max(int(p.name[4:12]) for p in logs(path))
        (path / "wal" / ("graph_%08d.img.tmp" % (newest + 1))).mkdir()

    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    db.create_node(["A"])
    block_next_image(path)
    with pytest.raises(RuntimeError) as info:
        db.close()
    assert str(info.value).startswith(
        "Storage error: Checkpoint failed: the graph image was not written (I/O error: Is a directory"
    ), str(info.value)
    assert db.close() is None  # closed all the same
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        db.create_node(["B"])
    del db
    assert unraisable == []

    # Closed when collected: the failure goes to sys.unraisablehook, also
    # when a transaction was the last to hold the database.
    for last in ("database", "transaction"):
        db = velmora.VelmoraDB(str(path))
        db.create_node(["A"])
        block_next_image(path)
        tx = db.begin_transaction()
        if last == "database":
            del tx, db
        else:
            tx.commit()
            del db
            assert unraisable == []
            del tx
        (report,) = unraisable
        assert type(report.exc_value) is RuntimeError
        assert str(report.exc_value).startswith(
            "Error closing database: Storage error: Checkpoint failed: the graph image was not written"
        ), str(report.exc_value)
        unraisable.clear()
    db = velmora.VelmoraDB(str(path))
    assert db.node_count == 3
    db.close()


def files_state(path):
    """Every file under `path` with its bytes and modification time."""
    return {
        str(f.relative_to(path)): (f.read_bytes(), f.stat().st_mtime_ns)
        for f in sorted(path.rglob("*"))
        if f.is_file()
    }


def test_an_open_and_close_without_a_change_leaves_every_file_as_it_was(tmp_path):
    path = tmp_path / "db"
    with velmora.VelmoraDB(str(path)) as db:
        for i in range(300):
            db.create_node(["P"], {"i": i, "s": "x" * 20})
    # Changes worth an image, closed while a transaction holds one: that
    # close writes no image, and leaves the changes as a log tail.
    db = velmora.VelmoraDB(str(path))
    for i in range(300):
        db.set_node_property(i, "s", "y" * 20)
    tx = db.begin_transaction()
    tx.execute("INSERT (:Held)")
    db.close()
    tx.rollback()
    del tx, db
    before = files_state(path)
    for _ in range(2):
        with velmora.VelmoraDB(str(path)) as db:
            assert db.node_count == 300
            assert db.get_node(299).properties()["s"] == "y" * 20
    assert files_state(path) == before


def test_opening_removes_the_temporary_files_that_dead_writers_left(tmp_path):
    leftovers = ["graph_00000002.img.tmp", "graph_00000003.img.tmp", "checkpoint.meta.tmp", "indexes.meta.tmp"]
    kept = ["graph_2.img.tmp", "notes.tmp", "graph_00000004.img.tmp.bak"]
    for finished_image in (False, True):
        path = tmp_path / ("db%d" % finished_image)
        wal = path / "wal"
        # Killed before its first close, or closed once (an image).
        lines = run_child('db.create_node(["A"]); say("made"); import os; os._exit(0)', path, lambda line, proc: None)
        assert lines == [["made"]]
        if finished_image:
            with velmora.VelmoraDB(str(path)) as db:
                db.create_node(["B"])
        assert len(images(path)) == finished_image
        for name in leftovers + kept:
            (wal / name).write_bytes(b"\0" * 4096)
        (wal / "graph_00000005.img.tmp").mkdir()  # not a file: left alone
        with velmora.VelmoraDB(str(path)) as db:
            assert db.node_count == 1 + finished_image
        names = {f.name for f in wal.iterdir()}
        assert not names & set(leftovers), finished_image
        assert names >= set(kept) | {"graph_00000005.img.tmp"}
