"""Cycle-closing patterns on random small graphs: velmora's answers against Kuzu 0.11's.

Each graph: 12..40 nodes of one label with a property x (0..4; never
missing: velmora drops a row whose condition reads a missing property even
where an OR would hold without it, Kuzu keeps it),
edges of two types R and S with a property w (0..4), drawn at random with no
self-loop and at most one edge per pair of nodes and type (Kuzu's
intersections count a pair joined twice once, where a pattern's rows count
every edge; with at most one edge per pair both count the same). Queries:
triangles, two-cycles, squares and diamonds, each edge of a random type and
direction (out, in, undirected), with conditions on the closing edge, on
the nodes or an anchored start, counted whole or grouped; every answer must
agree. Prints the number of queries compared and every disagreement; exits 1
on any.

Run through bench/python/run_cycle_differential (the Release module and the
peers' environment). --graphs and --queries set the amount.
"""

import argparse
import os
import random
import shutil
import sys
import tempfile

if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_cycle_differential")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

TYPES = ("R", "S")


def graph(rng):
    n = rng.randint(12, 40)
    xs = [rng.randrange(5) for _ in range(n)]
    edges = {}
    for _ in range(rng.randint(n, 5 * n)):
        a, b, t = rng.randrange(n), rng.randrange(n), rng.choice(TYPES)
        if a != b:
            edges[(a, b, t)] = rng.randrange(5)
    return xs, edges


def load(xs, edges, folder, kuzu):
    db = velmora.VelmoraDB()
    handles = [db.create_node(["N"], {} if x is None else {"x": x}).id for x in xs]
    for (a, b, t), w in edges.items():
        db.create_edge(handles[a], handles[b], t, {"w": w})
    kdb = kuzu.Database(":memory:")
    conn = kuzu.Connection(kdb)
    conn.execute("CREATE NODE TABLE N(pk INT64, x INT64, PRIMARY KEY (pk))")
    path = os.path.join(folder, "n.csv")
    with open(path, "w") as f:
        for pk, x in enumerate(xs):
            f.write(f"{pk},{'' if x is None else x}\n")
    conn.execute(f"COPY N FROM '{path}' (HEADER=false)")
    for t in TYPES:
        conn.execute(f"CREATE REL TABLE {t}(FROM N TO N, w INT64)")
        path = os.path.join(folder, f"{t}.csv")
        with open(path, "w") as f:
            for (a, b, u), w in edges.items():
                if u == t:
                    f.write(f"{a},{b},{w}\n")
        conn.execute(f"COPY {t} FROM '{path}' (HEADER=false)")
    conn.set_max_threads_for_exec(1)
    return db, kdb, conn


def edge(rng, name=""):
    body = f"[{name}:{rng.choice(TYPES)}]"
    return rng.choice([f"-{body}->", f"<-{body}-", f"-{body}-"])


def query(rng):
    shape = rng.randrange(5)
    if shape == 0:
        match, nodes = f"(a){edge(rng)}(b){edge(rng)}(c), (a){edge(rng, 'e')}(c)", "abc"
    elif shape == 1:
        match, nodes = f"(a){edge(rng)}(b){edge(rng)}(c){edge(rng, 'e')}(a)", "abc"
    elif shape == 2:
        match, nodes = f"(a){edge(rng)}(b){edge(rng, 'e')}(a)", "ab"
    elif shape == 3:
        match, nodes = f"(a){edge(rng)}(b){edge(rng)}(c){edge(rng)}(d){edge(rng, 'e')}(a)", "abcd"
    else:
        match, nodes = f"(a){edge(rng)}(b){edge(rng)}(d), (a){edge(rng)}(c){edge(rng, 'e')}(d)", "abcd"
    k = rng.randrange(5)
    where = rng.choice(["", f" WHERE e.w > {k}", f" WHERE a.x = {k}", f" WHERE {nodes[-1]}.x < {k}",
                        f" WHERE e.w = {k} OR a.x = {rng.randrange(5)}"])
    if rng.random() < 0.3:
        return f"MATCH {match}{where} RETURN a.x AS x, count(*) AS n", True
    return f"MATCH {match}{where} RETURN count(*) AS n", False


def rows(pairs):
    """Grouped rows in one order, a null key first."""
    return sorted(pairs, key=lambda r: (r[0] is not None, r[0] if r[0] is not None else 0, r[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--graphs", type=int, default=30)
    parser.add_argument("--queries", type=int, default=40)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    import kuzu

    rng = random.Random(args.seed)
    folder = tempfile.mkdtemp(prefix="cycle_differential_")
    compared, failures = 0, 0
    try:
        for g in range(args.graphs):
            xs, edges = graph(rng)
            db, _kdb, conn = load(xs, edges, folder, kuzu)
            for _ in range(args.queries):
                text, grouped = query(rng)
                ours_text = text.replace("count(*)", "count()")
                if grouped:
                    ours = rows((r["x"], r["n"]) for r in db.execute(ours_text).to_list())
                    theirs = rows(tuple(r) for r in conn.execute(text).get_all())
                else:
                    ours = db.execute(ours_text).scalar()
                    theirs = conn.execute(text).get_next()[0]
                compared += 1
                if ours != theirs:
                    failures += 1
                    print(f"DISAGREE (graph {g}): {text}\n  velmora {ours}\n  kuzu    {theirs}", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{compared} queries compared over {args.graphs} graphs, {failures} disagreeing")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
