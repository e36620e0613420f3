"""Cycle counts that never make their rows, from Python, each beside a baseline
in one run:

  multigraph  2,000 nodes (every third labelled B) and 12,000 edges (R and S,
              alternately) whose ends are heavy-tailed (Zipf-like, exponent
              0.8), parallel edges kept, no self-loops (--large: 5,000 nodes,
              30,000 edges). The 4-cycle whose last new node carries a label,
              counted per start node, beside the same count ungrouped and
              beside the grouped count without the label.
  runs        three nodes p, m, w joined by runs of parallel edges p->m and
              m->w. The diamond count beside the triangle count on the same
              graph: on runs of 50,000 (50,000^4 rows, which fits 64 bits)
              and of 66,000 (66,000^4 rows, which does not: the figure is the
              time to the "Integer overflow in COUNT" error); on runs of 300,
              the diamond beside the same diamond with its edges named, which
              makes every row.

Every query runs from its text to a Python value; each figure is the median
CPU time of the process over --runs calls after a warm-up call (so that a
loaded machine's waits are not counted), printed with the load average. The
answers of the forms that must agree are compared; a mismatch fails the run.

Run through bench/python/run_count_runs_bench.
"""

import argparse
import gc
import itertools
import os
import random
import statistics
import sys
import time

if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_count_runs_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

CYCLE = "MATCH (a)-[]-(b)<-[:S]-(c:B)<-[]-(a)"
DIAMOND = "MATCH (a)-[]->(b)-[]->(d), (a)-[]->(c)-[]->(d) RETURN count() AS n"
NAMED_DIAMOND = "MATCH (a)-[r]->(b)-[s]->(d), (a)-[t]->(c)-[]->(d) RETURN count() AS n"


def multigraph(nodes, edges, seed=43):
    rng = random.Random(seed)
    db = velmora.VelmoraDB()
    ids = [db.create_node(["B"] if i % 3 == 0 else []).id for i in range(nodes)]
    ranks = list(range(nodes))
    rng.shuffle(ranks)
    cumulative = list(itertools.accumulate((r + 1) ** -0.8 for r in ranks))
    made = 0
    while made < edges:
        a, b = rng.choices(range(nodes), cum_weights=cumulative, k=2)
        if a == b:
            continue
        db.create_edge(ids[a], ids[b], "S" if made % 2 else "R")
        made += 1
    return db


def runs(length):
    db = velmora.VelmoraDB()
    p, m, w = (db.create_node([]).id for _ in range(3))
    for _ in range(length):
        db.create_edge(p, m, "R")
    for _ in range(length):
        db.create_edge(m, w, "R")
    return db


def timed(work):
    gc.collect()
    start = time.process_time()
    result = work()
    return time.process_time() - start, result


def median_time(work, runs_):
    _, answer = timed(work)
    times = []
    for _ in range(runs_):
        seconds, answer = timed(work)
        times.append(seconds)
    return statistics.median(times), answer


def load_average():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--large", action="store_true", help="the multigraph of 5,000 nodes and 30,000 edges")
    args = parser.parse_args()
    nodes, edges = (5_000, 30_000) if args.large else (2_000, 12_000)
    graphs = {"multigraph": multigraph(nodes, edges), "runs": runs(50_000), "long runs": runs(66_000),
              "short runs": runs(300)}
    grouped = lambda rows: sorted((getattr(r["k"], "id", r["k"]), r["n"]) for r in rows)  # noqa: E731
    pairs = [
        # (what, graph, figure query, baseline query, answers of both forms must agree)
        ("grouped labelled 4-cycle / ungrouped", "multigraph",
         f"{CYCLE} RETURN a AS k, count() AS n", f"{CYCLE} RETURN count() AS n", False),
        ("grouped labelled 4-cycle / unlabelled", "multigraph",
         f"{CYCLE} RETURN a AS k, count() AS n", "MATCH (a)-[]-(b)<-[:S]-(c)<-[]-(a) RETURN a AS k, count() AS n", False),
        ("diamond / triangle, runs of 50,000", "runs",
         DIAMOND, "MATCH (a)-[]->(b)-[]->(c)-[]->(a) RETURN count() AS n", False),
        ("diamond (overflow) / triangle, runs of 66,000", "long runs",
         DIAMOND, "MATCH (a)-[]->(b)-[]->(c)-[]->(a) RETURN count() AS n", False),
        ("diamond / diamond of rows, runs of 300", "short runs", DIAMOND, NAMED_DIAMOND, True),
    ]
    print(f"multigraph: {nodes} nodes, {edges} edges; load average {load_average()}", flush=True)
    print(f"{'pair':<44}{'figure ms':>12}{'base ms':>12}{'ratio':>10}  load average", flush=True)
    failed = False
    for what, graph, figure, base, agree in pairs:
        db = graphs[graph]

        def answer(text):
            try:
                rows = db.execute(text).to_list()
            except RuntimeError as error:  # a count past 64 bits
                return str(error)
            return grouped(rows) if rows and "k" in rows[0] else [r["n"] for r in rows]

        f, got = median_time(lambda: answer(figure), args.runs)
        b, want = median_time(lambda: answer(base), args.runs if not agree else 1)
        print(f"{what:<44}{f * 1e3:12.3f}{b * 1e3:12.3f}{f / b:10.4f}  {load_average()}", flush=True)
        if agree and got != want:
            print(f"!!!!! MISMATCH in {what}: {got} / {want}", flush=True)
            failed = True
    # The grouped counts add up to the ungrouped one.
    db = graphs["multigraph"]
    total = sum(r["n"] for r in db.execute(f"{CYCLE} RETURN a AS k, count() AS n").to_list())
    if total != db.execute(f"{CYCLE} RETURN count() AS n").scalar():
        print("!!!!! MISMATCH: the grouped counts do not add up to the ungrouped count", flush=True)
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
