"""What a database directory whose process never closed it (killed, or ended
by os._exit) opens to when its log files were damaged or joined by stray
files: a damaged frame with whole frames after it, or a file that does not
continue the log, is refused by name and nothing is changed; files that are
not the log's are never read; a tail torn by the end of the process is cut
back as before."""

import os
import random
import re
import shutil
import struct
import subprocess
import sys
import textwrap
import warnings
import zlib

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
    held = None
    for i in range(BLOBS):
        db.create_node(["Big"], {"i": i, "blob": bytes([i]) * (1 << 20)})
        if held is None:
            # A transaction holding a change keeps a graph image from taking
            # the older log file's place, whenever the kill comes.
            held = db.begin_transaction()
            held.execute("DELETE n")  # the first node, left uncommitted
    for i in range(SMALL):
        db.create_node(["W"], {"i": i})
    os._exit(0)
    """
)


def write_and_exit(path, blobs, small=SMALL):
    """A child process writes `blobs` 1 MiB nodes (66 make the log rotate)
    then `small` small ones, and ends without closing the database. From
    the first 1 MiB node on, a transaction holds an uncommitted change, so
    that the log keeps all its files."""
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
    logs = written_logs(path / "wal")
    assert len(logs) == (2 if request.param else 1)
    # The file the writer may have made ahead, empty, goes: the tests damage
    # the newest file of the log as it stood.
    for f in (path / "wal").glob("wal_*.log"):
        if f.name > logs[-1].name and f.stat().st_size == 0:
            f.unlink()
    return path, request.param


@pytest.fixture(scope="module")
def other(tmp_path_factory):
    """Another database's log file: five nodes of its own (taken before the
    close, which folds the log into a graph image)."""
    path = tmp_path_factory.mktemp("other") / "db"
    kept = tmp_path_factory.mktemp("other-log") / "wal_00000000.log"
    with velmora.VelmoraDB(str(path)) as db:
        for i in range(5):
            db.create_node(["Y"], {"y": i})
        shutil.copy(path / "wal" / "wal_00000000.log", kept)
    return kept


def written_logs(wal):
    """The log files that hold bytes, oldest first: the writer may have made
    the next file ahead, empty, before its process ended."""
    return [f for f in sorted(wal.glob("wal_*.log")) if f.stat().st_size > 0]


def copy_db(source, target):
    """A copy of a database directory; the log files older than the newest
    that holds bytes are hard links (no open writes them), the rest and the
    metadata real copies."""
    (target / "wal").mkdir(parents=True)
    newest = written_logs(source / "wal")[-1]
    for f in (source / "wal").iterdir():
        if f.name.startswith("wal_") and f.name < newest.name:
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
    # What a writer killed while it wrote the metadata leaves stays too.
    (tmp_path / "db" / "wal" / "checkpoint.meta.tmp").write_bytes(b"\x00\x01")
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


def frame_spans(data):
    """(start, end) of each whole frame of a log file, in order."""
    spans, at = [], 0
    while len(data) - at >= 8:
        (n,) = struct.unpack_from("<I", data, at)
        if len(data) - at < n + 8:
            break
        spans.append((at, at + n + 8))
        at += n + 8
    return spans


def with_payload(data, start, end, payload):
    """The frame at [start, end) replaced by one around `payload`, its checksum right."""
    frame = struct.pack("<I", len(payload)) + payload + struct.pack("<I", zlib.crc32(payload))
    return data[:start] + frame + data[end:]


def set_byte(data, at, value):
    return data[:at] + bytes([value]) + data[at + 1 :]


DAMAGES = {
    "a payload bit flipped": lambda d, s, e: set_byte(d, s + 5, d[s + 5] ^ 0x10),
    "its length field grown": lambda d, s, e: d[:s] + struct.pack("<I", e - s - 7) + d[s + 4 :],
    "a length beyond the file": lambda d, s, e: d[:s] + struct.pack("<I", 0xFFFFFF00) + d[s + 4 :],
    "undecodable, its checksum right": lambda d, s, e: with_payload(d, s, e, b"\xee" + d[s + 5 : e - 4]),
    "zeroed": lambda d, s, e: d[:s] + bytes(e - s) + d[e:],
    "cut short": lambda d, s, e: d[: s + 6] + d[e:],
}

TEXTS = {
    "a payload bit flipped": "Storage error: Storage corruption: WAL checksum mismatch",
    "its length field grown": "Storage error: Storage corruption: WAL checksum mismatch",
    "a length beyond the file": "I/O error: unexpected end of file",
    "undecodable, its checksum right": "Serialization error: ",
    "zeroed": "Serialization error: ",
    "cut short": "Storage error: Storage corruption: WAL checksum mismatch",
}


def committed_small_nodes(data, end):
    """How many small nodes a log file holds committed before byte `end`."""
    commits = big = 0
    for s, e in frame_spans(data[:end]):
        payload = data[s + 4 : e - 4]
        commits += payload[0] == 6  # TxCommit
        big += payload[0] == 0 and b"\x01\x03Big" in payload  # a CreateNode of a 1 MiB node
    return commits - big


@pytest.mark.parametrize("damage", list(DAMAGES))
def test_a_damaged_frame_with_whole_frames_after_it_is_refused(tmp_path, killed, damage):
    path, blobs = killed
    newest = copy_db(path, tmp_path / "db")
    data = newest.read_bytes()
    spans = frame_spans(data)
    index = len(spans) // 2
    start, end = spans[index]
    newest.write_bytes(DAMAGES[damage](data, start, end))
    before = snapshot(tmp_path / "db")
    with pytest.raises(RuntimeError) as info:
        velmora.VelmoraDB(str(tmp_path / "db"))
    message = str(info.value)
    prefix = 'Storage error: Storage corruption: WAL corruption detected in "%s": the frame at byte %d is damaged (' % (
        newest,
        start,
    )
    suffix = (
        ") and %d whole frames follow it; to open the log as it stood before the damage, cut the file to %d bytes"
        % (len(spans) - index - 1, start)
    )
    assert message.startswith(prefix + TEXTS[damage]) and message.endswith(suffix), message
    # Nothing was cut, appended or written anew.
    assert snapshot(tmp_path / "db") == before
    # As the README says: cut at that offset, the log opens as it stood before the damage.
    os.truncate(newest, start)
    nodes, _, count, _ = graph(tmp_path / "db", blobs)
    kept = committed_small_nodes(data, start)
    assert 0 < kept < SMALL
    assert (nodes, count) == (expected_graph(blobs, kept)[0], blobs + kept)


TAILS = {
    "the last frame cut short": (lambda d, spans: d[:-3], SMALL - 1),
    "the last frame's checksum broken": (lambda d, spans: set_byte(d, len(d) - 1, d[-1] ^ 0xFF), SMALL - 1),
    "a zero-filled tail": (lambda d, spans: d + bytes(4096), SMALL),
    "a garbage tail": (lambda d, spans: d + random.Random(7).randbytes(3000), SMALL),
    "a stray length field": (lambda d, spans: d + struct.pack("<I", 5), SMALL),
}


@pytest.mark.parametrize("tail", list(TAILS))
def test_a_torn_tail_with_nothing_whole_after_it_is_cut_back(tmp_path, killed, tail):
    path, blobs = killed
    newest = copy_db(path, tmp_path / "db")
    data = newest.read_bytes()
    damage, kept = TAILS[tail]
    damaged = damage(data, frame_spans(data))
    newest.write_bytes(damaged)
    with pytest.warns(RuntimeWarning) as warned:
        db = velmora.VelmoraDB(str(tmp_path / "db"))
    # Cut back to its whole frames on opening (a TxAbort may follow them;
    # closing then folds the log into a graph image), and it goes on.
    assert newest.read_bytes()[: len(data) - 40] == data[: len(data) - 40]
    # A warning names the file and what was cut: all from a frame boundary on.
    texts = [str(w.message) for w in warned]
    cuts = [re.match(r'Cut (\d+) bytes off the end of the log file "(.*)" after byte (\d+): ', t) for t in texts]
    (cut,) = [(int(m[1]), m[2], int(m[3])) for m in cuts if m]
    assert cut[1] == str(newest) and cut[0] + cut[2] == len(damaged), texts
    assert cut[2] in [end for _, end in frame_spans(damaged)], texts
    assert public_graph.dump(db, range(blobs, blobs + SMALL + 5), []) == expected_graph(blobs, kept)
    db.close()
    with velmora.VelmoraDB(str(tmp_path / "db")) as db:
        db.create_node(["After"])
    assert graph(tmp_path / "db", blobs)[2] == blobs + kept + 1


def test_the_readme_way_back_after_a_close(tmp_path):
    """A closed database: checkpoint.meta recorded the whole file, so after the
    cut it is removed too, as the README says; it is written anew."""
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    for i in range(20):
        db.create_node(["W"], {"i": i})
    # A transaction holding changes over the close keeps the log whole: no
    # graph image takes the place of its file.
    held = db.begin_transaction()
    held.execute("DELETE n")
    db.close()
    held.rollback()
    newest = path / "wal" / "wal_00000000.log"
    data = newest.read_bytes()
    start, end = frame_spans(data)[30]  # the CreateNode of node 10
    newest.write_bytes(DAMAGES["a payload bit flipped"](data, start, end))
    with pytest.raises(RuntimeError, match="cut the file to %d bytes$" % start):
        velmora.VelmoraDB(str(path))
    os.truncate(newest, start)
    with pytest.raises(RuntimeError, match="checkpoint.meta recorded %d" % len(data)):
        velmora.VelmoraDB(str(path))
    (path / "wal" / "checkpoint.meta").unlink()
    assert graph(path, 0, 20) == expected_graph(0, 10)
    assert (path / "wal" / "checkpoint.meta").exists()


def test_a_large_value_cut_short_by_a_kill_is_a_torn_tail(tmp_path):
    """The process killed while it wrote a 16 MiB photo: the frame is cut
    short, and its random bytes, read at every offset, hold many lengths that
    fit the file; none is a whole frame, so the tail is cut and it opens."""
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    db.create_node(["A"], {"i": 1})
    db.create_node(["Photo"], {"jpeg": random.Random(29).randbytes(16 * MiB)})
    shutil.copytree(path, tmp_path / "killed")  # as the killed process left it
    db.close()
    newest = tmp_path / "killed" / "wal" / "wal_00000000.log"
    data = newest.read_bytes()
    start, end = max(frame_spans(data), key=lambda span: span[1] - span[0])
    newest.write_bytes(data[: (start + end) // 2])
    nodes, _, count, _ = graph(tmp_path / "killed", 0, 2)
    assert (nodes, count) == ({0: (["A"], {"i": 1})}, 1)


def test_what_opening_cuts_or_writes_anew_is_a_warning_naming_the_file(tmp_path):
    """The warnings come in the opening thread once the database is open; an
    opening that changes nothing stays silent, and a warnings filter that
    makes them errors fails the open without losing the repair."""
    path = tmp_path / "db"
    write_and_exit(path, 0, 50)
    newest = path / "wal" / "wal_00000000.log"
    meta = path / "wal" / "checkpoint.meta"
    shutil.copytree(path, tmp_path / "clean")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert graph(tmp_path / "clean", 0, 50) == expected_graph(0, 50)  # killed, but nothing to cut

    data = newest.read_bytes()
    newest.write_bytes(data + b"abc")
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        db = velmora.VelmoraDB(str(path))
        assert db.node_count == 50
    assert [(w.category, str(w.message), w.filename) for w in warned] == [
        (
            RuntimeWarning,
            'Cut 3 bytes off the end of the log file "%s" after byte %d: they held no whole record, as a write '
            "cut short by a crash leaves" % (newest, len(data)),
            __file__,
        )
    ]
    db.close()

    flipped = bytearray(meta.read_bytes())
    flipped[-1] ^= 0xFF
    meta.write_bytes(bytes(flipped))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning) as info:
            velmora.VelmoraDB(str(path))
    assert str(info.value).startswith('Damaged checkpoint metadata in "%s": ' % meta), str(info.value)
    assert str(info.value).endswith(" and writing it anew")
    # Written anew before the warning: the next open is silent.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert graph(path, 0, 50) == expected_graph(0, 50)


def frame(payload):
    return struct.pack("<I", len(payload)) + payload + struct.pack("<I", zlib.crc32(payload))


@pytest.mark.parametrize("after", [1, 9, 365_527])
def test_the_whole_frames_after_a_damaged_one_are_counted_exactly(tmp_path, after):
    """However many short frames follow the damage (each a node deletion,
    whose checksum costs a search that reads whole KiBs its own length),
    the error names exactly how many."""
    wal = tmp_path / "db" / "wal"
    wal.mkdir(parents=True)
    damaged = bytearray(frame(b"\x00\x05\x01\x01A"))  # CreateNode 5 :A
    damaged[-1] ^= 0xFF
    data = frame(b"\x00\x04\x00") + frame(b"\x06\x01") + bytes(damaged) + frame(b"\x01\x05") * after
    (wal / "wal_00000000.log").write_bytes(data)
    with pytest.raises(RuntimeError) as info:
        velmora.VelmoraDB(str(tmp_path / "db"))
    assert str(info.value).endswith(
        ") and %d whole frame%s follow%s it; to open the log as it stood before the damage, cut the file to 21 bytes"
        % (after, "s" if after > 1 else "", "" if after > 1 else "s")
    ), str(info.value)


def open_warnings(path):
    """The RuntimeWarnings of opening (and closing) the directory, and its node count."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with velmora.VelmoraDB(str(path)) as db:
            count = db.node_count
    return [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)], count


def test_a_log_emptied_after_its_database_was_left_open_is_warned_of(tmp_path):
    written, fresh = tmp_path / "written", tmp_path / "fresh"
    write_and_exit(written, 0, small=5)
    write_and_exit(fresh, 0, small=0)
    (log,) = written_logs(written / "wal")
    log.write_bytes(b"")
    messages, count = open_warnings(written)
    assert count == 0
    assert len(messages) == 1, messages
    assert messages[0].startswith('The log file "%s" is empty, but it was written to after checkpoint.meta' % log)
    assert "the records written to it are gone" in messages[0]
    # Said once: the next opening says nothing, and the database goes on.
    assert open_warnings(written) == ([], 0)
    with velmora.VelmoraDB(str(written)) as db:
        db.create_node(["After"])
    assert open_warnings(written) == ([], 1)
    # A database whose process ended before it wrote anything opens quietly;
    # so does it after an opening cut its file back to nothing.
    assert open_warnings(fresh) == ([], 0)
    (fresh / "wal" / log.name).write_bytes(b"\x09\x00")
    messages, _ = open_warnings(fresh)
    assert len(messages) == 1 and messages[0].startswith("Cut 2 bytes off the end of the log file"), messages
    assert open_warnings(fresh) == ([], 0)
