"""Node and edge identifiers stay below 2**63, so that every path (graph
methods, query results, the log) shows the same number for an entity."""

import struct
import zlib

import pytest

import velmora


def varint(v):
    # The log's integer encoding: one byte below 0xFB, else a marker and 2, 4 or 8 bytes.
    if v < 0xFB:
        return bytes([v])
    if v <= 0xFFFF:
        return b"\xfb" + struct.pack("<H", v)
    if v <= 0xFFFFFFFF:
        return b"\xfc" + struct.pack("<I", v)
    return b"\xfd" + struct.pack("<Q", v)


def frame(payload):
    return struct.pack("<I", len(payload)) + payload + struct.pack("<I", zlib.crc32(payload))


def append_to_log(path, *payloads):
    log = max((path / "wal").glob("wal_*.log"))
    with open(log, "ab") as f:
        for p in payloads:
            f.write(frame(p))


CREATE_NODE, CREATE_EDGE, SET_NODE_PROPERTY, TX_COMMIT = 0, 2, 4, 6


@pytest.mark.parametrize(
    "payload, named",
    [
        (varint(CREATE_NODE) + varint(2**63 + 1) + varint(0), "CreateNode record names node id 9223372036854775809"),
        (
            varint(CREATE_EDGE) + varint(3) + varint(0) + varint(2**63) + varint(1) + b"T",
            "CreateEdge record names node id 9223372036854775808",
        ),
        (
            varint(SET_NODE_PROPERTY) + varint(2**64 - 2) + varint(1) + b"k" + b"\x00",
            "SetNodeProperty record names node id 18446744073709551614",
        ),
    ],
)
def test_a_log_naming_an_id_beyond_the_range_does_not_open(tmp_path, payload, named):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    db.create_node(["A"])
    db.close()
    append_to_log(path, payload, varint(TX_COMMIT) + varint(1))
    with pytest.raises(RuntimeError) as info:
        velmora.VelmoraDB(str(path))
    assert named + ", outside the identifier range (below 9223372036854775808)" in str(info.value)


def test_no_call_writes_an_id_beyond_the_range(tmp_path):
    path = str(tmp_path / "db")
    db = velmora.VelmoraDB(path)
    a = db.create_node(["A"], {"k": 1})
    with pytest.raises(RuntimeError, match="node id 9223372036854775808 is outside the identifier range"):
        db.create_edge(a.id, 2**63, "T")
    with pytest.raises(RuntimeError, match="^Node not found: 9223372036854775809$"):
        db.set_node_property(2**63 + 1, "k", 2)
    with pytest.raises(RuntimeError, match="^Edge not found: 18446744073709551614$"):
        db.set_edge_property(2**64 - 2, "k", 2)
    assert db.edge_count == 0
    db.close()
    db = velmora.VelmoraDB(path)
    assert [r["n"] for r in db.execute("MATCH (n) RETURN n")] == [a.id]
    assert db.get_node(a.id).properties() == {"k": 1}
    db.close()
