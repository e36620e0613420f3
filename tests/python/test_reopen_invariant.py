"""The graph a reopen gives back is the graph the process showed: random
interleavings of transactions (committed, rolled back, dropped) with direct
calls and auto-commit statements on the same few entities, checked against a
model after every step, and a process killed in the middle of one."""

import copy
import gc
import pathlib
import random
import shutil
import signal
import sys
import textwrap

import pytest

import child_steps
import public_graph
import velmora

CONFLICT = "Write conflict: "
MISSING = ("Node not found: ", "Edge not found: ")


def attempt(call):
    """The call's result, "conflict" when it met what a transaction owns, or
    "missing" when it names no visible node or edge (an edge's end, or the
    entity whose property it sets)."""
    try:
        return call()
    except RuntimeError as e:
        if str(e).startswith(CONFLICT):
            return "conflict"
        if str(e).startswith(MISSING):
            return "missing"
        raise


def delete_everything(runner):
    runner.execute("DELETE n")
    return True


def workload(db, rng, steps, say):
    """Random steps on `db`, each announced with say("begin", op) and
    acknowledged with say("ack", op, result) once it returned."""
    open_txs = {}
    next_key = 0
    value = lambda: rng.choice([rng.randint(0, 9), "s%d" % rng.randint(0, 9), None, [1, "x"]])
    for _ in range(steps):
        r = rng.random()
        node, other, edge = rng.randrange(24), rng.randrange(24), rng.randrange(24)
        if r < 0.08:
            if len(open_txs) >= 2:
                continue
            op = ["begin", next_key]
            say("begin", op)
            open_txs[next_key] = db.begin_transaction()
            next_key += 1
            result = None
        elif r < 0.26:
            if not open_txs:
                continue
            key = rng.choice(sorted(open_txs))
            tx = open_txs[key]
            if rng.random() < 0.7:
                op = ["tx_insert", key, rng.randint(0, 99)]
                say("begin", op)
                result = attempt(lambda: tx.execute("INSERT (:T {v: $v})", {"v": op[2]}).nodes()[0].id)
            else:
                op = ["tx_delete", key]
                say("begin", op)
                # What it deletes: every node it sees.
                seen = sorted(row["n"] for row in tx.execute("MATCH (n) RETURN n"))
                result = attempt(lambda: delete_everything(tx) and seen)
        elif r < 0.36:
            if not open_txs:
                continue
            key = rng.choice(sorted(open_txs))
            op = [rng.choice(["commit", "commit", "rollback", "drop"]), key]
            say("begin", op)
            tx = open_txs.pop(key)
            if op[0] == "commit":
                tx.commit()
            elif op[0] == "rollback":
                tx.rollback()
            del tx  # "drop": the last reference goes, the transaction is rolled back
            result = None
        elif r < 0.48:
            op = ["node", rng.sample(["A", "B"], rng.randint(0, 2)), {"k": value()}]
            say("begin", op)
            result = db.create_node(op[1], op[2]).id
        elif r < 0.56:
            op = ["edge", node, other, rng.choice(["R", "S"]), {"w": value()}]
            say("begin", op)
            result = attempt(lambda: db.create_edge(op[1], op[2], op[3], op[4]).id)
        elif r < 0.66:
            op = ["set_node", node, "k", value()]
            say("begin", op)
            result = attempt(lambda: db.set_node_property(*op[1:]))
        elif r < 0.70:
            op = ["remove_node", node, "k"]
            say("begin", op)
            result = attempt(lambda: db.remove_node_property(*op[1:]))
        elif r < 0.76:
            op = ["set_edge", edge, "w", value()]
            say("begin", op)
            result = attempt(lambda: db.set_edge_property(*op[1:]))
        elif r < 0.81:
            op = ["delete_node", node]
            say("begin", op)
            result = attempt(lambda: db.delete_node(node))
        elif r < 0.85:
            op = ["delete_edge", edge]
            say("begin", op)
            result = attempt(lambda: db.delete_edge(edge))
        elif r < 0.96:
            op = ["insert", rng.randint(0, 99)]
            say("begin", op)
            result = db.execute("INSERT (:S {v: $v})", {"v": op[1]}).nodes()[0].id
        else:
            op = ["delete_all"]
            say("begin", op)
            result = attempt(lambda: delete_everything(db))
        say("ack", op, result)


class Model:
    """The committed graph, and what each open transaction has done so far."""

    def __init__(self):
        self.nodes = {}  # id -> (sorted labels, properties)
        self.edges = {}  # id -> (type, source, target, properties)
        self.pending = {}  # transaction key -> {"insert": {id: node}, "nodes": set, "edges": set}
        self.next_node = 0
        self.next_edge = 0
        self.taken_node = 0  # ids below it are never handed out again, also after a kill

    def held_nodes(self):
        return set().union(*(p["nodes"] for p in self.pending.values()))

    def held_edges(self):
        return set().union(*(p["edges"] for p in self.pending.values()))

    def apply(self, op, result):
        kind = op[0]
        if result == "conflict":
            return
        if kind == "edge":
            # Refused exactly when an end is not a node every reader sees.
            live = self.live()[0]
            assert (result == "missing") == (op[1] not in live or op[2] not in live), (op, result)
        if kind in ("set_node", "set_edge"):
            # Refused exactly when no reader sees the node or edge.
            seen = self.live()[0 if kind == "set_node" else 1]
            assert (result == "missing") == (op[1] not in seen), (op, result)
        if result == "missing":
            return
        if kind in ("node", "insert", "tx_insert"):
            self.next_node = max(self.next_node, result + 1)
        if kind in ("node", "insert", "tx_insert"):
            # Also the ids of a transaction's nodes, however it ends (every
            # reader may have seen them), a kill included.
            self.taken_node = max(self.taken_node, result + 1)
        if kind == "edge":
            self.next_edge = max(self.next_edge, result + 1)
        if kind == "begin":
            self.pending[op[1]] = {"insert": {}, "nodes": set(), "edges": set()}
        elif kind == "tx_insert":
            self.pending[op[1]]["insert"][result] = (["T"], {"v": op[2]})
        elif kind == "tx_delete":
            gone = set(result)
            p = self.pending[op[1]]
            p["nodes"] |= gone
            p["edges"] |= {e for e, (_, s, d, _) in self.edges.items() if s in gone or d in gone}
        elif kind == "commit":
            p = self.pending.pop(op[1])
            self.nodes.update(p["insert"])
            for n in p["nodes"]:
                self.nodes.pop(n, None)
            for e in p["edges"]:
                self.edges.pop(e, None)
        elif kind in ("rollback", "drop"):
            self.pending.pop(op[1])
        elif kind == "node":
            self.nodes[result] = (sorted(op[1]), dict(op[2]))
        elif kind == "insert":
            self.nodes[result] = (["S"], {"v": op[1]})
        elif kind == "edge":
            self.edges[result] = (op[3], op[1], op[2], dict(op[4]))
        elif kind == "set_node" and op[1] in self.nodes:
            self.nodes[op[1]][1][op[2]] = op[3]
        elif kind == "remove_node" and result:
            self.nodes[op[1]][1].pop(op[2])
        elif kind == "set_edge" and op[1] in self.edges:
            self.edges[op[1]][3][op[2]] = op[3]
        elif kind == "delete_node" and result:
            self.nodes.pop(op[1])
            for e in [e for e, (_, s, d, _) in self.edges.items() if op[1] in (s, d)]:
                del self.edges[e]
        elif kind == "delete_edge" and result:
            self.edges.pop(op[1])
        elif kind == "delete_all":
            # Every node it could see: not those an open transaction deleted.
            gone = set(self.nodes) - self.held_nodes()
            held = self.held_edges()
            for n in gone:
                del self.nodes[n]
            for e in [e for e, (_, s, d, _) in self.edges.items() if (s in gone or d in gone) and e not in held]:
                del self.edges[e]

    def committed(self):
        return self.nodes, self.edges, len(self.nodes), len(self.edges)

    def live(self):
        """What the process shows: the committed graph (what an open transaction
        created or deleted is its own until it commits)."""
        return dict(self.nodes), dict(self.edges), len(self.nodes), len(self.edges)

    def landed(self, op):
        """This graph with `op`, announced but not acknowledged, having taken effect."""
        other = copy.deepcopy(self)
        predicted = {
            "node": self.next_node,
            "insert": self.next_node,
            "edge": self.next_edge if op[0] == "edge" and {op[1], op[2]} <= set(self.live()[0]) else "missing",
            "delete_node": op[1] in self.nodes if op[0] == "delete_node" else None,
            "delete_edge": op[1] in self.edges if op[0] == "delete_edge" else None,
            "remove_node": op[0] == "remove_node" and op[1] in self.nodes and op[2] in self.nodes[op[1]][1],
            "set_node": "missing" if op[0] == "set_node" and op[1] not in self.live()[0] else None,
            "set_edge": "missing" if op[0] == "set_edge" and op[1] not in self.live()[1] else None,
        }.get(op[0])
        if op[0] not in ("tx_insert", "tx_delete", "begin", "rollback", "drop"):
            other.apply(op, predicted)
        return other


def dump(db, nodes_up_to, edges_up_to):
    return public_graph.dump(db, range(nodes_up_to), range(edges_up_to))


def reopened_copy(path, scratch, model):
    """The graph a copy of the folder reopens to; a node created there gets no
    id handed out before."""
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(path, scratch)
    db = velmora.VelmoraDB(str(scratch))
    try:
        found = dump(db, model.next_node + 5, model.next_edge + 5)
        assert db.create_node(["Fresh"]).id >= model.taken_node
        return found
    finally:
        db.close()


def checked_workload(scratch, seed, steps=250):
    """Runs the workload of `seed` on a database in `scratch`, comparing after
    every step the live graph with the model and a reopened copy of the folder
    with the committed model; returns how many steps met a write conflict."""
    path = scratch / "db"
    db = velmora.VelmoraDB(str(path))
    model = Model()
    conflicts = 0

    def say(kind, op, result=None):
        nonlocal conflicts
        if kind != "ack":
            return
        conflicts += result == "conflict"
        model.apply(op, result)
        up_to = (model.next_node + 5, model.next_edge + 5)
        assert dump(db, *up_to) == model.live(), op
        # The directory is copied as it stands: every call has appended its
        # records before it returned.
        assert reopened_copy(path, scratch / "copy", model) == model.committed(), op

    workload(db, random.Random(seed), steps, say)
    db.close()
    return conflicts


# Seeds 23, 48 and 55 once met a transaction that acted on the graph as it was
# when it began, after another transaction had committed.
@pytest.mark.parametrize("seed", [1, 2, 3, 23, 48, 55])
def test_every_step_the_log_replays_to_the_committed_graph(tmp_path, seed):
    assert checked_workload(tmp_path, seed) > 0


CHILD = textwrap.dedent(
    """
    import json, random, sys
    sys.path[:0] = PATH
    import velmora
    import test_reopen_invariant as w

    def say(kind, op, result=None):
        print(json.dumps([kind, op, result]), flush=True)

    w.workload(velmora.VelmoraDB(DIR), random.Random(SEED), 5000, say)
    import time; time.sleep(60)
    """
)


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_a_killed_process_reopens_to_its_acknowledged_steps(tmp_path, seed):
    path = tmp_path / "db"
    here = str(pathlib.Path(__file__).parent)
    code = (
        CHILD.replace("PATH", repr([here] + [p for p in sys.path if p]))
        .replace("DIR", repr(str(path)))
        .replace("SEED", str(seed))
    )
    kill_after = random.Random(seed).randint(40, 400)
    model = Model()
    pending, returncode, stderr = child_steps.follow(code, model, kill_after)
    assert returncode == -signal.SIGKILL, stderr
    # Open transactions died with the process: only what was committed counts.
    db = velmora.VelmoraDB(str(path))
    found = dump(db, model.next_node + 10, model.next_edge + 10)
    # Ids handed out to what ended before the kill stay taken.
    assert db.create_node(["Fresh"]).id >= model.taken_node
    db.close()
    candidates = [model] if pending is None else [model, model.landed(pending)]
    assert found in [m.committed() for m in candidates]


def test_labels_and_counts_outside_the_graph_agree_live_and_reopened(tmp_path):
    """Rolled-back work interns label names too; what the process shows of
    labels (their order on a node, the label count) must not depend on it."""
    path = str(tmp_path / "d")

    def shown(db, ids):
        return [db.get_node(i).labels for i in ids], repr(db.stats())

    db = velmora.VelmoraDB(path)
    ids = [db.create_node(["A"]).id]
    tx = db.begin_transaction()
    tx.execute("INSERT (:B)")
    tx.execute("INSERT (:OnlyRolledBack {p: 1})")
    tx.rollback()
    dropped = db.begin_transaction()
    dropped.execute("INSERT (:OnlyDropped)")
    del dropped
    gc.collect()
    assert db.execute("MATCH (n:OnlyInAQuery) RETURN count(n)").scalar() == 0
    ids.append(db.create_node(["A", "B"]).id)
    ids.append(db.create_node(["Z", "C", "B"]).id)
    with db.begin_transaction() as kept:
        ids.append(kept.execute("INSERT (:Kept:A)").nodes()[0].id)
    gone = db.create_node(["Deleted"]).id
    db.delete_node(gone)
    live = shown(db, ids)
    assert live[0] == [["A"], ["A", "B"], ["B", "C", "Z"], ["A", "Kept"]]
    assert db.stats().label_count == 6  # A, B, C, Z, Kept, Deleted
    db.close()
    del db
    gc.collect()
    with velmora.VelmoraDB(path) as again:
        assert shown(again, ids) == live
