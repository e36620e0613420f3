"""Sequences and dicts that misreport their length, or change while they are
read, at every entry point that takes one from Python: a clear exception or
the items really there, never SystemError, never a crash."""

import asyncio

import networkx as nx
import pytest

import velmora


class Seq:
    """Items "A", "B", ... as iteration yields them, with a chosen __len__."""

    def __init__(self, n=1, length=None, len_error=None, fail_after=None):
        self.items = [chr(ord("A") + i) for i in range(n)]
        self.length = length
        self.len_error = len_error
        self.fail_after = fail_after

    def __len__(self):
        if self.len_error:
            raise self.len_error
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        for i, item in enumerate(self.items):
            if i == self.fail_after:
                raise RuntimeError("broken iteration")
            yield item


class GetItemOnly:
    """No __iter__: iteration goes by index until IndexError."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        if i == 0:
            return "A"
        raise IndexError(i)


class Grows(Seq):
    def __iter__(self):
        yield from self.items
        yield "Z"


# (name, the object, what list(obj) gives or raises, what a value converts to)
# Labels are taken as list() takes them; a value converted to a list takes the
# items iteration yields and treats the length as a hint only.
CASES = [
    ("length 2**62", lambda: Seq(1, 2**62), MemoryError, ["A"]),
    ("length past the index range", lambda: Seq(1, 2**63), OverflowError, ["A"]),
    ("negative length", lambda: Seq(1, -1), ValueError, ["A"]),
    ("__len__ raises ValueError", lambda: Seq(1, len_error=ValueError("no length")), ValueError, ["A"]),
    ("__len__ raises TypeError", lambda: Seq(1, len_error=TypeError("no length")), ["A"], ["A"]),
    ("length below the items", lambda: Seq(3, 1), ["A", "B", "C"], ["A", "B", "C"]),
    ("length above the items", lambda: Seq(1, 5), ["A"], ["A"]),
    ("iteration yields more", lambda: Grows(1), ["A", "Z"], ["A", "Z"]),
    ("index-only with length 2**62", GetItemOnly, MemoryError, ["A"]),
    ("iteration fails midway", lambda: Seq(3, fail_after=1), RuntimeError, ValueError),
]
IDS = [c[0] for c in CASES]


def outcome(call):
    try:
        return call()
    except Exception as e:  # noqa: BLE001 - the exception type is the outcome
        assert not isinstance(e, SystemError), e
        return type(e)


@pytest.mark.parametrize("name, make, as_list, _", CASES, ids=IDS)
def test_labels(db, name, make, as_list, _):
    assert outcome(lambda: list(make())) == as_list  # the table matches Python's own list()
    assert outcome(lambda: db.create_node(make()).labels) == as_list
    created = 0 if isinstance(as_list, type) else 1
    assert db.node_count == created


@pytest.mark.parametrize("name, make, _, value", CASES, ids=IDS)
def test_values(db, name, make, _, value):
    a = db.create_node(["N"]).id
    e = db.create_edge(a, a, "E").id

    def read_node_property():
        db.set_node_property(a, "p", make())
        return db.get_node(a).properties()["p"]

    def read_edge_property():
        db.set_edge_property(e, "p", make())
        return db.get_edge(e).properties()["p"]

    async def run_async():
        result = await db.execute_async("MATCH (n:N) RETURN $p AS p", {"p": make()})
        return result.rows()[0][0]

    tx = db.begin_transaction()
    calls = {
        "create_node": lambda: db.create_node(["M"], {"p": make()}).properties()["p"],
        "create_edge": lambda: db.create_edge(a, a, "F", {"p": make()}).properties()["p"],
        "set_node_property": read_node_property,
        "set_edge_property": read_edge_property,
        "execute": lambda: db.execute("MATCH (n:N) RETURN $p AS p", {"p": make()})[0]["p"],
        "Transaction.execute": lambda: tx.execute("MATCH (n:N) RETURN $p AS p", {"p": make()})[0]["p"],
        "execute_async": lambda: asyncio.run(run_async()),
    }
    got = {name: outcome(call) for name, call in calls.items()}
    assert got == {name: value for name in calls}
    tx.rollback()


@pytest.mark.parametrize("name, make, as_list, value", CASES, ids=IDS)
def test_networkx_attributes(name, make, as_list, value):
    # from_networkx never fails on attribute content: labels that list()
    # refuses give the default label, a value that does not convert is left
    # out.
    g = nx.DiGraph()
    g.add_node(1, labels=make(), p=make())
    back = velmora.NetworkXAdapter.from_networkx(g).to_networkx()
    (attributes,) = [a for _, a in back.nodes(data=True)]
    assert attributes["labels"] == (["Node"] if isinstance(as_list, type) else as_list)
    assert attributes.get("p", ValueError) == value


class LyingDict(dict):
    def __len__(self):
        return 2**62


def test_dicts_are_read_by_their_entries_not_their_length(db):
    a = db.create_node(["N"], LyingDict(k=1)).id
    b = db.create_node(["N"]).id
    assert db.get_node(a).properties() == {"k": 1}
    assert db.execute("MATCH (n:N) WHERE n.k = $k RETURN n.k AS k", LyingDict(k=1)).to_list() == [{"k": 1}]
    db.create_edge(a, b, "E", LyingDict(w=2.0))
    heuristic = LyingDict({a: 0.0, b: 0.0})
    assert db.algorithms.astar(a, b, heuristic=heuristic) == db.algorithms.astar(a, b)


class Clears:
    """Empties `target` when converted, as a user's __index__ might."""

    def __init__(self, target):
        self.target = target

    def __index__(self):
        self.target.clear()
        return 1


def changed_list():
    items = [1, 2, 3]
    items[1] = Clears(items)
    return items


def changed_dict():
    d = {"a": 1, "b": 2}
    d["a"] = Clears(d)
    return d


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda db, n: db.set_node_property(n, "p", changed_list()), ValueError),
        (lambda db, n: db.set_node_property(n, "p", changed_dict()), ValueError),
        (lambda db, n: db.create_node(["X"], changed_dict()), RuntimeError),
        (lambda db, n: db.execute("MATCH (n) RETURN n", changed_dict()), RuntimeError),
        (lambda db, n: db.begin_transaction().execute("MATCH (n) RETURN n", changed_dict()), RuntimeError),
    ],
    ids=["list value", "map value", "properties", "params", "transaction params"],
)
def test_containers_changed_while_read(db, call, error):
    n = db.create_node(["N"], {"p": 0}).id
    with pytest.raises(error, match="changed size"):
        call(db, n)
    assert db.node_count == 1
    assert db.get_node(n).properties() == {"p": 0}
