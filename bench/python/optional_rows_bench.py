"""OPTIONAL MATCH continuing a few rows: time and peak memory of a statement whose optional side reaches three
hops from the node each row holds, against the same hops written as a MATCH.

Graphs (made afresh in every child process from a fixed seed): random nodes with a property k in 0..99 and random
edges of the types R, S and T, at two sizes: 800 nodes / 24,000 edges and 60,000 nodes / 120,000 edges. The rows
that reach the optional side are the nodes with k = 7 (about one in a hundred).

  optional   MATCH (a0) WHERE a0.k = 7 WITH a0 OPTIONAL MATCH (a0)-[:R]->(a1)-[]-(a2)<-[]-(a3) RETURN count(a1) AS c
  inline     MATCH (a0 {k: 7}) OPTIONAL MATCH ... RETURN count(a1) AS c (no WITH)
  match      MATCH (a0) WHERE a0.k = 7 WITH a0 MATCH (a0)-[:R]->(a1)-[]-(a2)<-[]-(a3) RETURN count(a1) AS c

Each statement runs in a child process of its own (after a warm-up run), on one thread and on the default number;
measured: the median time of --runs runs and the statement's peak resident memory over the process's resident
memory before it (the kernel's high-water mark, reset before the statement). With --before DIR the module in DIR
(another build, e.g. main's) is measured in the same rounds, side by side; its children run under an address-space
cap (--cap-gb) so that a plan that grows without bound fails instead of taking the machine.

Run through bench/python/run_optional_rows_bench (a Release module). The machine may be shared: the load average is
printed at the start and at the end.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_optional_rows_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

SIZES = {"800 / 24k": (800, 24_000), "60k / 120k": (60_000, 120_000)}
HOPS = "(a0)-[:R]->(a1)-[]-(a2)<-[]-(a3)"
QUERIES = {
    "optional": f"MATCH (a0) WHERE a0.k = 7 WITH a0 OPTIONAL MATCH {HOPS} RETURN count(a1) AS c",
    "inline": f"MATCH (a0 {{k: 7}}) OPTIONAL MATCH {HOPS} RETURN count(a1) AS c",
    "match": f"MATCH (a0) WHERE a0.k = 7 WITH a0 MATCH {HOPS} RETURN count(a1) AS c",
}


def status_kb(field):
    """A memory figure of this process from /proc/self/status (VmHWM: the high-water mark, VmRSS: resident now)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def child(spec):
    import random

    import velmora

    nodes, edges = spec["nodes"], spec["edges"]
    rng = random.Random(52)
    db = velmora.VelmoraDB()
    ids = [db.create_node(["N"], {"k": rng.randrange(100)}).id for _ in range(nodes)]
    types = ("R", "S", "T")
    for _ in range(edges):
        db.create_edge(ids[rng.randrange(nodes)], ids[rng.randrange(nodes)], types[rng.randrange(3)])
    query = spec["query"]
    out = {}
    try:
        answer = db.execute(query).to_list()  # warm-up
        times = []
        for _ in range(spec["runs"]):
            start = time.perf_counter()
            db.execute(query).to_list()
            times.append(time.perf_counter() - start)
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets the high-water mark
        before = status_kb("VmRSS")
        db.execute(query).to_list()
        out = {"answer": answer, "time": statistics.median(times), "peak_mb": (status_kb("VmHWM") - before) / 1024}
    except (MemoryError, RuntimeError) as e:
        out = {"error": f"{type(e).__name__}: {e}"}
    print(json.dumps(out))


def measure(module_dir, spec, cap_gb, threads):
    env = dict(os.environ)
    if module_dir:
        env["PYTHONPATH"] = module_dir
    if threads:
        env["VELMORA_THREADS"] = str(threads)
    limit = int(cap_gb * 2**30)

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    r = subprocess.run([sys.executable, __file__, "--child", json.dumps(spec)], env=env, capture_output=True,
                       text=True, preexec_fn=cap)
    if r.returncode != 0:
        return {"error": f"exit {r.returncode}: {r.stderr.strip().splitlines()[-1] if r.stderr.strip() else ''}"}
    return json.loads(r.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5, help="timed runs per statement (default 5)")
    parser.add_argument("--before", help="a folder holding the velmora module of another build, measured too")
    parser.add_argument("--cap-gb", type=float, default=6.0, help="address-space cap of each child (default 6)")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(json.loads(args.child))
        return
    print(f"load average at start: {' '.join(f'{x:.2f}' for x in os.getloadavg())}", flush=True)
    builds = {"this build": os.environ.get("VELMORA_BUILD_PYTHON_DIR")}
    if args.before:
        builds["before"] = os.path.abspath(args.before)
    failures = []
    for size, (nodes, edges) in SIZES.items():
        for threads in (1, 0):
            print(f"\n{size} nodes / edges, {'one thread' if threads == 1 else 'default threads'}:")
            print(f"  {'statement':<10}{'build':<12}{'time':>12}{'peak':>12}  answer")
            for name, query in QUERIES.items():
                answers = {}
                for build, module_dir in builds.items():
                    spec = {"nodes": nodes, "edges": edges, "query": query, "runs": args.runs}
                    r = measure(module_dir, spec, args.cap_gb, threads)
                    if "error" in r:
                        print(f"  {name:<10}{build:<12}{'':>12}{'':>12}  {r['error']}", flush=True)
                        continue
                    answers[build] = r["answer"]
                    print(f"  {name:<10}{build:<12}{r['time'] * 1e3:>9.1f} ms{r['peak_mb']:>9.1f} MB  {r['answer']}",
                          flush=True)
                if len({json.dumps(a) for a in answers.values()}) > 1:
                    failures.append(f"{size} {name}: the builds answer differently")
    print(f"\nload average at end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}", flush=True)
    for f in failures:
        print("MISMATCH: " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
