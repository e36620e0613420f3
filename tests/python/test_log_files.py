"""What the log directory must hold for a database to open: every log file of
the chain (a deleted, emptied or shortened one is refused by name), while a
damaged checkpoint.meta never keeps the database shut; and ids handed out
once, even to rolled-back nodes, stay taken after reopening."""

import os
import re
import shutil
import struct
import warnings

import pytest

import public_graph
import velmora

MiB = 1 << 20


def frame_ends(data):
    """The offsets just after each whole frame of a log file."""
    ends, at = [], 0
    while len(data) - at >= 8:
        (n,) = struct.unpack_from("<I", data, at)
        if len(data) - at < n + 8:
            break
        at += n + 8
        ends.append(at)
    return ends


DAMAGES = {
    "deleted": lambda data, ends: None,
    "emptied": lambda data, ends: b"",
    "cut at a frame boundary": lambda data, ends: data[: ends[len(ends) // 2 - 1]],
    "cut inside a frame": lambda data, ends: data[: ends[len(ends) // 2 - 1] + 5],
}


@pytest.fixture(scope="module")
def rotated(tmp_path_factory):
    """A closed database whose log rotated once (about 66 MiB of writes). A
    transaction holding a change stays open throughout, so that no graph
    image takes the place of the older log file."""
    path = tmp_path_factory.mktemp("rotated") / "db"
    db = velmora.VelmoraDB(str(path))
    held = db.begin_transaction()
    held.execute("INSERT (:Held)")
    for i in range(66):
        db.create_node(["Big"], {"i": i, "blob": bytes([i]) * MiB})
    db.create_edge(1, 66, "SPANS")
    db.close()
    held.rollback()
    files = sorted((path / "wal").glob("wal_*.log"))
    assert len(files) == 2
    return path, files


@pytest.mark.parametrize("damage", list(DAMAGES))
@pytest.mark.parametrize("which", [0, 1], ids=["older file", "newest file"])
def test_every_damaged_file_of_a_rotated_log_is_refused_by_name(tmp_path, rotated, damage, which):
    path, files = rotated
    copy = tmp_path / "db"
    os.makedirs(copy / "wal")
    for f in (path / "wal").iterdir():
        if f != files[which]:
            os.link(f, copy / "wal" / f.name)  # never changed by an open that fails
    data = files[which].read_bytes()
    damaged = DAMAGES[damage](data, frame_ends(data))
    if damaged is not None:
        (copy / "wal" / files[which].name).write_bytes(damaged)
    with pytest.raises(RuntimeError) as info:
        velmora.VelmoraDB(str(copy))
    assert str(info.value).startswith('Storage error: Storage corruption: WAL corruption detected in "%s": '
                                      % (copy / "wal" / files[which].name)), str(info.value)


def test_the_way_back_from_damage_in_an_older_file(tmp_path, rotated):
    """What the error says to do (cut the file, move the later ones away,
    then, as the README says, checkpoint.meta) opens the graph as it stood
    before the damage."""
    path, files = rotated
    copy = tmp_path / "db"
    shutil.copytree(path, copy)
    older = copy / "wal" / files[0].name
    data = older.read_bytes()
    # After the 30th node (CreateNode, two properties, commit), past the
    # first frame, which reserves the held transaction's node id.
    at = frame_ends(data)[1 + 4 * 30 - 1]
    older.write_bytes(data[: at + 6] + bytes([data[at + 6] ^ 0x08]) + data[at + 7 :])
    with pytest.raises(RuntimeError) as info:
        velmora.VelmoraDB(str(copy))
    assert str(info.value).endswith(
        'the log goes on in "wal_00000001.log"; to open the log as it stood before the damage, cut the file to '
        "%d bytes and move the later log files out of the folder" % at
    ), str(info.value)
    os.truncate(older, at)
    os.rename(copy / "wal" / files[1].name, tmp_path / files[1].name)
    with pytest.raises(RuntimeError, match="checkpoint.meta recorded"):
        velmora.VelmoraDB(str(copy))
    (copy / "wal" / "checkpoint.meta").unlink()
    db = velmora.VelmoraDB(str(copy))
    assert (db.node_count, db.edge_count) == (30, 0)
    assert db.get_node(30).properties()["blob"] == bytes([29]) * MiB
    db.close()


def test_the_rotated_log_opens_whole(tmp_path, rotated):
    path, _ = rotated
    shutil.copytree(path, tmp_path / "db")
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    assert (db.node_count, db.edge_count) == (66, 1)
    assert db.get_node(66).properties()["blob"] == bytes([65]) * MiB
    db.close()


def test_every_single_byte_overwrite_of_the_checkpoint_metadata_opens(tmp_path):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    a = db.create_node(["A"], {"x": 1}).id
    db.create_edge(a, db.create_node(["B"]).id, "R")
    expected = public_graph.dump(db, range(5), range(5))
    db.close()
    meta = (path / "wal" / "checkpoint.meta").read_bytes()
    for i in range(len(meta)):
        for byte in {0x00, 0xFF, meta[i] ^ 0x01}:
            copy = tmp_path / ("copy%d_%d" % (i, byte))
            shutil.copytree(path, copy)
            (copy / "wal" / "checkpoint.meta").write_bytes(meta[:i] + bytes([byte]) + meta[i + 1 :])
            with warnings.catch_warnings(record=True) as warned:
                warnings.simplefilter("always")
                db = velmora.VelmoraDB(str(copy))
            assert public_graph.dump(db, range(5), range(5)) == expected, (i, byte)
            # A change inside the checksummed extensions is found, and the
            # metadata written anew is told of, naming it. (A change to the
            # four varints or a marker can leave metadata as an older
            # writer made it, which opening brings up to date silently.)
            texts = [str(w.message) for w in warned if w.category is RuntimeWarning]
            damaged = 'Damaged checkpoint metadata in "%s": ' % (copy / "wal" / "checkpoint.meta")
            assert len(texts) <= 1 and all(t.startswith(damaged) for t in texts), (i, byte, texts)
            if byte == meta[i]:
                assert texts == [], (i, byte)
            elif i > meta.index(0xFE) and meta[i] != 0xFE:
                assert len(texts) == 1, (i, byte)
            db.close()
            shutil.rmtree(copy)


@pytest.mark.parametrize("closed", [True, False], ids=["closed", "killed"])
def test_a_rolled_back_nodes_id_is_never_handed_out_again(tmp_path, closed):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    a = db.create_node(["A"]).id
    tx = db.begin_transaction()
    ghost = tx.execute("INSERT (:T)").nodes()[0].id
    tx.rollback()
    with pytest.raises(RuntimeError, match="^Node not found: %d$" % ghost):
        db.create_edge(a, ghost, "R")
    if closed:
        db.close()
    else:
        # The folder as a killed process leaves it.
        shutil.copytree(path, tmp_path / "copy")
        path = tmp_path / "copy"
    db = velmora.VelmoraDB(str(path))
    assert db.create_node(["B"]).id > ghost
    assert db.execute("MATCH (:A)-[]->(:B) RETURN count() AS c").scalar() == 0
    db.close()


def folder_bytes(path):
    """Every file under `path` with its bytes."""
    return {p.relative_to(path): p.read_bytes() for p in sorted(path.rglob("*")) if p.is_file()}


@pytest.mark.parametrize("ending", ["left open", "rolled back"])
def test_a_transaction_that_changes_nothing_leaves_every_file_at_close(tmp_path, ending):
    """The ids a transaction's INSERT took are logged as it runs (a crash must
    not hand them out again); that changes no graph, so the close after it,
    like one after no change at all, writes no commit, no checkpoint.meta and
    no image, and removes no log file."""
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    a = db.create_node(["A"], {"x": 1}).id
    db.close()
    db = velmora.VelmoraDB(str(path))
    tx = db.begin_transaction()
    ghost = tx.execute("INSERT (:T {y: 2})").nodes()[0].id
    if ending == "rolled back":
        tx.rollback()
    before = folder_bytes(path)
    db.close()
    assert folder_bytes(path) == before
    if ending == "left open":
        tx.rollback()
    db = velmora.VelmoraDB(str(path))
    assert [n.id for n in db.execute("MATCH (n) RETURN n").nodes()] == [a]
    assert db.create_node(["B"]).id > ghost
    db.close()


def test_changes_fail_once_the_log_folder_is_removed_under_an_open_database(tmp_path):
    """Removed while the database is open, the log folder takes the changes
    written to it along: the log's thread finds its file gone at its next
    forcing (within about 100 ms), and from then on every change fails with
    an error naming the folder, instead of being acknowledged and lost."""
    import time

    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    db.create_node(["A"])
    for _ in range(200):
        try:
            shutil.rmtree(path / "wal")
            break
        except OSError:  # the log's thread made a file in it while it was emptied
            time.sleep(0.01)
    assert not (path / "wal").exists()
    deadline = time.monotonic() + 10
    with pytest.raises(RuntimeError) as info:
        while time.monotonic() < deadline:
            db.create_node(["B"])
            time.sleep(0.005)
    text = 'the log folder "%s" or its log file was removed while the database was open' % (path / "wal")
    assert text in str(info.value)
    for change in (lambda: db.create_node(["C"]), lambda: db.execute("INSERT (:D)")):
        with pytest.raises(RuntimeError, match=re.escape(text)):
            change()
    assert db.execute("MATCH (n:A) RETURN count(n) AS c").scalar() == 1  # reads go on
    with pytest.raises(RuntimeError):
        db.close()

