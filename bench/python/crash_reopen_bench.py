"""Reopening a citation-size graph after a crash: the loading process killed at the worst moment, against the
same graph closed cleanly.

The graph is reopen_bench.py's citation graph (at full scale 1.5M papers with three properties each and 4.5M
citations; --quick a tenth), or with --graph plain 300k nodes with one property and 3M edges between random
ends (at full scale), loaded through the public API (create_node with a property dict, create_edge) in a
child process. Every --check calls the child looks at its own log folder: the log tail is the bytes of the log
files from the newest graph image on, the part an open must replay.

  probe   a first load records the tail at every look; the worst moment is the look with the largest tail just
          before a graph image starts (a ".tmp" image appears at the next look), or the end of the load when
          the tail is largest there
  killed  a second load kills itself (SIGKILL) at that moment: the directory a crash leaves
  clean   a copy of the killed directory opened, given one write that changes nothing, and closed: the same
          graph, closed cleanly (a close writes an image only after a change)

Both are cached under build/bench-data/citation by a stamp of the sources that decide what a database directory
holds (--rebuild writes them again).

Measured: --runs rounds; in each, every directory is reopened in a new process on a copy made afresh (its files in
the page cache), by this build's module and, with --before DIR, by the module in DIR as well (the build of
another commit, measured in the same rounds). Figures are medians over the rounds:

  open            the time VelmoraDB(path) takes
  read the tail   the time to read the tail's log files with plain reads (in the same process, after the open)

and the ratios killed open / clean open (goal <= 2.5) and the replay's estimate over the time to read the tail
(goal <= 3): the killed open less the time its image takes to load, taken as the clean open scaled by the two
images' sizes.

Run through bench/python/run_crash_reopen_bench (a Release module). The machine may be shared: the load average is
printed at the start, before the reopens and at the end.
"""

import argparse
import array
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# Figures only of the Release module (assertions off) in the peers' environment: run directly, the script
# hands itself to its runner.
if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_crash_reopen_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

from commerce_bench import Report, fresh_folder, load_average, prune, velmora_stamp  # noqa: E402
from reopen_bench import DATA, GRAPH_VERSION, Citations  # noqa: E402

GOAL_OPEN = 2.5    # reopen after the kill, at most this times the clean reopen
GOAL_REPLAY = 3.0  # the replay, at most this times reading the tail's bytes


class Plain:
    """Nodes with one property and edges between random ends, in the interface of Citations."""

    def __init__(self, scale, seed, skew):
        rng = random.Random(seed)
        n = self.papers = round(300_000 * scale)
        m = round(3_000_000 * scale)
        self.citing = array.array("i", (rng.randrange(n) for _ in range(m)))
        self.cited = array.array("i", (rng.randrange(n) for _ in range(m)))
        self.node_order = list(range(n))
        self.edge_order = array.array("i", range(m))

    def properties(self, i):
        return {"i": i}


GRAPHS = {"citation": Citations, "plain": Plain}


# ---- The log folder ----

def log_state(wal):
    """(bytes of the log files from the newest whole image on, the image's bytes, whether an image is being written)."""
    names = os.listdir(wal)
    images = sorted(n for n in names if n.startswith("graph_") and n.endswith(".img"))
    first = int(images[-1][len("graph_"):-len(".img")]) if images else 0
    tail = sum(os.path.getsize(os.path.join(wal, n)) for n in names
               if n.startswith("wal_") and n.endswith(".log") and int(n[len("wal_"):-len(".log")]) >= first)
    image = os.path.getsize(os.path.join(wal, images[-1])) if images else 0
    return tail, image, any(n.endswith(".tmp") for n in names)


def tail_files(wal):
    tail_first = max((int(n[len("graph_"):-len(".img")]) for n in os.listdir(wal)
                      if n.startswith("graph_") and n.endswith(".img")), default=0)
    return [os.path.join(wal, n) for n in sorted(os.listdir(wal))
            if n.startswith("wal_") and n.endswith(".log") and int(n[len("wal_"):-len(".log")]) >= tail_first]


# ---- Loading (in a child process) ----

def load_child(spec):
    """Loads the graph into spec["path"]; probes the log every spec["check"] calls, or kills itself at call spec["kill_at"]."""
    g = GRAPHS[spec.get("graph", "citation")](spec["scale"], spec["seed"], spec["skew"])
    path, check, kill_at = spec["path"], spec["check"], spec["kill_at"]
    wal = os.path.join(path, "wal")
    db = velmora.VelmoraDB(path)
    create_node, create_edge = db.create_node, db.create_edge
    handles = array.array("q", [0]) * g.papers
    labels = ["Paper"]
    looks = []
    calls = 0

    def look():
        if calls == kill_at:
            os.kill(os.getpid(), signal.SIGKILL)
        if kill_at < 0 and calls % check == 0:
            looks.append([calls, *log_state(wal)])

    for i in g.node_order:
        handles[i] = create_node(labels, g.properties(i)).id
        calls += 1
        look()
    citing, cited = g.citing, g.cited
    for e in g.edge_order:
        create_edge(handles[citing[e]], handles[cited[e]], "CITES")
        calls += 1
        look()
    looks.append([calls, *log_state(wal)])
    print(json.dumps(looks), flush=True)
    os._exit(0)  # not closed: the probe's directory is thrown away


def run_child(mode, spec, module=None):
    env = dict(os.environ)
    if module:
        env["PYTHONPATH"] = module + os.pathsep + env.get("PYTHONPATH", "")
    command = [sys.executable, os.path.abspath(__file__), mode, json.dumps(spec)]
    return subprocess.run(command, capture_output=True, text=True, env=env)


def worst_moment(looks):
    """The call with the largest tail among the looks just before an image starts, and the end."""
    candidates = [a for a, b in zip(looks, looks[1:]) if b[3] and not a[3]] + [looks[-1]]
    return max(candidates, key=lambda look: look[1])


def close_child(spec):
    db = velmora.VelmoraDB(spec["path"])
    # A close writes an image only after a change: one write that leaves the graph as it was.
    node = db.get_node(spec["node"])
    key, value = next(iter(node.properties().items()))
    db.set_node_property(node.id, key, value)
    db.close()
    os._exit(0)


class Cache:
    def __init__(self, args):
        self.args = args
        key = f"v{GRAPH_VERSION}-scale{args.scale:g}-seed{args.seed}-skew{args.skew:g}"
        if args.graph != "citation":
            key += f"-{args.graph}"
        self.dir = os.path.join(DATA, key, f"crash-{velmora_stamp()}-check{args.check}")

    def ensure(self):
        args = self.args
        if args.rebuild:
            shutil.rmtree(self.dir, ignore_errors=True)
        facts = os.path.join(self.dir, "crash.json")
        if not os.path.exists(facts):
            os.makedirs(os.path.dirname(self.dir), exist_ok=True)
            prune(self.dir, "crash-")
            scratch = fresh_folder(self.dir)
            spec = {"scale": args.scale, "seed": args.seed, "skew": args.skew, "check": args.check, "kill_at": -1,
                    "path": os.path.join(scratch, "probe"), "graph": args.graph}
            load_average("before the probe load")
            t = time.perf_counter()
            out = run_child("--load-child", spec)
            if out.returncode != 0:
                sys.exit(f"the probe load failed:\n{out.stderr}")
            looks = json.loads(out.stdout.strip().splitlines()[-1])
            shutil.rmtree(spec["path"])
            worst = worst_moment(looks)
            print(f"probe load in {time.perf_counter() - t:.0f} s: the largest tail is {worst[1] / 2**20:.0f} MB "
                  f"after {worst[0]} calls (image {worst[2] / 2**20:.0f} MB)", flush=True)
            spec.update(kill_at=worst[0], path=os.path.join(scratch, "killed"))
            out = run_child("--load-child", spec)
            if out.returncode != -signal.SIGKILL:
                sys.exit(f"the load was to be killed at call {worst[0]}, it ended with {out.returncode}:\n{out.stderr}")
            shutil.copytree(spec["path"], os.path.join(scratch, "clean"))
            out = run_child("--close-child", {"path": os.path.join(scratch, "clean"), "node": 0})
            if out.returncode != 0:
                sys.exit(f"opening and closing the killed directory failed:\n{out.stderr}")
            with open(os.path.join(scratch, "crash.json"), "w") as f:
                json.dump({"calls": worst[0], "papers": round(1_500_000 * args.scale)}, f)
            os.rename(scratch, self.dir)
        with open(facts) as f:
            return json.load(f)


# ---- Reopening (in a child process) ----

def reopen_child(spec):
    path = spec["path"]
    files = tail_files(os.path.join(path, "wal"))
    start = time.perf_counter()
    db = velmora.VelmoraDB(path)
    opened = time.perf_counter() - start
    stats = db.stats()
    buf = bytearray(256 * 1024)
    start = time.perf_counter()
    total = 0
    for name in files:
        with open(name, "rb", buffering=0) as f:
            while n := f.readinto(buf):
                total += n
    read = time.perf_counter() - start
    print(json.dumps({"open": opened, "read": read, "tail": total, "nodes": stats.node_count, "edges": stats.edge_count}),
          flush=True)
    os._exit(0)  # nothing closed: the copy is thrown away


def reopen_once(source, module):
    scratch = tempfile.mkdtemp(prefix="crash-reopen-", dir=DATA)
    try:
        copy = os.path.join(scratch, "db")
        shutil.copytree(source, copy)
        out = run_child("--reopen-child", {"path": copy}, module)
        if out.returncode != 0:
            raise RuntimeError(f"reopen of {source} failed:\n{out.stderr}")
        return json.loads(out.stdout.strip().splitlines()[-1])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def image_bytes(path):
    wal = os.path.join(path, "wal")
    return max((os.path.getsize(os.path.join(wal, n)) for n in os.listdir(wal)
                if n.startswith("graph_") and n.endswith(".img")), default=0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a tenth of the size")
    parser.add_argument("--scale", type=float, help="size over the full one (default 1.0; --quick 0.1)")
    parser.add_argument("--skew", type=float, default=0.8)
    parser.add_argument("--graph", choices=sorted(GRAPHS), default="citation",
                        help="the citation graph (default) or plain: 300k nodes, 3M random edges at full scale")
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--check", type=int, default=2000, help="calls between looks at the log (default 2000)")
    parser.add_argument("--runs", type=int, default=5, help="rounds of reopens (default 5)")
    parser.add_argument("--before", help="a folder holding the velmora module of another build, measured too")
    parser.add_argument("--rebuild", action="store_true", help="load the directories again")
    parser.add_argument("--load-child", help=argparse.SUPPRESS)
    parser.add_argument("--close-child", help=argparse.SUPPRESS)
    parser.add_argument("--reopen-child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    for child, run in ((args.load_child, load_child), (args.close_child, close_child),
                       (args.reopen_child, reopen_child)):
        if child:
            run(json.loads(child))
            return
    if args.scale is None:
        args.scale = 0.1 if args.quick else 1.0

    load_average("at start")
    started = time.perf_counter()
    report = Report()
    cache = Cache(args)
    facts = cache.ensure()
    killed, clean = os.path.join(cache.dir, "killed"), os.path.join(cache.dir, "clean")
    print(f"cache: {cache.dir}; killed after {facts['calls']} calls")
    for name, path in (("killed", killed), ("clean", clean)):
        tail = sum(os.path.getsize(f) for f in tail_files(os.path.join(path, "wal")))
        print(f"  {name:<7} image {image_bytes(path) / 2**20:.0f} MB, log tail {tail / 2**20:.0f} MB", flush=True)
    builds = {"this build": None}
    if args.before:
        builds["before"] = os.path.abspath(args.before)
    load_average("before the reopens")
    rounds = {(b, d): [] for b in builds for d in ("killed", "clean")}
    for r in range(args.runs):
        order = list(rounds)
        order = order[r % len(order):] + order[:r % len(order)]
        for build, which in order:
            rounds[(build, which)].append(reopen_once(killed if which == "killed" else clean, builds[build]))
    counts = {(k, (res[-1]["nodes"], res[-1]["edges"])) for k, res in rounds.items()}
    if len({c for _, c in counts}) != 1:
        message = f"MISMATCH: the reopened graphs differ: {sorted(counts)}"
        print("!" * 20 + " " + message, flush=True)
        report.failures.append(message)

    def median(key, figure):
        return statistics.median(x[figure] for x in rounds[key])

    scale_image = image_bytes(killed) / image_bytes(clean)
    print(f"\nreopen in a new process on a fresh copy (median of {args.runs} rotating rounds):")
    print(f"  {'':<12}{'killed open':>14}{'clean open':>14}{'read tail':>12}{'killed/clean':>14}"
          f"{'replay/read (est.)':>20}")
    for build in builds:
        k_open, c_open = median((build, "killed"), "open"), median((build, "clean"), "open")
        read = median((build, "killed"), "read")
        replay = k_open - c_open * scale_image
        ratio, replay_ratio = k_open / c_open, replay / read
        print(f"  {build:<12}{k_open * 1e3:>11.0f} ms{c_open * 1e3:>11.0f} ms{read * 1e3:>9.0f} ms{ratio:>14.2f}"
              f"{replay_ratio:>20.1f}", flush=True)
        if build == "this build":
            print("  " + report.verdict("reopen after the kill", f"<= {GOAL_OPEN:g} x the clean reopen",
                                        ratio <= GOAL_OPEN) + f" ({ratio:.2f}); "
                  + report.verdict("replay (estimate)", f"<= {GOAL_REPLAY:g} x reading the tail",
                                   replay_ratio <= GOAL_REPLAY) + f" ({replay_ratio:.1f})", flush=True)
    print(f"\nrun took {time.perf_counter() - started:.0f} s")
    load_average("at end")
    report.conclude()


if __name__ == "__main__":
    main()
