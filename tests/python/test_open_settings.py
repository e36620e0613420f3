"""The keyword-only settings of VelmoraDB(...) and VelmoraDB.open(...):
`threads` caps the threads a split statement uses (VELMORA_THREADS capping
it further), `memory_limit` bounds a statement's memory (VELMORA_MEMORY_LIMIT
capping it further). Bad values are refused before anything is opened."""

import os
import time

import pytest

import velmora
from thread_ticks import busy_thread_ticks

OPENERS = [
    pytest.param(lambda path, **kw: velmora.VelmoraDB(**kw), id="VelmoraDB()"),
    pytest.param(lambda path, **kw: velmora.VelmoraDB(str(path), **kw), id="VelmoraDB(path)"),
    pytest.param(lambda path, **kw: velmora.VelmoraDB.open(str(path), **kw), id="open(path)"),
]


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("name", ["threads", "memory_limit"])
def test_good_values_open(tmp_path, opener, name):
    for value in (1, 3, Index(2), 10**30, None):
        db = opener(tmp_path / "d", **{name: value})
        db.create_node(["P"])
        db.close()


BAD = [
    (0, ValueError, "argument '{}': must be 1 or more, not 0"),
    (-5, ValueError, "argument '{}': must be 1 or more, not -5"),
    (-(10**30), ValueError, "argument '{}': must be 1 or more, not -" + "1" + "0" * 30),
    (True, TypeError, "argument '{}': a bool is not a count, give an int"),
    (False, TypeError, "argument '{}': a bool is not a count, give an int"),
    (2.0, TypeError, "argument '{}': 'float' object cannot be interpreted as an integer"),
    ("2", TypeError, "argument '{}': 'str' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("name", ["threads", "memory_limit"])
@pytest.mark.parametrize("value,exc,message", BAD, ids=[repr(v) for v, _, _ in BAD])
def test_bad_values_are_refused_and_open_nothing(tmp_path, opener, name, value, exc, message):
    with pytest.raises(exc) as info:
        opener(tmp_path / "d", **{name: value})
    assert type(info.value) is exc and info.value.args == (message.format(name),)
    assert not (tmp_path / "d").exists()


def test_the_settings_are_keyword_only(tmp_path):
    with pytest.raises(TypeError, match=r"^VelmoraDB\(\) takes from 0 to 1 positional arguments but 2 were given$"):
        velmora.VelmoraDB(None, 2)
    with pytest.raises(TypeError, match=r"^VelmoraDB.open\(\) takes 1 positional argument but 2 were given$"):
        velmora.VelmoraDB.open(str(tmp_path / "d"), 2)
    with pytest.raises(TypeError, match=r"^VelmoraDB\(\) got an unexpected keyword argument 'thread'$"):
        velmora.VelmoraDB(thread=2)


@pytest.mark.parametrize("text", ["0", "-1", "abc", "1e9", " 5", "5 ", "1.5"])
def test_a_bad_memory_variable_is_a_value_error_naming_it(tmp_path, monkeypatch, text):
    monkeypatch.setenv("VELMORA_MEMORY_LIMIT", text)
    for opener in (lambda: velmora.VelmoraDB(), lambda: velmora.VelmoraDB(str(tmp_path / "d"), memory_limit=5)):
        with pytest.raises(ValueError) as info:
            opener()
        assert info.value.args == ("VELMORA_MEMORY_LIMIT must be a number of bytes, 1 or more, not %r" % text,)
    assert not (tmp_path / "d").exists()


def test_a_good_or_empty_memory_variable_opens(monkeypatch):
    for text in ("", "1", "1073741824", "9" * 40):
        monkeypatch.setenv("VELMORA_MEMORY_LIMIT", text)
        velmora.VelmoraDB(memory_limit=2).close()
        velmora.VelmoraDB().close()


# A read driven by a scan of this many nodes or more is split across threads.
SPLIT_NODES = 60_000
HEAVY = "MATCH (a:P), (b:Q) WHERE a.i + b.i = -1 RETURN count(a)"


def fill(db):
    for i in range(SPLIT_NODES):
        db.create_node(["P"], {"i": i})
    for i in range(60):
        db.create_node(["Q"], {"i": i})


def helpers_used(db, runs=3):
    """The most threads other than the calling one that used the processor
    while one run of the heavy statement ran."""
    most = 0
    for _ in range(runs):
        before = busy_thread_ticks()
        assert db.execute(HEAVY).scalar() == 0
        after = busy_thread_ticks()
        most = max(most, sum(1 for t, n in after.items() if n > before.get(t, 0)))
    return most


@pytest.mark.needs_queries
@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
@pytest.mark.skipif((os.cpu_count() or 1) < 3, reason="needs three processors")
def test_threads_caps_a_split_statement_and_the_variable_caps_it_further(monkeypatch):
    monkeypatch.delenv("VELMORA_THREADS", raising=False)
    capped = velmora.VelmoraDB(threads=2)
    fill(capped)
    time.sleep(0.2)  # the threads of earlier tests settle
    assert helpers_used(capped) <= 1
    alone = velmora.VelmoraDB(threads=1)
    fill(alone)
    assert helpers_used(alone) == 0
    free = velmora.VelmoraDB(threads=64)
    fill(free)
    assert helpers_used(free) >= 2  # the control: without the cap more threads join
    monkeypatch.setenv("VELMORA_THREADS", "1")
    assert helpers_used(free) == 0
