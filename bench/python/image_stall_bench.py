"""Graph images and close, from Python: whether a call ever waits for an
image, and what a close costs on a large graph.

  load    --calls create_node calls, each with its own 100-byte text value,
          into a fresh directory: the log grows past the size at which an
          image is due (twice the 64 MiB rotation size, then the image's
          size) several times. Per call: the longest call, and how many took
          over 1 ms and over 50 ms; the time of the whole load and of the
          close after it.
  close   a generated citation-like graph (--papers nodes with a title, a
          year and a venue, --cites edges between them), loaded once into a
          directory and closed; then per round, on a fresh copy: open and
          close with no change, and open, --changes changes, close. The close
          alone is timed, with the bytes the directory grew by.

With --compare DIR the same runs go against the module built in DIR (another
build of the project, such as an earlier commit) side by side: every run is a
child process of its own, the two modules interleaved, and the load average
is printed beside the figures.

Run through bench/python/run_image_stall_bench (a Release module).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

if not os.environ.get("VELMORA_BENCH_VENV") and "--child" not in sys.argv:
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_image_stall_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def dir_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            total += os.path.getsize(os.path.join(root, name))
    return total


# ---- Children: one run each, against the module on sys.path ----


def child_load(args, velmora):
    path = os.path.join(args.scratch, "load")
    db = velmora.VelmoraDB(path)
    clock = time.perf_counter_ns
    worst = 0
    over_1ms = over_50ms = 0
    slowest = []  # (ns, call) of the slowest few
    started = clock()
    for i in range(args.calls):
        value = ("%010d" % i) * 10
        t = clock()
        db.create_node(["Item"], {"v": value})
        t = clock() - t
        if t > 1_000_000:
            over_1ms += 1
            if t > 50_000_000:
                over_50ms += 1
            worst = max(worst, t)
            slowest = sorted(slowest + [(t, i)], reverse=True)[:5]
    load_s = (clock() - started) / 1e9
    t = clock()
    db.close()
    close_s = (clock() - t) / 1e9
    images = len([f for f in os.listdir(os.path.join(path, "wal")) if f.startswith("graph_")])
    return {"worst_ms": worst / 1e6, "over_1ms": over_1ms, "over_50ms": over_50ms, "load_s": load_s,
            "close_s": close_s, "images": images,
            "slowest": " ".join("%.0fms@%d" % (t / 1e6, i) for t, i in slowest)}


def child_build(args, velmora):
    import random

    rng = random.Random(7)
    db = velmora.VelmoraDB(args.graph)
    venues = ["V%d" % i for i in range(200)]
    for i in range(args.papers):
        db.create_node(["Paper"], {"title": "paper %d on the %d-th thing" % (i, rng.randrange(10**6)),
                                   "year": 1950 + i % 75, "venue": venues[i % 200]})
    for _ in range(args.cites):
        a = rng.randrange(args.papers)
        b = rng.randrange(args.papers)
        db.create_edge(a, b, "CITES")
    db.close()
    return {"bytes": dir_bytes(args.graph)}


def child_close(args, velmora):
    out = {}
    for kind in ("none", "few"):
        path = os.path.join(args.scratch, "close-" + kind)
        shutil.copytree(args.graph, path)
        before = dir_bytes(path)
        t = time.perf_counter()
        db = velmora.VelmoraDB(path)
        open_s = time.perf_counter() - t
        if kind == "few":
            for i in range(args.changes):
                db.set_node_property(i * 7919 % args.papers, "year", 2100 + i)
            n = db.create_node(["Paper"], {"title": "a new one", "year": 2025, "venue": "V0"}).id
            db.create_edge(n, 0, "CITES")
        t = time.perf_counter()
        db.close()
        out[kind] = {"open_s": open_s, "close_s": time.perf_counter() - t, "grew": dir_bytes(path) - before}
        shutil.rmtree(path)
    return out


def run_child(args):
    sys.path.insert(0, args.module)
    import velmora  # noqa: E402

    result = {"load": child_load, "build": child_build, "close": child_close}[args.child](args, velmora)
    print(json.dumps(result))


# ---- The parent: runs the children, interleaved, and prints the figures ----


def spawn(args, module, child, scratch):
    cmd = [sys.executable, os.path.abspath(__file__), "--child", child, "--module", module, "--scratch", scratch,
           "--calls", str(args.calls), "--papers", str(args.papers), "--cites", str(args.cites),
           "--changes", str(args.changes), "--graph", args.graph]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--calls", type=int, default=2_400_000)
    p.add_argument("--papers", type=int, default=1_500_000)
    p.add_argument("--cites", type=int, default=4_500_000)
    p.add_argument("--changes", type=int, default=10)
    p.add_argument("--rounds", type=int, default=3, help="close rounds per module")
    p.add_argument("--only", choices=["load", "close"], help="run one of the two")
    p.add_argument("--compare", metavar="DIR", help="the module directory of another build")
    p.add_argument("--child", help=argparse.SUPPRESS)
    p.add_argument("--module", help=argparse.SUPPRESS)
    p.add_argument("--scratch", help=argparse.SUPPRESS)
    p.add_argument("--graph", default="", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child:
        run_child(args)
        return

    this = os.environ.get("VELMORA_BUILD_PYTHON_DIR") or os.path.dirname(__import__("velmora").__file__)
    modules = [("this", this)] + ([("compared", args.compare)] if args.compare else [])
    root = tempfile.mkdtemp(prefix="velmora-image-bench-", dir=os.environ.get("VELMORA_BENCH_SCRATCH"))
    try:
        if args.only in (None, "load"):
            print("load: %d create_node calls with a 100-byte value each" % args.calls)
            print("%-9s %10s %9s %10s %8s %8s %7s   %s" % ("module", "worst ms", "> 1 ms", "> 50 ms", "load s",
                                                        "close s", "images", "load average"))
            for name, module in modules:
                scratch = tempfile.mkdtemp(dir=root)
                r = spawn(args, module, "load", scratch)
                shutil.rmtree(scratch)
                print("%-9s %10.1f %9d %10d %8.1f %8.2f %7d   %s" % (name, r["worst_ms"], r["over_1ms"], r["over_50ms"],
                                                                  r["load_s"], r["close_s"], r["images"], loadavg()),
                      flush=True)
                print("          the slowest calls (time@call): %s" % r["slowest"], flush=True)
        if args.only in (None, "close"):
            args.graph = os.path.join(root, "graph")
            t = time.perf_counter()
            built = spawn(args, this, "build", root)
            print("\nclose: a graph of %d papers and %d citations, %.0f MB on disk (built in %.0f s)" %
                  (args.papers, args.cites, built["bytes"] / 1e6, time.perf_counter() - t))
            print("%-9s %5s %12s %12s %12s %12s %12s   %s" % ("module", "round", "open s", "close s", "grew MB",
                                                           "few: close s", "few: grew MB", "load average"))
            for r_ in range(args.rounds):
                for name, module in modules:
                    scratch = tempfile.mkdtemp(dir=root)
                    r = spawn(args, module, "close", scratch)
                    shutil.rmtree(scratch)
                    print("%-9s %5d %12.3f %12.3f %12.1f %12.3f %12.1f   %s" % (
                        name, r_, r["none"]["open_s"], r["none"]["close_s"], r["none"]["grew"] / 1e6,
                        r["few"]["close_s"], r["few"]["grew"] / 1e6, loadavg()), flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
