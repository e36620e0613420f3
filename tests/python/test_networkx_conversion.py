"""Conversion between a database and networkx graphs, both ways."""

import datetime
import sys

import networkx as nx
import pytest

import velmora

from_networkx = velmora.NetworkXAdapter.from_networkx


def node_attrs(g):
    return {n: dict(d) for n, d in g.nodes(data=True)}


# ---- to_networkx -------------------------------------------------------------

def test_empty_database():
    db = velmora.VelmoraDB()
    g = db.as_networkx().to_networkx()
    assert type(g) is nx.DiGraph and g.number_of_nodes() == 0
    g = db.as_networkx(directed=False).to_networkx()
    assert type(g) is nx.Graph and g.number_of_nodes() == 0


def test_nodes_and_edges_with_attributes():
    db = velmora.VelmoraDB()
    when = datetime.datetime(2024, 5, 6, 7, 8, 9, 123456)
    a = db.create_node(["Person", "Admin"], {"name": "Ann", "age": 40, "tags": ["x", 1], "meta": {"k": 1.5},
                                             "raw": b"\x00\x01", "when": when, "none": None}).id
    b = db.create_node([]).id
    c = db.create_node(["X"], {"labels": "overridden"}).id
    e = db.create_edge(a, b, "KNOWS", {"since": 2020, "w": 0.5}).id
    db.create_edge(b, c, "LINK", {"type": "own"})
    g = db.as_networkx().to_networkx()
    attrs = node_attrs(g)
    assert sorted(attrs[a]["labels"]) == ["Admin", "Person"]
    assert {k: v for k, v in attrs[a].items() if k != "labels"} == {
        "name": "Ann", "age": 40, "tags": ["x", 1], "meta": {"k": 1.5}, "raw": b"\x00\x01", "when": when,
        "none": None}
    assert attrs[b] == {"labels": []}
    assert attrs[c] == {"labels": "overridden"}
    assert g.edges[a, b] == {"type": "KNOWS", "since": 2020, "w": 0.5}
    assert g.edges[b, c] == {"type": "own"}
    # The graph is a copy: changing it or the database does not touch the other.
    g.nodes[a]["name"] = "changed"
    assert db.as_networkx().to_networkx().nodes[a]["name"] == "Ann"
    db.delete_edge(e)
    assert not db.as_networkx().to_networkx().has_edge(a, b)


def test_property_names_of_networkx_parameters():
    db = velmora.VelmoraDB()
    a = db.create_node(["N"], {"node_for_adding": 1, "n": 2, "attr": 3}).id
    b = db.create_node(["N"]).id
    db.create_edge(a, b, "E", {"u_of_edge": "u", "v_of_edge": "v", "u": 1, "key": 5})
    g = db.as_networkx().to_networkx()
    assert g.nodes[a] == {"labels": ["N"], "attr": 3, "n": 2, "node_for_adding": 1}
    assert g.edges[a, b] == {"type": "E", "key": 5, "u": 1, "u_of_edge": "u", "v_of_edge": "v"}


def test_parallel_and_opposite_edges_collapse():
    db = velmora.VelmoraDB()
    a, b = db.create_node(["N"]).id, db.create_node(["N"]).id
    db.create_edge(a, b, "E", {"w": 1, "first": True})
    db.create_edge(a, b, "E", {"w": 2})
    db.create_edge(b, a, "F", {"w": 3})
    g = db.as_networkx().to_networkx()
    assert g.number_of_edges() == 2
    assert g.edges[a, b] == {"type": "E", "w": 2, "first": True}
    u = db.as_networkx(directed=False).to_networkx()
    assert u.number_of_edges() == 1
    assert u.edges[a, b]["type"] in ("E", "F")


def test_only_the_visible_graph():
    db = velmora.VelmoraDB()
    a, b, c = (db.create_node(["N"]).id for _ in range(3))
    db.create_edge(a, b, "E")
    db.create_edge(a, c, "E")
    db.delete_node(b)  # with its edge
    g = db.as_networkx().to_networkx()
    assert sorted(g.nodes) == [a, c] and list(g.edges) == [(a, c)]


def test_networkx_missing(monkeypatch):
    monkeypatch.setitem(sys.modules, "networkx", None)
    with pytest.raises(ImportError):
        velmora.VelmoraDB().as_networkx().to_networkx()


# ---- from_networkx -------------------------------------------------------------

def test_keys_become_new_ids_in_reported_order():
    g = nx.DiGraph()
    g.add_nodes_from([10, 20, 30])
    g.add_edge(20, 30, weight=2.5)
    ad = from_networkx(g)
    assert type(ad) is velmora.NetworkXAdapter and ad.is_directed is True
    assert sorted(ad.nodes()) == [0, 1, 2]
    assert ad.edges() == [(1, 2)]
    back = ad.to_networkx()
    assert back.edges[1, 2] == {"type": "EDGE", "weight": 2.5}
    assert back.nodes[0] == {"labels": ["Node"]}


LABEL_CASES = [
    ({}, ["Node"]),
    ({"labels": "Person"}, ["Node"]),
    ({"labels": ("A", "B")}, ["A", "B"]),
    ({"labels": []}, []),
    ({"labels": ["A", 1]}, ["Node"]),
    ({"labels": {"A"}}, ["Node"]),
    ({"labels": b"AB"}, ["Node"]),
]


@pytest.mark.parametrize("attrs,labels", LABEL_CASES)
def test_labels(attrs, labels):
    g = nx.Graph()
    g.add_node(1, **attrs)
    got = from_networkx(g).to_networkx().nodes[0]
    assert sorted(got.pop("labels")) == sorted(labels)
    assert got == {}


def test_edge_types_and_attribute_values():
    g = nx.DiGraph()
    g.add_node(1, keep=1, s={1, 2}, bad={1: "x"}, none=None, nested=[1, [2.5, "x"]])
    g.add_node(2)
    g.add_node(3)
    g.add_edge(1, 2, type=5, w=1)
    g.add_edge(2, 3, type="T", f=2.0**70)
    back = from_networkx(g).to_networkx()
    assert back.nodes[0] == {"labels": ["Node"], "keep": 1, "none": None, "nested": [1, [2.5, "x"]]}
    assert back.edges[0, 1] == {"type": "EDGE", "w": 1}
    assert back.edges[1, 2] == {"type": "T", "f": 2.0**70}


@pytest.mark.parametrize("where", ["node", "edge"])
def test_an_int_beyond_64_bits_is_refused_not_left_out(where):
    g = nx.DiGraph()
    g.add_node(1, k=1)
    g.add_node(2, **({"big": [2**70]} if where == "node" else {}))
    g.add_edge(1, 2, **({"big": [2**70]} if where == "edge" else {}))
    with pytest.raises(OverflowError) as info:
        from_networkx(g)
    assert str(info.value) == "Python int too large to convert to a 64-bit integer: attribute 'big' at [0]"


def test_undirected_and_multigraphs():
    ad = from_networkx(nx.Graph([(1, 2)]))
    assert ad.is_directed is False
    assert ad.shortest_path(1, 0) == [1, 0]
    assert ad.shortest_path_length(1, 0) == 1.0
    m = nx.MultiDiGraph()
    m.add_edges_from([(0, 1), (0, 1), (1, 0)])
    ad = from_networkx(m)
    assert ad.number_of_edges == 3 and ad.out_degree(0) == 2


def test_round_trip():
    g = nx.DiGraph()
    for i in range(6):
        g.add_node(i, labels=["P"] if i % 2 else ["Q", "R"], x=i, name=f"n{i}")
    for i in range(5):
        g.add_edge(i, i + 1, type="NEXT", w=i / 2)
    g.add_edge(5, 0, type="BACK", w=-1.0)
    back = from_networkx(g).to_networkx()
    fixed = {n: dict(d, labels=sorted(d["labels"])) for n, d in back.nodes(data=True)}
    assert fixed == {n: dict(d, labels=sorted(d["labels"])) for n, d in g.nodes(data=True)}
    assert {(u, v): d for u, v, d in back.edges(data=True)} == {(u, v): d for u, v, d in g.edges(data=True)}
    # Undirected: opposite edges of the database collapse.
    und = from_networkx(nx.Graph(g)).to_networkx()
    assert type(und) is nx.Graph and und.number_of_edges() == 6


class FakeGraph:
    """Anything with is_directed(), nodes(True) and edges(data=True) serves."""

    def __init__(self, nodes, edges, directed=True):
        self._nodes, self._edges, self._directed = nodes, edges, directed

    def is_directed(self):
        return self._directed

    def nodes(self, data):
        assert data is True
        return iter(self._nodes)

    def edges(self, *, data):
        assert data is True
        return iter(self._edges)


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def test_keys_and_items():
    # Two keys with the same integer: both make a node; edges go to the later one.
    ad = from_networkx(FakeGraph([(1, {}), (Index(1), {}), (2, {})], [(1, 2, {}), (1, 9, {})]))
    assert ad.number_of_nodes == 3 and ad.edges() == [(1, 2)]
    assert from_networkx(FakeGraph([(True, {})], [], directed=False)).is_directed is False
    # Attribute objects that are not dicts give defaults.
    back = from_networkx(FakeGraph([(0, None), (1, [1])], [(0, 1, "x")])).to_networkx()
    assert back.nodes[0] == {"labels": ["Node"]} and back.edges[0, 1] == {"type": "EDGE"}
    with pytest.raises(TypeError):
        from_networkx(FakeGraph([], [], directed=1))
    with pytest.raises(TypeError):
        from_networkx(FakeGraph([[0, {}]], []))
    with pytest.raises(IndexError):
        from_networkx(FakeGraph([(0,)], []))
    with pytest.raises(IndexError):
        from_networkx(FakeGraph([(0, {}), (1, {})], [(0, 1)]))
    with pytest.raises(TypeError, match="'str' object cannot be interpreted as an integer"):
        from_networkx(nx.Graph([("a", "b")]))
    with pytest.raises(OverflowError):
        from_networkx(FakeGraph([(2**63, {})], []))
    with pytest.raises(AttributeError):
        from_networkx(object())


def test_errors_from_the_graph_pass_through():
    class Broken(FakeGraph):
        def edges(self, *, data):
            raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        from_networkx(Broken([(0, {})], []))
