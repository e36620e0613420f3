import array
import datetime as dt
import decimal
import math
import os
import random
import time
import warnings

import pytest

import velmora

UTC = dt.timezone.utc
# A stand-in for a NumPy boolean scalar: the conversion looks at the type's
# __module__ and __name__ and then uses its truth-value slot.
NumpyBool = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: self.flag})


def numpy_bool(flag):
    b = NumpyBool()
    b.flag = flag
    return b


class Indexable:
    def __index__(self):
        return 7


class BigIndex:
    """No int, though its index is one beyond 64 bits: it converts as a float."""

    def __index__(self):
        return 2**64


class BigInt(int):
    pass


class Floaty:
    def __float__(self):
        return 2.5


class ItemsOnly:
    """Item access by index and a length: a sequence for the conversion."""

    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i < 2:
            return i * 10
        raise IndexError(i)


class BrokenIteration:
    def __getitem__(self, i):
        raise RuntimeError("no items")


class Huge:
    """Claims an absurd length; only the items it yields count."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        if i < 1:
            return "only"
        raise IndexError(i)


FROM_PY = [
    (None, "Null"),
    (True, "Bool(true)"),
    (False, "Bool(false)"),
    (numpy_bool(True), "Bool(true)"),
    (numpy_bool(False), "Bool(false)"),
    (0, "Int64(0)"),
    (-5, "Int64(-5)"),
    (2**63 - 1, "Int64(9223372036854775807)"),
    (-(2**63), "Int64(-9223372036854775808)"),
    (BigInt(-5), "Int64(-5)"),
    (Indexable(), "Int64(7)"),
    (BigIndex(), "Float64(18446744073709552000)"),
    (1.5, "Float64(1.5)"),
    (float("inf"), "Float64(inf)"),
    (Floaty(), "Float64(2.5)"),
    (decimal.Decimal("1.5"), "Float64(1.5)"),
    ("1.5", 'String("1.5")'),
    ("", 'String("")'),
    (b"\x01\x02", "Bytes([1; 2 bytes])"),
    (bytearray(b"\x01\x02"), "Bytes([1; 2 bytes])"),
    (memoryview(b"\x01\x02"), "Bytes([1; 2 bytes])"),
    (memoryview(bytearray(b"\x00\x01\x02"))[1:], "Bytes([1; 2 bytes])"),
    ([1, 2], "List([Int64(1), Int64(2)])"),
    ((1, 2), "List([Int64(1), Int64(2)])"),
    (range(3), "List([Int64(0), Int64(1), Int64(2)])"),
    (array.array("d", [0.5]), "List([Float64(0.5)])"),
    (ItemsOnly(), "List([Int64(0), Int64(10)])"),
    (Huge(), 'List([String("only")])'),
    ([], "List([])"),
    ({"b": 1, "a": [None]}, 'Map({PropertyKey("a"): List([Null]), PropertyKey("b"): Int64(1)})'),
    ({}, "Map({})"),
    (dt.datetime(2024, 1, 1, tzinfo=UTC), "Timestamp(Timestamp(1704067200000000\u03bcs))"),
    (dt.datetime(1970, 1, 1, 0, 0, 1, 500000), "Timestamp(Timestamp(1500000\u03bcs))"),
]


@pytest.mark.parametrize("obj,debug", FROM_PY, ids=[repr(o)[:40] for o, _ in FROM_PY])
def test_from_py(testing, obj, debug):
    assert testing.convert_debug(obj) == debug


class BadTimestamp(dt.datetime):
    def timestamp(self):
        return "soon"


class BadZone(dt.tzinfo):
    def utcoffset(self, when):
        raise LookupError("no offset here")


def lone_surrogate():
    return "\ud800"


REFUSED = [
    (set(), "Unsupported Python type: set"),
    ((x for x in []), "Unsupported Python type: generator"),
    ([1, {2}], "Unsupported Python type: set"),
    ({1: "a"}, "Dict key must be string: TypeError: 'int' object cannot be cast as 'str'"),
    (lone_surrogate(), "Unsupported Python type: str"),
    (
        {lone_surrogate(): 1},
        "Dict key must be string: UnicodeEncodeError: 'utf-8' codec can't encode character "
        "'\\ud800' in position 0: surrogates not allowed",
    ),
    (dt.date(2020, 1, 1), "Unsupported Python type: date"),
    (dt.time(1, 2), "Unsupported Python type: time"),
    (dt.timedelta(1), "Unsupported Python type: timedelta"),
    (BadTimestamp(2020, 1, 1), "Failed to get datetime timestamp: TypeError: must be real number, not str"),
    (dt.datetime(2020, 1, 1, tzinfo=BadZone()), "Failed to get datetime timestamp: LookupError: no offset here"),
    (BrokenIteration(), "Unsupported Python type: BrokenIteration"),
    (velmora.Value.integer(1), "Unsupported Python type: Value"),
    (object(), "Unsupported Python type: object"),
]


@pytest.mark.parametrize("obj,message", REFUSED, ids=[m for _, m in REFUSED])
def test_from_py_refused(testing, obj, message):
    with pytest.raises(ValueError) as info:
        testing.convert_debug(obj)
    assert info.value.args == (message,)


# An int outside the signed 64-bit range is refused, not rounded to a float;
# the message says where in the value it stood.
OVERSIZED = [
    (2**63, ""),
    (-(2**63) - 1, ""),
    (10**400, ""),
    (BigInt(2**64), ""),
    ([1, 2**64], ": at [1]"),
    ({"a": [0, (1, 2**70)]}, ": at ['a'][1][1]"),
    ({"it's": {"": 2**63}}, ": at [\"it's\"]['']"),
]


@pytest.mark.parametrize("obj,where", OVERSIZED, ids=[repr(o)[:30] for o, _ in OVERSIZED])
def test_from_py_oversized_int(testing, obj, where):
    with pytest.raises(OverflowError) as info:
        testing.convert_debug(obj)
    assert info.value.args == ("Python int too large to convert to a 64-bit integer" + where,)


# Through every method that takes values: refused whole, naming the property
# or parameter; nothing is created, changed or logged, and no id is used.
OVERSIZED_CALLS = [
    (lambda db, n, e: db.create_node(["T"], {"ok": 1, "big": 2**70 + 1}), "property 'big'"),
    (lambda db, n, e: db.create_node(["T"], {"x": [1, 2**64]}), "property 'x' at [1]"),
    (lambda db, n, e: db.create_node(["T"], {"x": 10**400}), "property 'x'"),
    (lambda db, n, e: db.create_edge(n, n, "R", {"m": {"a": [2**63]}}), "property 'm' at ['a'][0]"),
    (lambda db, n, e: db.set_node_property(n, "k", -(2**63) - 1), "property 'k'"),
    (lambda db, n, e: db.set_edge_property(e, "w", (0, 2**64)), "property 'w' at [1]"),
    (lambda db, n, e: db.execute("MATCH (n) WHERE n.k = $p RETURN n", {"p": 2**70}), "parameter 'p'"),
    (lambda db, n, e: db.execute("INSERT (:T {v: $v})", {"v": [2**64]}), "parameter 'v' at [0]"),
    (lambda db, n, e: db.begin_transaction().execute("INSERT (:T {v: $v})", {"v": 2**64}), "parameter 'v'"),
    (lambda db, n, e: db.query("MATCH (n) RETURN n").param("p", 2**64), "parameter 'p'"),
]


@pytest.mark.parametrize("call,where", OVERSIZED_CALLS, ids=[w for _, w in OVERSIZED_CALLS])
def test_oversized_ints_are_refused_where_they_stand(tmp_path, call, where):
    path = tmp_path / "db"
    db = velmora.VelmoraDB(str(path))
    n = db.create_node(["T"], {"k": 1}).id
    e = db.create_edge(n, n, "R", {"w": 2}).id
    log = max((path / "wal").glob("wal_*.log"))
    size = log.stat().st_size
    with pytest.raises(OverflowError) as info:
        call(db, n, e)
    assert info.value.args == ("Python int too large to convert to a 64-bit integer: " + where,)
    assert log.stat().st_size == size
    assert (db.node_count, db.edge_count) == (1, 1)
    assert db.get_node(n).properties() == {"k": 1} and db.get_edge(e).properties() == {"w": 2}
    assert db.create_node([]).id == n + 1


def test_round_trip_to_plain_objects(testing):
    assert testing.roundtrip(True) is True
    assert testing.roundtrip(None) is None
    nan = testing.roundtrip(float("nan"))
    assert isinstance(nan, float) and math.isnan(nan)
    assert math.copysign(1.0, testing.roundtrip(-0.0)) == -1.0
    assert testing.roundtrip(b"ab") == b"ab"
    assert list(testing.roundtrip({"b": 1, "a": 2})) == ["a", "b"]
    assert testing.roundtrip({"k": [1, "x", {"z": b""}]}) == {"k": [1, "x", {"z": b""}]}
    assert testing.roundtrip(-(2**63)) == -(2**63) and type(testing.roundtrip(2**63 - 1)) is int


def test_self_containing_and_deep_containers_fail_cleanly(testing):
    looped = []
    looped.append(looped)
    d = {}
    d["self"] = d
    for obj in (looped, d, [1, [2, looped]]):
        with pytest.raises(ValueError, match="contains itself"):
            testing.convert_debug(obj)
    deep = []
    for _ in range(10_000):
        deep = [deep]
    with pytest.raises(ValueError, match="Nesting deeper than 256"):
        testing.convert_debug(deep)
    ok = []
    for _ in range(255):
        ok = [ok]
    assert testing.convert_debug(ok).count("List(") == 256
    # The same object twice side by side is no cycle.
    shared = [1]
    assert testing.roundtrip([shared, shared]) == [[1], [1]]


def test_dict_changed_during_conversion_is_an_error(testing):
    d = {"a": 0}

    class Grows:
        def __index__(self):
            d["b"] = 1
            return 1

    d["a"] = Grows()
    with pytest.raises(ValueError, match="changed size"):
        testing.convert_debug(d)


# Datetimes: exact microseconds, naive ones taken as UTC both ways.


def test_random_datetimes_round_trip_exactly(testing):
    rng = random.Random(5)
    for _ in range(2000):
        naive = dt.datetime(1, 1, 1) + dt.timedelta(microseconds=rng.randrange(315537897600000000))
        assert testing.roundtrip(naive) == naive
        aware = naive.replace(tzinfo=UTC) if naive.year > 1 else naive
        assert testing.roundtrip(aware) == naive


def test_naive_datetime_is_utc_whatever_the_local_zone(testing):
    old = os.environ.get("TZ")
    os.environ["TZ"] = "America/New_York"
    time.tzset()
    try:
        naive = dt.datetime(2024, 7, 1, 12, 30, 0, 1)
        assert testing.roundtrip(naive) == naive
        assert testing.convert_debug(dt.datetime(1970, 1, 1)) == "Timestamp(Timestamp(0\u03bcs))"
    finally:
        if old is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = old
        time.tzset()


def test_aware_datetime_converts_by_offset(testing):
    plus_two = dt.timezone(dt.timedelta(hours=2))
    assert testing.roundtrip(dt.datetime(2024, 1, 1, 2, 0, tzinfo=plus_two)) == dt.datetime(2024, 1, 1)
    assert testing.convert_debug(dt.datetime(1969, 12, 31, 23, 59, 59, 999999)) == (
        "Timestamp(Timestamp(-1\u03bcs))"
    )


def zone(hours):
    return dt.timezone(dt.timedelta(hours=hours))


# Aware datetimes at the ends of the range: (value, the naive UTC datetime read
# back, or None when the instant has none and the write is refused).
RANGE_ENDS = [
    (dt.datetime(1, 1, 1, 0, 30, tzinfo=zone(1)), None),
    (dt.datetime(9999, 12, 31, 23, 0, tzinfo=zone(-2)), None),
    (dt.datetime(1, 1, 1, 0, 0, 0, 1, tzinfo=zone(0.5)), None),
    (dt.datetime(1, 1, 1, 1, 0, tzinfo=zone(1)), dt.datetime(1, 1, 1)),
    (dt.datetime(9999, 12, 31, 21, 59, 59, 999999, tzinfo=zone(-2)), dt.datetime(9999, 12, 31, 23, 59, 59, 999999)),
    (dt.datetime(1, 1, 1, 0, 30, tzinfo=zone(-1)), dt.datetime(1, 1, 1, 1, 30)),
]


@pytest.mark.parametrize("value, back", RANGE_ENDS, ids=str)
def test_aware_datetimes_at_the_range_ends_read_back_or_are_refused(tmp_path, value, back):
    path = str(tmp_path / "db")
    db = velmora.VelmoraDB(path)
    if back is None:
        with pytest.raises(ValueError, match=r"^Datetime outside the storable range \(.*\): " + str(value).replace("+", r"\+") + "$"):
            db.create_node(["T"], {"t": value})
        with pytest.raises(ValueError, match="outside the storable range"):
            db.execute("MATCH (n) WHERE n.t = $t RETURN n", {"t": value})
        assert db.node_count == 0
    else:
        node = db.create_node(["T"], {"t": value}).id
        assert db.get_node(node).properties() == {"t": back}
        assert db.execute("MATCH (n) RETURN n.t AS t").scalar() == back
        db.close()
        db = velmora.VelmoraDB(path)
        assert db.get_node(node).properties() == {"t": back}
    db.close()


def test_a_timestamp_method_beyond_the_range_is_refused(testing):
    class Far(dt.datetime):
        def timestamp(self):
            return 1e300

    with pytest.raises(ValueError, match="^Datetime outside the storable range"):
        testing.convert_debug(Far(2000, 1, 1))


def test_datetime_subclass_with_its_own_timestamp(testing):
    class Fixed(dt.datetime):
        def timestamp(self):
            return 1.000001

    assert testing.convert_debug(Fixed(2000, 1, 1)) == "Timestamp(Timestamp(1000001\u03bcs))"


def test_timestamp_to_datetime(testing):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert testing.timestamp_to_py(1_500_000) == dt.datetime(1970, 1, 1, 0, 0, 1, 500000)
        assert testing.timestamp_to_py(-1) == dt.datetime(1969, 12, 31, 23, 59, 59, 999999)
        assert testing.timestamp_to_py(253402300799999999) == dt.datetime(9999, 12, 31, 23, 59, 59, 999999)
        assert testing.timestamp_to_py(253402300800000000) is None
        assert testing.timestamp_to_py(-62135596800000000) == dt.datetime(1, 1, 1)
        assert testing.timestamp_to_py(-62135596800000001) is None
        assert testing.timestamp_to_py(2**63 - 1) is None
        assert testing.timestamp_to_py(-(2**63)) is None
        assert testing.timestamp_to_py(0).tzinfo is None
