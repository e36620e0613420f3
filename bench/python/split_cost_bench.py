"""What a statement split over threads costs beside the same statement on one
thread: wall time and peak memory, for this build's module and, side by side in
the same run, another build's (--baseline DIR, the folder of its velmora*.so,
say main's).

Shapes (each on a graph generated from a fixed seed):

  optional   MATCH (a0) WHERE a0.k = 7 WITH a0 OPTIONAL MATCH
             (a0)-[:R]->(a1)-[]-(a2)<-[]-(a3) RETURN count(a1) AS c
             on 60k nodes / 120k R edges (--large: 100k nodes / 348k edges)
  equality   MATCH (n:N) WHERE n.x = 0 RETURN count(n) over 120k nodes
  distinct   MATCH (n:N) RETURN DISTINCT n.u over 120k nodes of 120k values

Each (build, shape, threads) runs in a process of its own, so that its peak
memory is its own: the graph is made, the statement called once (its memory
measured), then --runs times; the figures are the median wall time and the growth of
the process's peak resident memory in the first call over what it held
before it (the graph made: its own peak is past).
Threads are set by VELMORA_THREADS (1 and 8; --threads to choose). The load
average is printed with each row.

Goals: a split statement's peak memory within 1.5x the one-thread one's,
its time within the one-thread time.

  python bench/python/split_cost_bench.py --module DIR [--baseline DIR]
"""

import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import time

SHAPES = {
    "optional": "MATCH (a0) WHERE a0.k = 7 WITH a0 OPTIONAL MATCH (a0)-[:R]->(a1)-[]-(a2)<-[]-(a3) "
                "RETURN count(a1) AS c",
    "equality": "MATCH (n:N) WHERE n.x = 0 RETURN count(n)",
    "distinct": "MATCH (n:N) RETURN DISTINCT n.u",
}


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def make_graph(velmora, shape, large):
    db = velmora.VelmoraDB()
    rng = random.Random(52)
    if shape == "optional":
        nodes, edges = (100_000, 348_000) if large else (60_000, 120_000)
        ids = [db.create_node(["N"], {"k": rng.randrange(100)}).id for _ in range(nodes)]
        for _ in range(edges):
            db.create_edge(ids[rng.randrange(nodes)], ids[rng.randrange(nodes)], "R")
    else:
        for i in range(120_000):
            db.create_node(["N"], {"x": i % 4, "u": i})
    return db


def child(args):
    import velmora
    db = make_graph(velmora, args.shape, args.large)
    text = SHAPES[args.shape]
    base = max(rss_bytes(), peak_bytes())
    rows = len(db.execute(text).to_list())  # the first call: its peak is the statement's
    peak = max(0, peak_bytes() - base)
    times = []
    for _ in range(args.runs):
        start = time.perf_counter()
        db.execute(text).to_list()
        times.append(time.perf_counter() - start)
    print(json.dumps({"ms": statistics.median(times) * 1e3, "peak_mb": peak / 2**20,
                      "rows": rows}))


def run_one(module_dir, shape, threads, runs, large):
    env = dict(os.environ, PYTHONPATH=module_dir, VELMORA_THREADS=str(threads))
    out = subprocess.run([sys.executable, __file__, "--child", "--shape", shape, "--runs", str(runs)]
                         + (["--large"] if large else []), env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--module", help="folder of this build's velmora*.so")
    p.add_argument("--baseline", help="folder of the baseline build's velmora*.so")
    p.add_argument("--shapes", default="optional,equality,distinct")
    p.add_argument("--threads", default="1,8")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--large", action="store_true")
    p.add_argument("--child", action="store_true")
    p.add_argument("--shape")
    args = p.parse_args()
    if args.child:
        return child(args)
    builds = [("this", args.module)] + ([("baseline", args.baseline)] if args.baseline else [])
    print(f"{'shape':10} {'build':9} {'thr':>3} {'ms':>9} {'peak MB':>9} {'rows':>7}  load")
    for shape in args.shapes.split(","):
        for threads in [int(t) for t in args.threads.split(",")]:
            for name, folder in builds:
                r = run_one(folder, shape, threads, args.runs, args.large)
                load = " ".join(f"{x:.1f}" for x in os.getloadavg())
                print(f"{shape:10} {name:9} {threads:>3} {r['ms']:9.1f} {r['peak_mb']:9.1f} {r['rows']:>7}  {load}",
                      flush=True)


if __name__ == "__main__":
    main()
