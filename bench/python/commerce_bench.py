"""A skewed e-commerce graph from Python: velmora beside Kuzu 0.11.

The graph (sizes at full scale; --quick: a tenth):

  User       200k nodes: uid (a seeded permutation), country (one of 50,
             Zipf-like sizes)
  Product     50k nodes: pid (a seeded permutation), price (an integer 1..1000,
             log-normal: most are cheap, a few per cent cost over 500)
  Category    500 nodes: name
  IN_CATEGORY  Product -> Category   one per product, category sizes heavy-tailed
  BOUGHT       User -> Product       2M edges with qty (1..5), both ends heavy-tailed
  VIEWED       User -> Product       3M edges, both ends heavy-tailed
  FOLLOWS      User -> User          1M edges, followers mildly skewed, the
                                     followed a steep power law (celebrity hubs)

Heavy-tailed: node of rank r drawn with weight (r + 1) ** -skew, ranks a seeded
permutation per role. The categories are created first, then the users and
products in one seeded random order, then the edges of all four types in one
seeded random order (event order: purchases, views and follows interleaved).

  velmora  a directory written through create_node / create_edge with their
           property dicts (the public route that reaches the log) and closed;
           the queries run on a copy of it, opened again.
  Kuzu     an on-disk database, node tables User(uid), Product(pid),
           Category(name) keyed by those columns (the hash index serves the
           anchored queries, as velmora's own equality index does), rel tables
           with BOUGHT(qty), loaded by COPY from CSV in event order; queried
           read-only on one thread (kuzu) and its default thread count
           (kuzu-dflt).

Both are cached under build/bench-data/commerce: Kuzu's database by Kuzu's
version, velmora's directory by a stamp of the sources that decide what a
database directory holds (the log, recovery, the image and checkpoint, the
database object), so reruns skip the load; --rebuild writes both again.

Sections (--only picks some; every answer is compared with velmora's, a
mismatch is printed loudly and fails the run with exit status 1):

  queries   whole-graph aggregates; each row the median of --runs interleaved
            rounds after a warm-up call, with the garbage collector collected
            before each call; paired rows give velmora's ratio of one form
            over the other.
  mix       small anchored queries (by uid, pid or node id) cycled from 1 and
            4 Python threads on one database: calls per second in total,
            velmora and Kuzu (one connection of one thread per Python thread).
  small     an anchored count on a 20k-node, 100k-edge graph from 1, 2 and 4
            threads.
  heavy     a whole-graph aggregate from 1 and 4 threads.
  reopen    the full graph's directory (velmora) and database (Kuzu) copied
            afresh, then opened in a new process with its first query: time to
            the answer, median of --reopen-runs; then 100 more of the same
            query with other uids, timed one by one (their median and the
            slowest beside the first).
  churn     a node keeping one live edge through 1M create_edge + delete_edge
            cycles (100k with --quick) among a 20k-node, 100k-edge graph,
            against the same live graph built without them: reopen with the
            first query, then the one-edge count and the resident set.

Run through bench/python/run_commerce_bench (a Release module and the peers'
environment). Ratios are velmora's time over Kuzu's one-thread time (below
1.0: velmora is faster). The machine may be shared: the load average is
printed beside the figures.
"""

import argparse
import array
import gc
import hashlib
import itertools
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# Figures only of the Release module (assertions off) in the peers'
# environment: run directly, the script hands itself to its runner.
if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_commerce_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DATA = os.path.join(ROOT, "build", "bench-data", "commerce")
# Raise when the generated graph or the cache layout changes.
GRAPH_VERSION = 1

CATEGORY, PRODUCT, USER = range(3)
LABELS = ("Category", "Product", "User")
BOUGHT, VIEWED, FOLLOWS, IN_CATEGORY = range(4)
KINDS = ("BOUGHT", "VIEWED", "FOLLOWS", "IN_CATEGORY")
COUNTRIES = 50
FOLLOWED_SKEW = 1.1


# ---- The graph ----

def zipf_sampler(n, skew, rng):
    """A function k -> k draws from 0..n-1, rank r with weight (r + 1) ** -skew, ranks a seeded permutation."""
    ranks = list(range(n))
    rng.shuffle(ranks)
    cumulative = list(itertools.accumulate((r + 1) ** -skew for r in ranks))
    population = range(n)
    return lambda k: rng.choices(population, cum_weights=cumulative, k=k)


class Commerce:
    """Nodes by position (categories, products, users); edges as parallel arrays in event order."""

    def __init__(self, scale, seed, skew):
        rng = random.Random(seed)
        self.categories = max(1, round(500 * scale))
        self.products = round(50_000 * scale)
        self.users = round(200_000 * scale)
        self.first = (0, self.categories, self.categories + self.products)
        self.nodes = self.categories + self.products + self.users
        self.names = [f"Category {c:03d}" for c in range(self.categories)]
        self.pids = random.Random(seed + 1).sample(range(self.products), self.products)
        self.uids = random.Random(seed + 2).sample(range(self.users), self.users)
        self.prices = [min(1000, max(1, round(rng.lognormvariate(4.0, 1.2)))) for _ in range(self.products)]
        self.countries = [f"Country {c:02d}" for c in zipf_sampler(COUNTRIES, 1.0, rng)(self.users)]

        p0, u0 = self.first[PRODUCT], self.first[USER]
        category_of = zipf_sampler(self.categories, skew, rng)(self.products)
        bought, viewed, follows = round(2_000_000 * scale), round(3_000_000 * scale), round(1_000_000 * scale)
        buyer, sold = zipf_sampler(self.users, skew, rng), zipf_sampler(self.products, skew, rng)
        viewer, seen = zipf_sampler(self.users, skew, rng), zipf_sampler(self.products, skew, rng)
        follower, followed = zipf_sampler(self.users, 0.5, rng), zipf_sampler(self.users, FOLLOWED_SKEW, rng)
        ends = (
            (BOUGHT, [u0 + u for u in buyer(bought)], [p0 + p for p in sold(bought)]),
            (VIEWED, [u0 + u for u in viewer(viewed)], [p0 + p for p in seen(viewed)]),
            (FOLLOWS, [u0 + u for u in follower(follows)], [u0 + u for u in followed(follows)]),
            (IN_CATEGORY, range(p0, p0 + self.products), category_of),
        )
        self.sources, self.targets, self.kinds = array.array("i"), array.array("i"), array.array("b")
        for kind, sources, targets in ends:
            self.sources.extend(sources)
            self.targets.extend(targets)
            self.kinds.extend([kind] * len(sources))
        self.edges = len(self.kinds)
        self.qty = array.array("b", [0]) * self.edges
        qty_of = rng.choices(range(1, 6), weights=(60, 20, 10, 6, 4), k=bought)
        self.qty[0:bought] = array.array("b", qty_of)
        # Categories first, then users and products in one random order; edges in one random order.
        tail = list(range(p0, self.nodes))
        rng.shuffle(tail)
        self.node_order = list(range(p0)) + tail
        order = list(range(self.edges))
        rng.shuffle(order)
        self.edge_order = array.array("i", order)
        del order

    def label(self, position):
        return CATEGORY if position < self.first[PRODUCT] else PRODUCT if position < self.first[USER] else USER

    def properties(self, position):
        label = self.label(position)
        if label == USER:
            u = position - self.first[USER]
            return {"uid": self.uids[u], "country": self.countries[u]}
        if label == PRODUCT:
            p = position - self.first[PRODUCT]
            return {"pid": self.pids[p], "price": self.prices[p]}
        return {"name": self.names[position]}

    def key(self, position):
        """The value that names a node across systems: uid, pid or the category's name."""
        return next(iter(self.properties(position).values()))

    def facts(self, seed):
        """What the queries need besides the graph: the samples of the anchored mix and the country of
        the EXISTS rows (the one nearest 5.5 per cent of the users)."""
        rng = random.Random(seed + 3)
        sizes = {}
        for c in self.countries:
            sizes[c] = sizes.get(c, 0) + 1
        country = min(sorted(sizes), key=lambda c: abs(sizes[c] - 0.055 * self.users))
        users = rng.sample(range(self.first[USER], self.nodes), 50)
        products = rng.sample(range(self.first[PRODUCT], self.first[USER]), 50)
        return {"country": country, "country_users": sizes[country], "users": users, "products": products,
                "uids": [self.key(p) for p in users], "pids": [self.key(p) for p in products],
                "counts": {"users": self.users, "products": self.products, "categories": self.categories,
                           "edges": {KINDS[k]: self.kinds.count(k) for k in range(4)}},
                "followed_max": max_degree(self, FOLLOWS, outgoing=False)}


def max_degree(g, kind, outgoing):
    counts = {}
    ends = g.sources if outgoing else g.targets
    for e in range(g.edges):
        if g.kinds[e] == kind:
            counts[ends[e]] = counts.get(ends[e], 0) + 1
    return max(counts.values())


# ---- Loading and the cache ----

def velmora_stamp():
    """A digest of the sources that decide what a database directory holds."""
    digest = hashlib.sha256()
    top = os.path.join(ROOT, "src", "velmora")
    words = ("image", "checkpoint", "replay", "recovery")
    for folder, dirs, files in sorted(os.walk(top)):
        dirs.sort()
        relative = os.path.relpath(folder, top)
        for name in sorted(files):
            path = os.path.join(relative, name)
            if (path.startswith("wal" + os.sep) or path.startswith(os.path.join("engine", "database"))
                    or any(w in name for w in words)):
                digest.update(path.encode())
                with open(os.path.join(folder, name), "rb") as f:
                    digest.update(f.read())
    return digest.hexdigest()[:12]


def fresh_folder(final):
    """A scratch folder beside `final` (renamed into place when complete, so a broken build is never taken)."""
    os.makedirs(os.path.dirname(final), exist_ok=True)
    return tempfile.mkdtemp(prefix=".building-", dir=os.path.dirname(final))


def prune(final, prefix):
    """Removes the other caches of the same kind beside `final`."""
    parent = os.path.dirname(final)
    for name in os.listdir(parent):
        path = os.path.join(parent, name)
        if path != final and (name.startswith(prefix) or name.startswith(".building-")):
            shutil.rmtree(path, ignore_errors=True)


def load_velmora(g, path):
    """Writes the graph into a database directory; returns the node ids by position and the seconds taken."""
    start = time.perf_counter()
    db = velmora.VelmoraDB(path)
    create_node, create_edge = db.create_node, db.create_edge
    handles = array.array("q", [0]) * g.nodes
    labels = [[name] for name in LABELS]
    for position in g.node_order:
        handles[position] = create_node(labels[g.label(position)], g.properties(position)).id
    sources, targets, kinds, qty = g.sources, g.targets, g.kinds, g.qty
    for e in g.edge_order:
        kind = kinds[e]
        if kind == BOUGHT:
            create_edge(handles[sources[e]], handles[targets[e]], "BOUGHT", {"qty": qty[e]})
        else:
            create_edge(handles[sources[e]], handles[targets[e]], KINDS[kind])
    db.close()
    return handles, time.perf_counter() - start


def write_csv(g, folder):
    """The CSV files Kuzu copies from: nodes by kind, edges per type in event order, ends named by key."""
    files = {}
    for label, name in enumerate(LABELS):
        path = files[name] = os.path.join(folder, f"{name.lower()}.csv")
        with open(path, "w") as f:
            for p in range(g.first[label], g.first[label] + (g.categories, g.products, g.users)[label]):
                f.write(",".join(map(str, g.properties(p).values())) + "\n")
    keys = [g.key(p) for p in range(g.nodes)]
    handles = {kind: open(os.path.join(folder, f"{KINDS[kind].lower()}.csv"), "w") for kind in range(4)}
    try:
        for e in g.edge_order:
            kind = g.kinds[e]
            line = f"{keys[g.sources[e]]},{keys[g.targets[e]]}"
            handles[kind].write(line + (f",{g.qty[e]}\n" if kind == BOUGHT else "\n"))
    finally:
        for f in handles.values():
            f.close()
    files.update((KINDS[kind], f.name) for kind, f in handles.items())
    return files


def load_kuzu(kuzu, g, path, scratch):
    start = time.perf_counter()
    files = write_csv(g, scratch)
    database = kuzu.Database(path)
    conn = kuzu.Connection(database)
    for statement in (
            "CREATE NODE TABLE User(uid INT64, country STRING, PRIMARY KEY (uid))",
            "CREATE NODE TABLE Product(pid INT64, price INT64, PRIMARY KEY (pid))",
            "CREATE NODE TABLE Category(name STRING, PRIMARY KEY (name))",
            "CREATE REL TABLE BOUGHT(FROM User TO Product, qty INT64)",
            "CREATE REL TABLE VIEWED(FROM User TO Product)",
            "CREATE REL TABLE FOLLOWS(FROM User TO User)",
            "CREATE REL TABLE IN_CATEGORY(FROM Product TO Category)"):
        conn.execute(statement)
    for table in LABELS + KINDS:
        conn.execute(f"COPY {table} FROM '{files[table]}' (HEADER=false)")
    del conn
    del database
    gc.collect()
    return time.perf_counter() - start


class Cache:
    """The built databases: Kuzu's and velmora's of the graph, and the churn pair."""

    def __init__(self, args, kuzu):
        self.args = args
        graph_key = f"v{GRAPH_VERSION}-scale{args.scale:g}-seed{args.seed}-skew{args.skew:g}"
        self.graph_dir = os.path.join(DATA, graph_key)
        self.stamp = velmora_stamp()
        self.velmora_dir = os.path.join(self.graph_dir, f"velmora-{self.stamp}")
        self.kuzu_dir = os.path.join(self.graph_dir, f"kuzu-{kuzu.__version__}")
        self.churn_dir = os.path.join(DATA, f"churn-v{GRAPH_VERSION}-{args.cycles}-{self.stamp}")
        self.kuzu = kuzu

    def ensure_graph(self, need_velmora, need_kuzu):
        """Builds what is missing; returns (facts, velmora ids of the samples)."""
        args = self.args
        if args.rebuild:
            for path in (self.velmora_dir, self.kuzu_dir):
                shutil.rmtree(path, ignore_errors=True)
        facts_path = os.path.join(self.graph_dir, "facts.json")
        missing_velmora = need_velmora and not os.path.isdir(self.velmora_dir)
        missing_kuzu = need_kuzu and not os.path.isdir(self.kuzu_dir)
        if missing_velmora or missing_kuzu or not os.path.exists(facts_path):
            t = time.perf_counter()
            g = Commerce(args.scale, args.seed, args.skew)
            facts = g.facts(args.seed)
            print(f"graph generated in {time.perf_counter() - t:.1f} s", flush=True)
            os.makedirs(self.graph_dir, exist_ok=True)
            with open(facts_path + ".tmp", "w") as f:
                json.dump(facts, f)
            os.replace(facts_path + ".tmp", facts_path)
            if missing_velmora:
                prune(self.velmora_dir, "velmora-")
                scratch = fresh_folder(self.velmora_dir)
                handles, seconds = load_velmora(g, os.path.join(scratch, "db"))
                ids = {"users": [handles[p] for p in facts["users"]],
                       "products": [handles[p] for p in facts["products"]]}
                with open(os.path.join(scratch, "ids.json"), "w") as f:
                    json.dump(ids, f)
                del handles
                os.rename(scratch, self.velmora_dir)
                print(f"velmora: loaded {g.nodes} nodes, {g.edges} edges into a directory in {seconds:.1f} s "
                      f"({seconds / (g.nodes + g.edges) * 1e6:.1f} us per entity; "
                      f"{folder_bytes(self.velmora_dir) / 2**20:.0f} MB)", flush=True)
            if missing_kuzu:
                prune(self.kuzu_dir, "kuzu-")
                scratch = fresh_folder(self.kuzu_dir)
                csv = tempfile.mkdtemp(prefix="csv-", dir=scratch)
                seconds = load_kuzu(self.kuzu, g, os.path.join(scratch, "db"), csv)
                shutil.rmtree(csv)
                os.rename(scratch, self.kuzu_dir)
                print(f"kuzu: CSV written and copied in {seconds:.1f} s "
                      f"({folder_bytes(self.kuzu_dir) / 2**20:.0f} MB)", flush=True)
            del g
            gc.collect()
        with open(facts_path) as f:
            facts = json.load(f)
        ids = None
        if need_velmora:
            with open(os.path.join(self.velmora_dir, "ids.json")) as f:
                ids = json.load(f)
        return facts, ids

    def ensure_churn(self):
        """Two directories of the same live graph, one with the cycles behind it; returns its facts."""
        if self.args.rebuild:
            shutil.rmtree(self.churn_dir, ignore_errors=True)
        if not os.path.isdir(self.churn_dir):
            prune(self.churn_dir, "churn-")
            scratch = fresh_folder(self.churn_dir)
            facts = {}
            for name, cycles in (("fresh", 0), ("churned", self.args.cycles)):
                t = time.perf_counter()
                facts[name] = build_churn(os.path.join(scratch, name), cycles, self.args.seed)
                facts[name]["seconds"] = time.perf_counter() - t
            with open(os.path.join(scratch, "facts.json"), "w") as f:
                json.dump(facts, f)
            os.rename(scratch, self.churn_dir)
            print(f"churn: built in {facts['fresh']['seconds']:.1f} s without and "
                  f"{facts['churned']['seconds']:.1f} s with {self.args.cycles} cycles", flush=True)
        with open(os.path.join(self.churn_dir, "facts.json")) as f:
            return json.load(f)


def folder_bytes(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def small_graph(db, seed):
    """20k C nodes with a distinct uid each and 100k random R edges; returns the node ids."""
    rng = random.Random(seed)
    ids = [db.create_node(["C"], {"uid": i}).id for i in range(20_000)]
    for _ in range(100_000):
        db.create_edge(ids[rng.randrange(20_000)], ids[rng.randrange(20_000)], "R")
    return ids


def build_churn(path, cycles, seed):
    """The small graph plus a K node `a` with one live edge, after `cycles` create + delete of another at it."""
    db = velmora.VelmoraDB(path)
    small_graph(db, seed)
    a = db.create_node(["K"], {"uid": -1}).id
    b = db.create_node(["K"], {"uid": -2}).id
    db.create_edge(a, b, "R")
    create_edge, delete_edge = db.create_edge, db.delete_edge
    for _ in range(cycles):
        delete_edge(create_edge(a, b, "R").id)
    db.close()
    return {"a": a}


# ---- Measuring ----

def timed(work):
    gc.collect()
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def interleaved(works, runs):
    """A warm-up call of each, then `runs` rounds calling each once in a rotating order.
    Returns ({name: median seconds}, {name: the warm-up's answer})."""
    names = list(works)
    answers = {name: timed(works[name])[1] for name in names}
    times = {name: [] for name in names}
    for r in range(runs):
        for name in names[r % len(names):] + names[:r % len(names)]:
            times[name].append(timed(works[name])[0])
    return {name: statistics.median(t) for name, t in times.items()}, answers


def throughput(make_caller, threads, seconds):
    """Calls per second in total from `threads` Python threads, each calling its own caller until a
    shared deadline; the time runs from the common start to the last thread's end."""
    callers = [make_caller(t) for t in range(threads)]
    counts = [0] * threads
    barrier = threading.Barrier(threads + 1)
    deadline = [0.0]

    def run(t):
        call = callers[t]
        barrier.wait()
        n, clock, end = 0, time.perf_counter, deadline[0]
        while clock() < end:
            call()
            n += 1
        counts[t] = n

    workers = [threading.Thread(target=run, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    gc.collect()
    start = time.perf_counter()
    deadline[0] = start + seconds
    barrier.wait()
    for w in workers:
        w.join()
    return sum(counts) / (time.perf_counter() - start)


def cycling(calls, offset):
    """A caller that makes the calls of a list in turn, starting at `offset`."""
    position = [offset % len(calls)]

    def call():
        i = position[0]
        calls[i]()
        position[0] = i + 1 if i + 1 < len(calls) else 0
    return call


class Report:
    def __init__(self):
        self.failures, self.missed = [], []

    def check(self, what, expected, got, system):
        if got != expected:
            message = f"MISMATCH in {what}: velmora {expected!r}, {system} {got!r}"
            print("!" * 20 + " " + message, flush=True)
            self.failures.append(message)

    def verdict(self, label, goal, met):
        if not met:
            self.missed.append(f"{label}: {goal}")
        return f"{goal} {'met' if met else 'MISSED'}"

    def conclude(self):
        """Lists the goals missed; exits with status 1 after listing any mismatch."""
        if self.missed:
            print(f"\ngoals missed: {len(self.missed)}")
            for m in self.missed:
                print("  " + m)
        if self.failures:
            print(f"\n{len(self.failures)} MISMATCHES:")
            for f in self.failures:
                print("  " + f)
            sys.exit(1)


# ---- The whole-graph queries ----

class Query:
    """A query in velmora's text (Kuzu runs the same text unless `kuzu` is given)."""

    def __init__(self, name, label, text, rows=False, kuzu=None, goal=None):
        self.name, self.label, self.text, self.rows = name, label, text, rows
        self.kuzu = kuzu or text
        self.goal = goal  # at most this times Kuzu one thread


PATH3 = "MATCH (u:User)-[b:BOUGHT]->(p:Product)-[:IN_CATEGORY]->(c:Category) "
PATH3_FROM_C = "MATCH (c:Category)<-[:IN_CATEGORY]-(p:Product)<-[b:BOUGHT]-(u:User) "
PER_CATEGORY = ("RETURN c.name AS category, count(b) AS sales, sum(p.price) AS revenue "
                "ORDER BY revenue DESC, category LIMIT 10")
PATH2 = "MATCH (u:User)-[b:BOUGHT]->(p:Product) "

QUERIES = (
    Query("category", "revenue per category (count, sum(p.price))", PATH3 + PER_CATEGORY, rows=True, goal=1.0),
    Query("category-c", "  the same from the category end", PATH3_FROM_C + PER_CATEGORY, rows=True,
          kuzu=PATH3 + PER_CATEGORY, goal=1.0),
    Query("count3", "  its count(b), no grouping", PATH3 + "RETURN count(b)"),
    Query("price3", "  its sum(p.price), no grouping", PATH3 + "RETURN sum(p.price)"),
    Query("price", "sum(p.price) over BOUGHT", PATH2 + "RETURN sum(p.price)"),
    Query("qty", "sum(b.qty) over the same rows", PATH2 + "RETURN sum(b.qty)"),
    Query("revenue", "revenue sum(p.price * b.qty) per category, WITH",
          PATH3 + "WITH c, p.price * b.qty AS amount RETURN c.name AS category, sum(amount) AS revenue "
          "ORDER BY revenue DESC, category LIMIT 10", rows=True, goal=1.0),
    Query("exists", "users of a country, EXISTS price > 500",
          "MATCH (u:User) WHERE u.country = $country AND "
          "EXISTS { MATCH (u)-[:BOUGHT]->(p:Product) WHERE p.price > 500 } RETURN count(u)"),
    Query("distinct", "the same through WITH DISTINCT u",
          PATH2 + "WHERE u.country = $country AND p.price > 500 WITH DISTINCT u RETURN count(u)"),
    Query("follows-any", "FOLLOWS count, no labels", "MATCH (a)-[:FOLLOWS]->(b) RETURN count(b)"),
    Query("follows-user", "FOLLOWS count, a:User", "MATCH (a:User)-[:FOLLOWS]->(b) RETURN count(b)"),
)
# (numerator, denominator, goal on velmora's ratio)
PAIRS = (
    ("category-c", "category", None),
    ("qty", "price", 1.5),
    ("exists", "distinct", 1.2),
    ("follows-any", "follows-user", 1.2),
)


def velmora_call(db, text, params, rows):
    if rows:
        return lambda: [tuple(r.values()) for r in db.execute(text, params).to_list()]
    return lambda: db.execute(text, params).scalar()


def kuzu_call(conn, text, params, rows):
    if rows:
        return lambda: [tuple(r) for r in conn.execute(text, params).get_all()]
    return lambda: conn.execute(text, params).get_next()[0]


def run_queries(report, args, db, kuzu_conns, facts, wanted):
    names = ["velmora"] + list(kuzu_conns)
    print(f"\n{'query':<48}" + "".join(f"{n:>11}" for n in names) + f"     {'v/kuzu':>7}   goal", flush=True)
    params = {"country": facts["country"]}
    medians = {}
    for q in QUERIES:
        if q.name not in wanted:
            continue
        p = params if "$country" in q.text else {}
        works = {"velmora": velmora_call(db, q.text, p, q.rows)}
        works.update((n, kuzu_call(c, q.kuzu, p, q.rows)) for n, c in kuzu_conns.items())
        times, answers = interleaved(works, args.runs)
        for n in names[1:]:
            report.check(q.label.strip(), answers["velmora"], answers[n], n)
        medians[q.name] = times["velmora"]
        ratio = times["velmora"] / times["kuzu"]
        goal = ""
        if q.goal is not None:
            goal = report.verdict(q.label.strip(), f"<= {q.goal:.1f} kuzu", ratio <= q.goal)
        cells = "".join(f"{times[n] * 1e3:11.2f}" for n in names)
        print(f"{q.label:<48}{cells}  ms{ratio:7.2f}   {goal}", flush=True)
    lines = []
    for top, bottom, goal in PAIRS:
        if top in medians and bottom in medians:
            ratio = medians[top] / medians[bottom]
            verdict = "" if goal is None else "   " + report.verdict(f"{top} / {bottom}", f"<= {goal:.1f}",
                                                                    ratio <= goal)
            lines.append(f"  velmora {top} / {bottom}: {ratio:.2f}{verdict}")
    if lines:
        print("\n".join(lines), flush=True)


# ---- Small anchored queries from many threads ----

SPENT = "WITH p.price * b.qty AS amount RETURN sum(amount)"
MIX = (
    # (label, velmora text, its parameter, Kuzu text (None: the same), its parameter, samples, in the mix)
    ("country by uid", "MATCH (u:User) WHERE u.uid = $uid RETURN u.country", "uid", None, "uid", "users", True),
    ("purchases by uid", "MATCH (u:User)-[:BOUGHT]->(p:Product) WHERE u.uid = $uid RETURN count(p)", "uid",
     None, "uid", "users", True),
    ("followed by uid", "MATCH (u:User)-[:FOLLOWS]->(f:User) WHERE u.uid = $uid RETURN count(f)", "uid",
     None, "uid", "users", True),
    ("spent by uid", f"MATCH (u:User)-[b:BOUGHT]->(p:Product) WHERE u.uid = $uid {SPENT}", "uid",
     None, "uid", "users", True),
    ("category by pid", "MATCH (p:Product)-[:IN_CATEGORY]->(c:Category) WHERE p.pid = $pid RETURN c.name",
     "pid", None, "pid", "products", True),
    ("viewers by pid", "MATCH (u:User)-[:VIEWED]->(p:Product) WHERE p.pid = $pid RETURN count(u)", "pid",
     None, "pid", "products", True),
    # By node id (Kuzu by uid): apart from the mix.
    ("followed by node id", "MATCH (u:User)-[:FOLLOWS]->(f:User) WHERE id(u) = $id RETURN count(f)", "id",
     "MATCH (u:User)-[:FOLLOWS]->(f:User) WHERE u.uid = $uid RETURN count(f)", "uid", "users", False),
    ("spent by node id", f"MATCH (u:User)-[b:BOUGHT]->(p:Product) WHERE id(u) = $id {SPENT}", "id",
     f"MATCH (u:User)-[b:BOUGHT]->(p:Product) WHERE u.uid = $uid {SPENT}", "uid", "users", False),
)


def mix_calls(facts, ids, entry):
    """[(velmora text, params, Kuzu text, params)] of one MIX entry over its samples."""
    _, v_text, v_key, k_text, k_key, kind, _ = entry
    # A sum over no rows is 0 here, null in Kuzu.
    k_text = (k_text or v_text).replace("RETURN sum(amount)", "RETURN coalesce(sum(amount), 0)")
    keys = facts["uids"] if kind == "users" else facts["pids"]
    return [(v_text, {v_key: ids[kind][i] if v_key == "id" else key}, k_text, {k_key: key})
            for i, key in enumerate(keys)]


def burst_median(call, calls=10):
    seconds = []
    for _ in range(calls):
        start = time.perf_counter()
        call()
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds)


def run_mix(report, args, db, kuzu_module, kuzu_database, facts, ids):
    one = kuzu_module.Connection(kuzu_database)
    one.set_max_threads_for_exec(1)
    print(f"\n{'small anchored queries, per call (50 samples)':<48}{'velmora':>11}{'kuzu':>11}     {'v/kuzu':>7}")
    mixed = []
    for entry in MIX:
        calls = mix_calls(facts, ids, entry)
        latency = {"velmora": [], "kuzu": []}
        for text, params, k_text, k_params in calls:
            works = {"velmora": velmora_call(db, text, params, False), "kuzu": kuzu_call(one, k_text, k_params, False)}
            answers = {name: work() for name, work in works.items()}
            report.check(f"{text} with {params}", answers["velmora"], answers["kuzu"], "kuzu")
            gc.collect()
            for name, work in works.items():
                latency[name].append(burst_median(work))
        v, k = statistics.fmean(latency["velmora"]), statistics.fmean(latency["kuzu"])
        print(f"  {entry[0]:<46}{v * 1e6:11.1f}{k * 1e6:11.1f}  us{v / k:7.2f}", flush=True)
        if entry[-1]:
            mixed.extend(calls)
    random.Random(7).shuffle(mixed)
    v_calls = [velmora_call(db, t, p, False) for t, p, _, _ in mixed]

    def kuzu_caller(t):
        conn = kuzu_module.Connection(kuzu_database)
        conn.set_max_threads_for_exec(1)
        return cycling([kuzu_call(conn, k, p, False) for _, _, k, p in mixed], t * 17)

    threads = (1, args.threads)
    rates = {("velmora", n): [] for n in threads}
    rates.update({("kuzu", n): [] for n in threads})
    for _ in range(args.runs):
        for n in threads:
            rates["velmora", n].append(throughput(lambda t: cycling(v_calls, t * 17), n, args.seconds))
            rates["kuzu", n].append(throughput(kuzu_caller, n, args.seconds))
    median = {k: statistics.median(v) for k, v in rates.items()}
    in_mix = sum(1 for entry in MIX if entry[-1])
    print(f"the mix of the first {in_mix} ({len(mixed)} calls in a seeded order, each thread from its own place), "
          "calls/s in total:")
    n = args.threads
    for system in ("velmora", "kuzu"):
        scale = median[system, n] / median[system, 1]
        goal = ""
        if system == "velmora":
            goal = "   " + report.verdict(f"mix from {n} threads", f"{n} threads >= 1.0 x one", scale >= 1.0)
        print(f"  {system:<8} 1 thread {median[system, 1]:10,.0f}   {n} threads {median[system, n]:10,.0f}"
              f"   = {scale:.2f}x{goal}", flush=True)


def run_small(report, args):
    db = velmora.VelmoraDB()
    small_graph(db, args.seed)
    text = "MATCH (c:C)-[:R]->(d) WHERE c.uid = $id RETURN count(d)"
    rng = random.Random(args.seed + 5)
    v_calls = [velmora_call(db, text, {"id": rng.randrange(20_000)}, False) for _ in range(64)]
    for call in v_calls:
        call()
    threads = sorted({1, 2, args.threads})
    rates = {n: [] for n in threads}
    for _ in range(args.runs):
        for n in threads:
            rates[n].append(throughput(lambda t: cycling(v_calls, t * 13), n, args.seconds))
    median = {n: statistics.median(r) for n, r in rates.items()}
    cells = ", ".join(f"{n} threads {median[n]:,.0f} ({median[n] / median[1]:.2f}x)" for n in threads)
    top = args.threads
    goal = report.verdict(f"small anchored count from {top} threads", f"{top} threads >= 1.0 x one",
                          median[top] >= median[1])
    print(f"\nanchored count on 20k nodes / 100k edges ({text}), calls/s in total:\n  {cells}   {goal}", flush=True)


def run_heavy(report, args, db, facts):
    query = QUERIES[4]  # sum(p.price) over BOUGHT
    call = velmora_call(db, query.text, {}, False)
    threads = (1, args.threads)
    rates = {n: [] for n in threads}
    for _ in range(args.runs):
        for n in threads:
            rates[n].append(throughput(lambda t: call, n, max(args.seconds, 1.0)))
    median = {n: statistics.median(r) for n, r in rates.items()}
    print(f"\nheavy query from threads ({query.text}), calls/s in total: "
          f"1 thread {median[1]:.1f}, {args.threads} threads {median[args.threads]:.1f} "
          f"= {median[args.threads] / median[1]:.2f}x", flush=True)


# ---- Reopening in a fresh process ----

def resident():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def reopen_child(spec):
    """Opens a copied database, answers the first query and prints the times as JSON (run in a new process)."""
    system, path, text, params = spec["system"], spec["path"], spec["text"], spec["params"]
    kuzu = __import__("kuzu") if system == "kuzu" else None
    gc.collect()
    before = resident()
    start = time.perf_counter()
    if system == "kuzu":
        database = kuzu.Database(path)
        conn = kuzu.Connection(database)
        conn.set_max_threads_for_exec(1)
        opened = time.perf_counter()
        answer = conn.execute(text, params).get_next()[0]
        call = kuzu_call(conn, text, params, False)
    else:
        db = velmora.VelmoraDB(path)
        opened = time.perf_counter()
        answer = db.execute(text, params).scalar()
        call = velmora_call(db, text, params, False)
    first = time.perf_counter()
    out = {"open": opened - start, "first": first - start, "query": first - opened, "answer": answer}
    if spec.get("calls"):
        seconds = []
        for _ in range(spec["calls"]):
            t = time.perf_counter()
            call()
            seconds.append(time.perf_counter() - t)
        out["call"] = statistics.median(seconds)
    gc.collect()
    out["resident"] = resident() - before
    if spec.get("following"):
        # After the resident set: lookups like the first with other parameters, timed one by one.
        make = kuzu_call if system == "kuzu" else velmora_call
        calls = [make(conn if system == "kuzu" else db, text, p, False) for p in spec["following"]]
        seconds, answers = [], []
        for one in calls:
            t = time.perf_counter()
            answers.append(one())
            seconds.append(time.perf_counter() - t)
        out["following"] = statistics.median(seconds)
        out["following_max"] = max(seconds)
        out["answers"] = answers
        gc.collect()
        out["resident_following"] = resident() - before
    print(json.dumps(out), flush=True)
    os._exit(0)  # nothing closed: the copy is thrown away


def reopen_once(source, system, text, params, calls=0, following=()):
    """Copies a cached database afresh and opens the copy in a new process."""
    scratch = tempfile.mkdtemp(prefix="reopen-", dir=DATA)
    try:
        copy = os.path.join(scratch, "db")
        if os.path.isdir(source):
            shutil.copytree(source, copy)
        else:
            for name in os.listdir(os.path.dirname(source)):
                if name.startswith(os.path.basename(source)):
                    shutil.copy(os.path.join(os.path.dirname(source), name), os.path.join(scratch, name))
        spec = {"system": system, "path": copy, "text": text, "params": params, "calls": calls,
                "following": list(following)}
        command = [sys.executable, os.path.abspath(__file__), "--reopen-child", json.dumps(spec)]
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        return json.loads(out.strip().splitlines()[-1])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def reopen_rounds(report, runs, cases):
    """Each case (name, source, system, text, params[, calls[, following]]) in `runs` rotating rounds:
    per-case medians."""
    results = {name: [] for name, *_ in cases}
    for r in range(runs):
        for case in cases[r % len(cases):] + cases[:r % len(cases)]:
            results[case[0]].append(reopen_once(*case[1:]))
    expected = results[cases[0][0]][0]
    for name, rs in results.items():
        for r in rs:
            report.check(f"reopen, first query of {name}", expected["answer"], r["answer"], name)
            if "answers" in r:
                report.check(f"reopen, following queries of {name}", expected["answers"], r["answers"], name)
    return {name: {key: statistics.median(r[key] for r in rs) for key in rs[0] if key not in ("answer", "answers")}
            for name, rs in results.items()}


def run_reopen(report, args, cache, facts, ids):
    text = "MATCH (u:User)-[:BOUGHT]->(p:Product) WHERE u.uid = $uid RETURN count(p)"
    params = {"uid": facts["uids"][0]}
    # Any uid below the user count is some user's (the uids are a permutation).
    following = [{"uid": u} for u in random.Random(args.seed + 6).sample(range(facts["counts"]["users"]), 100)]
    cases = [("velmora", os.path.join(cache.velmora_dir, "db"), "velmora", text, params, 0, following),
             ("kuzu", os.path.join(cache.kuzu_dir, "db"), "kuzu", text, params, 0, following)]
    m = reopen_rounds(report, args.reopen_runs, cases)
    v, k = m["velmora"], m["kuzu"]
    ratio = v["first"] / k["first"]
    goals = "; ".join((report.verdict("reopen with first query", "<= 6 kuzu", ratio <= 6),
                       report.verdict("reopen with first query", "<= 1 s", v["first"] <= 1.0)))
    print(f"\nreopen of the full graph in a new process, copied afresh (median of {args.reopen_runs}; "
          f"velmora {folder_bytes(cache.velmora_dir) / 2**20:.0f} MB, kuzu {folder_bytes(cache.kuzu_dir) / 2**20:.0f} MB):\n"
          f"  velmora open {v['open'] * 1e3:.1f} ms, with first query {v['first'] * 1e3:.1f} ms "
          f"(the query {v['query'] * 1e3:.2f} ms; the 100 following, other uids: median "
          f"{v['following'] * 1e3:.3f} ms, slowest {v['following_max'] * 1e3:.2f} ms; "
          f"resident +{v['resident'] / 2**20:.0f} MB, +{v['resident_following'] / 2**20:.0f} MB after them)\n"
          f"  kuzu    open {k['open'] * 1e3:.1f} ms, with first query {k['first'] * 1e3:.1f} ms "
          f"(the query {k['query'] * 1e3:.2f} ms; the 100 following, other uids: median "
          f"{k['following'] * 1e3:.3f} ms, slowest {k['following_max'] * 1e3:.2f} ms; "
          f"resident +{k['resident'] / 2**20:.0f} MB, +{k['resident_following'] / 2**20:.0f} MB after them)\n"
          f"  velmora / kuzu {ratio:.1f}   {goals}", flush=True)


def run_churn(report, args, cache):
    facts = cache.ensure_churn()
    text = "MATCH (a:K)-[:R]->(b) WHERE id(a) = $a RETURN count(b)"
    cases = [(name, os.path.join(cache.churn_dir, name), "velmora", text, {"a": facts[name]["a"]}, 1000)
             for name in ("fresh", "churned")]
    m = reopen_rounds(report, args.reopen_runs, cases)
    f, c = m["fresh"], m["churned"]
    ratio = c["first"] / f["first"]
    count_ratio = c["call"] / f["call"]
    per_edge = (c["resident"] - f["resident"]) / args.cycles
    print(f"\nreopen after {args.cycles} create_edge + delete_edge cycles at one node, against the same live graph "
          f"(20k nodes, 100k edges) without them (median of {args.reopen_runs}; directories "
          f"{folder_bytes(os.path.join(cache.churn_dir, 'churned')) / 2**20:.0f} MB and "
          f"{folder_bytes(os.path.join(cache.churn_dir, 'fresh')) / 2**20:.0f} MB):\n"
          f"  open with first query: {c['first'] * 1e3:.1f} ms against {f['first'] * 1e3:.1f} ms = {ratio:.2f}x   "
          f"{report.verdict('reopen after cycles', '<= 1.2 without', ratio <= 1.2)}\n"
          f"  its one-edge count after reopening: {c['call'] * 1e6:.1f} us against {f['call'] * 1e6:.1f} us "
          f"= {count_ratio:.2f}x   {report.verdict('one-edge count after cycles', '<= 2.0 without', count_ratio <= 2.0)}\n"
          f"  resident set after reopening: +{c['resident'] / 2**20:.1f} MB against +{f['resident'] / 2**20:.1f} MB, "
          f"{per_edge:.1f} bytes per deleted edge   "
          f"{report.verdict('memory per deleted edge', '<= 24 bytes', per_edge <= 24)}", flush=True)


# ---- Main ----

SECTIONS = ("queries", "mix", "small", "heavy", "reopen", "churn")


def load_average(when):
    print(f"load average {when}: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a tenth of the size (and 100k churn cycles)")
    parser.add_argument("--scale", type=float, help="size over the full one (default 1.0; --quick 0.1)")
    parser.add_argument("--skew", type=float, default=0.8, help="degree law exponent (default 0.8)")
    parser.add_argument("--cycles", type=int, help="churn cycles (default 1M; --quick 100k)")
    parser.add_argument("--runs", type=int, default=5, help="interleaved rounds after the warm-up (default 5)")
    parser.add_argument("--reopen-runs", type=int, default=3, help="reopens of each database (default 3)")
    parser.add_argument("--threads", type=int, default=4, help="the many-thread count (default 4)")
    parser.add_argument("--seconds", type=float, default=0.5, help="length of a throughput round (default 0.5)")
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--rebuild", action="store_true", help="write the cached databases again")
    parser.add_argument("--only", default="", help="comma-separated sections (" + ",".join(SECTIONS)
                        + ") or query names (" + ",".join(q.name for q in QUERIES) + ")")
    parser.add_argument("--reopen-child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.reopen_child:
        reopen_child(json.loads(args.reopen_child))
        return
    if args.scale is None:
        args.scale = 0.1 if args.quick else 1.0
    if args.cycles is None:
        args.cycles = 100_000 if args.quick else 1_000_000
    query_names = {q.name for q in QUERIES}
    wanted = set(filter(None, args.only.split(","))) or set(SECTIONS)
    if wanted - set(SECTIONS) - query_names:
        parser.error(f"unknown sections or queries: {', '.join(sorted(wanted - set(SECTIONS) - query_names))}")
    if "queries" in wanted:
        wanted |= query_names
    graph_sections = wanted & (query_names | {"mix", "heavy", "reopen"})

    import kuzu

    load_average("at start")
    started = time.perf_counter()
    print(f"kuzu {kuzu.__version__}, velmora {velmora.__version__}")
    report = Report()
    cache = Cache(args, kuzu)
    if graph_sections:
        facts, ids = cache.ensure_graph(True, True)
        c = facts["counts"]
        print(f"graph: {c['users']} User, {c['products']} Product, {c['categories']} Category; edges "
              + ", ".join(f"{k} {n}" for k, n in c["edges"].items())
              + f" in one random order; the most followed user has {facts['followed_max']} followers; "
              f"EXISTS rows over {facts['country']} ({facts['country_users']} users)")
        print(f"cache: {cache.velmora_dir}, {os.path.basename(cache.kuzu_dir)}", flush=True)
        scratch = tempfile.mkdtemp(prefix="run-", dir=DATA)
        try:
            shutil.copytree(os.path.join(cache.velmora_dir, "db"), os.path.join(scratch, "db"))
            t = time.perf_counter()
            db = velmora.VelmoraDB(os.path.join(scratch, "db"))
            opened = time.perf_counter() - t
            t = time.perf_counter()
            database = kuzu.Database(os.path.join(cache.kuzu_dir, "db"), read_only=True)
            kuzu_default = kuzu.Connection(database)
            kuzu_one = kuzu.Connection(database)
            kuzu_one.set_max_threads_for_exec(1)
            setting = "CALL current_setting('threads') RETURN *"
            default_threads = kuzu_default.execute(setting).get_all()[0][0]
            measured = kuzu_one.execute(setting).get_all()[0][0]
            print(f"opened: velmora {opened:.1f} s, kuzu {time.perf_counter() - t:.2f} s; kuzu one thread "
                  f"(measured {measured}) and its default, {default_threads} (kuzu-dflt)", flush=True)
            load_average("after opening")
            if wanted & query_names:
                run_queries(report, args, db, {"kuzu": kuzu_one, "kuzu-dflt": kuzu_default}, facts,
                            wanted & query_names)
            if "mix" in wanted:
                run_mix(report, args, db, kuzu, database, facts, ids)
            if "heavy" in wanted:
                run_heavy(report, args, db, facts)
            del db
            gc.collect()
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    if "small" in wanted:
        run_small(report, args)
    if "reopen" in wanted:
        run_reopen(report, args, cache, facts, ids)
    if "churn" in wanted:
        run_churn(report, args, cache)
    print(f"\nmedians of {args.runs} interleaved rounds after a warm-up; throughput rounds of {args.seconds} s; "
          f"run took {time.perf_counter() - started:.0f} s")
    load_average("at end")
    report.conclude()


if __name__ == "__main__":
    main()
