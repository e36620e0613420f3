"""Whole sessions through the public API: a persistent database changed by
every kind of call, then closed (or its process killed) and opened again
gives back the same graph."""

import json
import random
import signal
import subprocess
import sys
import textwrap

import pytest

import child_steps
import velmora
from public_graph import dump


# The child's workload: random calls of every kind, each announced on stdout
# before it is made ("begin") and acknowledged with its outcome after it returned.
CHILD = textwrap.dedent(
    """
    import json, random, sys
    sys.path[:0] = PATH
    import velmora

    rng = random.Random(SEED)
    db = velmora.VelmoraDB(DIR)
    nodes, edges = [], []
    live = set()  # the nodes not deleted: an edge needs both ends

    def say(kind, op, result=None):
        print(json.dumps([kind, op, result]), flush=True)

    def attempt(call):
        # A property of a node or edge that is gone is refused.
        try:
            return call()
        except RuntimeError as e:
            if " not found: " not in str(e):
                raise
            return "missing"

    def value():
        return rng.choice([rng.randint(-5, 5), "s%d" % rng.randint(0, 9), rng.random(), [1, "x"], None, True])

    for step in range(ROUNDS):
        r = rng.random()
        if r < 0.25 or not live:
            op = ["node", rng.sample(["A", "B", "C"], rng.randint(0, 2)), {"k%d" % i: value() for i in range(rng.randint(0, 3))}]
            say("begin", op)
            result = db.create_node(op[1], op[2] or None).id
            nodes.append(result)
            live.add(result)
        elif r < 0.40:
            ends = sorted(live)
            op = ["edge", rng.choice(ends), rng.choice(ends), rng.choice(["T", "U"]), {"w": value()}]
            say("begin", op)
            result = db.create_edge(op[1], op[2], op[3], op[4]).id
            edges.append(result)
        elif r < 0.55:
            op = ["set_node", rng.choice(nodes), "k%d" % rng.randint(0, 3), value()]
            say("begin", op)
            result = attempt(lambda: db.set_node_property(*op[1:]))
        elif r < 0.62:
            op = ["remove_node", rng.choice(nodes), "k%d" % rng.randint(0, 3)]
            say("begin", op)
            result = db.remove_node_property(*op[1:])
        elif r < 0.67 and edges:
            op = ["set_edge", rng.choice(edges), "w", value()]
            say("begin", op)
            result = attempt(lambda: db.set_edge_property(*op[1:]))
        elif r < 0.70 and edges:
            op = ["remove_edge", rng.choice(edges), "w"]
            say("begin", op)
            result = db.remove_edge_property(*op[1:])
        elif r < 0.75:
            op = ["delete_node", rng.choice(nodes)]
            say("begin", op)
            result = db.delete_node(op[1])
            live.discard(op[1])
        elif r < 0.79 and edges:
            op = ["delete_edge", rng.choice(edges)]
            say("begin", op)
            result = db.delete_edge(op[1])
        elif r < 0.90 and STATEMENTS:
            op = ["insert", rng.choice(["Q", "R"]), rng.randint(0, 99)]
            say("begin", op)
            result = db.execute("INSERT (:%s {v: $v})" % op[1], {"v": op[2]}).nodes()[0].id
            nodes.append(result)
            live.add(result)
        elif STATEMENTS:
            op = ["tx", ["X"] * rng.randint(1, 3), rng.random() < 0.6]
            say("begin", op)
            with db.begin_transaction() as tx:
                result = [tx.execute("INSERT (:%s)" % label).nodes()[0].id for label in op[1]]
                if not op[2]:
                    tx.rollback()
            if op[2]:
                nodes.extend(result)
                live.update(result)
        else:
            continue
        say("ack", op, result)
    FINISH
    """
)


class Model:
    """The graph that the acknowledged calls made."""

    def __init__(self):
        self.nodes = {}  # id -> (labels, properties)
        self.edges = {}  # id -> (type, source, target, properties)
        self.next_node = 0  # identifiers are handed out in order and never reused
        self.next_edge = 0

    def apply(self, op, result):
        kind = op[0]
        if kind in ("node", "insert"):
            self.next_node = result + 1
        elif kind == "edge":
            self.next_edge = result + 1
        elif kind == "tx":
            self.next_node = result[-1] + 1
        if kind == "node":
            self.nodes[result] = (sorted(op[1]), dict(op[2]))
        elif kind == "edge":
            self.edges[result] = (op[3], op[1], op[2], dict(op[4]))
        elif kind == "set_node":
            assert result != "missing" or op[1] not in self.nodes, op
            if op[1] in self.nodes:
                self.nodes[op[1]][1][op[2]] = op[3]
        elif kind == "remove_node":
            if op[1] in self.nodes:
                self.nodes[op[1]][1].pop(op[2], None)
        elif kind == "set_edge":
            assert result != "missing" or op[1] not in self.edges, op
            if op[1] in self.edges:
                self.edges[op[1]][3][op[2]] = op[3]
        elif kind == "remove_edge":
            if op[1] in self.edges:
                self.edges[op[1]][3].pop(op[2], None)
        elif kind == "delete_node":
            # With every edge at it.
            if self.nodes.pop(op[1], None) is not None:
                for e in [e for e, (_, s, d, _) in self.edges.items() if op[1] in (s, d)]:
                    del self.edges[e]
        elif kind == "delete_edge":
            self.edges.pop(op[1], None)
        elif kind == "insert":
            self.nodes[result] = ([op[1]], {"v": op[2]})
        elif kind == "tx" and op[2]:
            for node_id in result:
                self.nodes[node_id] = (["X"], {})

    def landed(self, op):
        """This graph with the unacknowledged call `op` applied as well."""
        other = Model()
        other.nodes = {k: (list(v[0]), dict(v[1])) for k, v in self.nodes.items()}
        other.edges = {k: (v[0], v[1], v[2], dict(v[3])) for k, v in self.edges.items()}
        other.next_node, other.next_edge = self.next_node, self.next_edge
        result = {"node": self.next_node, "insert": self.next_node, "edge": self.next_edge}.get(op[0])
        if op[0] == "tx":
            result = list(range(self.next_node, self.next_node + len(op[1])))
        other.apply(op, result)
        return other


def expected(model):
    return model.nodes, model.edges, len(model.nodes), len(model.edges)


def run_child(tmp_path, seed, rounds, finish, statements, kill_after=None):
    path = [p for p in sys.path if p]
    code = (
        CHILD.replace("PATH", repr(path))
        .replace("SEED", str(seed))
        .replace("DIR", repr(str(tmp_path / "db")))
        .replace("ROUNDS", str(rounds))
        .replace("FINISH", finish)
        .replace("STATEMENTS", repr(statements))
    )
    model = Model()
    pending, returncode, stderr = child_steps.follow(code, model, kill_after)
    return model, pending, returncode, stderr


def reopen_and_compare(tmp_path, model):
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    try:
        assert dump(db, range(model.next_node + 5), range(model.next_edge + 5)) == expected(model)
        # Identifiers are never reused: a new node gets a fresh one.
        assert db.create_node(["Fresh"]).id >= model.next_node
    finally:
        db.close()


# Direct calls only, or with statements and transactions as well.
STATEMENTS = [pytest.param(False, id="direct"), pytest.param(True, id="statements", marks=pytest.mark.needs_queries)]


@pytest.mark.parametrize("statements", STATEMENTS)
def test_session_closed_and_reopened(tmp_path, statements):
    model, pending, code, stderr = run_child(tmp_path, 7, 300, "db.close()", statements)
    assert code == 0, stderr
    assert pending is None
    reopen_and_compare(tmp_path, model)
    # And once more, after a second session on the reopened database.
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    node = db.create_node(["Second"], {"p": 1})
    db.close()
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    assert db.get_node(node.id).properties() == {"p": 1}
    db.close()


@pytest.mark.parametrize("statements", STATEMENTS)
def test_session_dropped_without_close(tmp_path, statements):
    model, pending, code, stderr = run_child(tmp_path, 11, 200, "", statements)
    assert code == 0, stderr
    reopen_and_compare(tmp_path, model)


@pytest.mark.parametrize("statements", STATEMENTS)
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_session_killed(tmp_path, seed, statements):
    kill_after = random.Random(seed).randint(20, 250)
    model, pending, code, _ = run_child(
        tmp_path, seed, 3000, "import time; time.sleep(60)", statements, kill_after=kill_after
    )
    assert code == -signal.SIGKILL
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    found = dump(db, range(model.next_node + 10), range(model.next_edge + 10))
    db.close()
    candidates = [model] if pending is None else [model, model.landed(pending)]
    assert found in [expected(m) for m in candidates]


def test_removed_properties_stay_removed_after_reopening(tmp_path):
    path = str(tmp_path / "db")
    db = velmora.VelmoraDB(path)
    a = db.create_node(["P"], {"keep": 1, "drop": 2})
    e = db.create_edge(a.id, a.id, "T", {"keep": 1, "drop": 2})
    assert db.remove_node_property(a.id, "drop") and db.remove_edge_property(e.id, "drop")
    db.close()
    db = velmora.VelmoraDB(path)
    assert db.get_node(a.id).properties() == {"keep": 1}
    assert db.get_edge(e.id).properties() == {"keep": 1}
    db.close()


# A child whose files may not grow past a limit: the log append that crosses it fails.
FULL_DISK_CHILD = textwrap.dedent(
    """
    import json, resource, signal, sys
    sys.path[:0] = PATH
    import velmora

    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
    db = velmora.VelmoraDB(DIR)
    db.create_node(["Before"])
    resource.setrlimit(resource.RLIMIT_FSIZE, (MAX_BYTES, MAX_BYTES))
    errors = []
    for call in (lambda: db.create_node(["P"], {"text": "x" * 64}),
                 lambda: db.execute("INSERT (:Q {text: $t})", {"t": "y" * 64})):
        try:
            for _ in range(100_000):
                call()
        except RuntimeError as e:
            errors.append(str(e))
    print(json.dumps([errors, db.node_count]), flush=True)
    """
)


def test_a_failing_log_append_raises_and_keeps_memory_as_a_reopen_shows_it(tmp_path):
    code = (FULL_DISK_CHILD.replace("PATH", repr([p for p in sys.path if p]))
            .replace("DIR", repr(str(tmp_path / "db"))).replace("MAX_BYTES", str(64 * 1024)))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    errors, count = json.loads(proc.stdout)
    assert len(errors) == 2 and all(e.startswith("I/O error: ") for e in errors), errors
    db = velmora.VelmoraDB(str(tmp_path / "db"))
    assert db.node_count == count
    db.close()
