"""What a database directory whose process never closed it (killed, or ended
by os._exit) opens to when its log files were damaged or joined by stray
files: a damaged frame with whole frames after it, or a file that does not
continue the log, is refused by name and nothing is changed; files that are
not the log's are never read; a tail torn by the end of the process is cut
back as before."""

import os
import pathlib
import shutil
import struct
import subprocess
import sys
import textwrap

import pytest

import public_graph
import velmora

MiB = 1 << 20
SMALL = 100  # nodes {"i": i} written last, into the newest log file

WRITER = textwrap.dedent(
    """
    import os, sys
    sys.path[:0] = PATH
    import velmora
    db = velmora.VelmoraDB(DIR)
    for i in range(BLOBS):
        db.create_node(["Big"], {"i": i, "blob": bytes([i]) * (1 << 20)})
    for i in range(SMALL):
        db.create_node(["W"], {"i": i})
    os._exit(0)
    """
)


def write_and_exit(path, blobs, small=SMALL):
    """A child process writes `blobs` 1 MiB nodes (66 make the log rotate)
    then `small` small ones, and ends without closing the database."""
    code = (
        WRITER.replace("PATH", repr([p for p in sys.path if p]))
        .replace("DIR", repr(str(path)))
        .replace("BLOBS", str(blobs))
        .replace("SMALL", str(small))
    )
    subprocess.run([sys.executable, "-c", code], check=True)


@pytest.fixture(scope="module", params=[0, 66], ids=["one file", "rotated"])
def killed(request, tmp_path_factory):
    """A database directory its process never closed, with or without a rotation."""
    path = tmp_path_factory.mktemp("killed") / "db"
    write_and_exit(path, request.param)
    logs = sorted((path / "wal").glob("wal_*.log"))
    assert len(logs) == (2 if request.param else 1)
    return path, request.param


@pytest.fixture(scope="module")
def other(tmp_path_factory):
    """Another database's log file: five nodes of its own."""
    path = tmp_path_factory.mktemp("other") / "db"
    with velmora.VelmoraDB(str(path)) as db:
        for i in range(5):
            db.create_node(["Y"], {"y": i})
    return path / "wal" / "wal_00000000.log"


def copy_db(source, target):
    """A copy of a database directory; the older log files are hard links
    (no open writes them), the newest file and the metadata real copies."""
    (target / "wal").mkdir(parents=True)
    newest = sorted((source / "wal").glob("wal_*.log"))[-1]
    for f in (source / "wal").iterdir():
        if f.name.startswith("wal_") and f != newest:
            os.link(f, target / "wal" / f.name)
        else:
            shutil.copy(f, target / "wal" / f.name)
    return target / "wal" / newest.name


def snapshot(path):
    """Every file of the directory with its bytes."""
    return {f.name: f.read_bytes() for f in sorted((path / "wal").iterdir())}


def graph(path, blobs, small=SMALL):
    """The small nodes and the counts a directory opens to."""
    db = velmora.VelmoraDB(str(path))
    try:
        return public_graph.dump(db, range(blobs, blobs + small + 5), [])
    finally:
        db.close()


def expected_graph(blobs, small=SMALL):
    nodes = {blobs + i: (["W"], {"i": i}) for i in range(small)}
    return nodes, {}, blobs + small, 0


STRAY_NAMES = ["wal_0.log", "old.log", "wal_00000000 (copy).log", "wal_00000000.log.log", "wal_00000001.log.bak",
               "wal_000000002.log", "wal_+2.log"]


@pytest.mark.parametrize("name", STRAY_NAMES)
def test_files_that_are_not_the_logs_are_never_read(tmp_path, killed, other, name):
    path, blobs = killed
    copy_db(path, tmp_path / "db")
    stray = tmp_path / "db" / "wal" / name
    shutil.copy(other, stray)
    assert graph(tmp_path / "db", blobs) == expected_graph(blobs)
    # Left as it was, and still not read after the database went on.
    assert stray.read_bytes() == other.read_bytes()
    with velmora.VelmoraDB(str(tmp_path / "db")) as db:
        db.create_node(["After"])
    nodes, _, count, _ = expected_graph(blobs)
    nodes[blobs + SMALL] = (["After"], {})
    assert graph(tmp_path / "db", blobs) == (nodes, {}, count + 1, 0)
    assert stray.read_bytes() == other.read_bytes()


def test_another_logs_file_under_the_next_name_is_refused(tmp_path, killed, other):
    path, blobs = killed
    newest = copy_db(path, tmp_path / "db")
    sequence = int(newest.name[4:12]) + 1
    stray = tmp_path / "db" / "wal" / ("wal_%08d.log" % sequence)
    shutil.copy(other, stray)
    before = snapshot(tmp_path / "db")
    with pytest.raises(RuntimeError) as info:
        velmora.VelmoraDB(str(tmp_path / "db"))
    assert str(info.value) == (
        'Storage error: Storage corruption: WAL corruption detected in "%s": not part of the log: it does not '
        'continue "%s" (it does not begin with a record of the file before it)' % (stray, newest.name)
    )
    assert snapshot(tmp_path / "db") == before
    # Taken away again, the directory opens as it was.
    stray.unlink()
    assert graph(tmp_path / "db", blobs) == expected_graph(blobs)
