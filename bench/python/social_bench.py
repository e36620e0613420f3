"""A social network from Python: velmora beside Kuzu 0.11 and SQLite.

The graph, in the style of the LDBC social network benchmark (sizes at full
scale; --quick: a tenth):

  Person   100k nodes: id, age (18..80), city (one of 200, Zipf-like sizes)
  Post     300k nodes: id
  Comment  600k nodes: id
  KNOWS        Person -> Person   1M edges, both ends heavy-tailed
  LIKES        Person -> Post     1M edges, both ends heavy-tailed
  HAS_CREATOR  Post -> Person     one per post, the creator heavy-tailed
  HAS_CREATOR  Comment -> Person  one per comment, the creator heavy-tailed
  REPLY_OF     Comment -> Post    one per comment, the post heavy-tailed

Heavy-tailed means a Zipf-like law: node of rank r drawn with weight
(r + 1) ** -skew, ranks a seeded permutation per role, so a few people know,
like and write thousands while most have a handful. The nodes are created in
one seeded random order of all three labels, then the 3.5M edges in one seeded
random order of all five kinds, the way a graph loaded from events is built.
Every node's `id` is distinct (a seeded permutation of 0..n-1).

  velmora  in memory, loaded through create_node / create_edge (its fastest
           public route).
  Kuzu     in memory, node tables Person(pk, id, age, city), Post(pk, id),
           Comment(pk, id) and rel tables KNOWS, LIKES, REPLY_OF and
           HAS_CREATOR (FROM Post TO Person, FROM Comment TO Person), loaded by
           COPY from CSV. By default `id` is an ordinary column and the
           primary key a separate pk that no query names (as in plan_bench);
           --kuzu-id-key makes `id` the primary key, so its hash index serves
           `a.id = $id`. Measured on one thread (column kuzu) and with its
           default thread count (kuzu-dflt).
  SQLite   ":memory:", a table per label and per edge kind (HAS_CREATOR as
           post_creator and comment_creator), covering indexes on both edge
           ends, indexes on every id and on person(age), person(city);
           ANALYZE after the load.

Every query runs from its text and parameters to Python values, the way a
program calls it (velmora: execute(...).scalar() / .to_list(); Kuzu:
get_next() / get_all(); SQLite: fetchone() / fetchall()), with the garbage
collector enabled and collected before each call. Each figure is the median
of --runs rounds after a warm-up call; a round calls every system once, in
an order that rotates from round to round. Anchored rows give the mean over a
seeded set of starts (the highest relevant degrees among them) of each
start's median. An anchored call takes well under a millisecond, less than
the collection before it, which leaves the caches cold: there a round calls
each system --burst times in a row after one collection; the row gives the
median of the calls after the first (warm), and the line beneath it the
first call after the collection (cold). Every answer is compared with
velmora's; a mismatch is printed loudly and fails the run (exit status 1).

The multi-part patterns are also run in their other written orders (from
another node, arrows reversed, split at a shared name) on velmora alone; each
order's time is printed over the fastest order's.

Memory: each system loads the graph in a fresh process of its own; the growth
of its resident set from before the load to after it (and of its peak) is
printed (--only memory; part of the default run).

Run through bench/python/run_social_bench (a Release module and the peers'
environment). Ratios are velmora's time over Kuzu's one-thread time (v/kuzu)
and over SQLite's (v/sqlite); below 1.0 velmora is faster.
"""

import argparse
import array
import gc
import itertools
import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

# Figures only of the Release module (assertions off) in the peers'
# environment: run directly, the script hands itself to its runner.
if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_social_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

LABELS = ("Person", "Post", "Comment")
PERSON, POST, COMMENT = range(3)
KINDS = ("KNOWS", "LIKES", "HAS_CREATOR", "HAS_CREATOR", "REPLY_OF")
KNOWS, LIKES, POST_CREATOR, COMMENT_CREATOR, REPLY_OF = range(5)
SQL_EDGE_TABLES = ("knows", "likes", "post_creator", "comment_creator", "reply_of")
SQL_NODE_TABLES = ("person", "post", "comment")
CITIES = 200


# ---- The graph ----

class Social:
    """Nodes by position (Person, then Post, then Comment); edges as parallel arrays of positions and kinds."""

    def __init__(self, scale, seed, skew):
        rng = random.Random(seed)
        self.counts = [round(100_000 * scale), round(300_000 * scale), round(600_000 * scale)]
        persons, posts, comments = self.counts
        self.first = [0, persons, persons + posts]
        self.nodes = persons + posts + comments
        ids = list(range(self.nodes))
        rng.shuffle(ids)
        self.ids = ids
        self.ages = [rng.randint(18, 80) for _ in range(persons)]
        city_of = zipf_sampler(CITIES, skew, rng)
        self.cities = [f"City{c}" for c in city_of(persons)]
        knows, likes = round(1_000_000 * scale), round(1_000_000 * scale)

        person_out, person_in = zipf_sampler(persons, skew, rng), zipf_sampler(persons, skew, rng)
        liker, liked = zipf_sampler(persons, skew, rng), zipf_sampler(posts, skew, rng)
        writer, replied = zipf_sampler(persons, skew, rng), zipf_sampler(posts, skew, rng)
        p0, c0 = self.first[POST], self.first[COMMENT]
        ends = [
            (KNOWS, person_out(knows), person_in(knows)),
            (LIKES, liker(likes), [p0 + p for p in liked(likes)]),
            (POST_CREATOR, range(p0, p0 + posts), writer(posts)),
            (COMMENT_CREATOR, range(c0, c0 + comments), writer(comments)),
            (REPLY_OF, range(c0, c0 + comments), [p0 + p for p in replied(comments)]),
        ]
        self.sources, self.targets, self.kinds = array.array("l"), array.array("l"), array.array("b")
        for kind, sources, targets in ends:
            self.sources.extend(sources)
            self.targets.extend(targets)
            self.kinds.extend([kind] * len(targets))
        self.edges = len(self.kinds)
        # One random order of all nodes and one of all edges.
        self.node_order = list(range(self.nodes))
        rng.shuffle(self.node_order)
        order = list(range(self.edges))
        rng.shuffle(order)
        self.edge_order = array.array("l", order)
        del order

    def label(self, position):
        return PERSON if position < self.first[POST] else POST if position < self.first[COMMENT] else COMMENT

    def properties(self, position):
        if position < self.first[POST]:
            return {"id": self.ids[position], "age": self.ages[position], "city": self.cities[position]}
        return {"id": self.ids[position]}

    def edges_of(self, kind):
        """(source, target) positions of one kind, in creation order."""
        sources, targets, kinds = self.sources, self.targets, self.kinds
        return [(sources[e], targets[e]) for e in self.edge_order if kinds[e] == kind]

    def degrees(self, kind, outgoing):
        ends = self.sources if outgoing else self.targets
        counts = [0] * self.nodes
        for e in range(self.edges):
            if self.kinds[e] == kind:
                counts[ends[e]] += 1
        return counts

    def starts(self, weight, count, hubs, seed):
        """Person positions of `count` anchored starts: the `hubs` of highest weight, the rest seeded at random."""
        persons = self.counts[PERSON]
        chosen = sorted(range(persons), key=lambda p: -weight[p])[:hubs]
        rng = random.Random(seed)
        while len(chosen) < count:
            p = rng.randrange(persons)
            if p not in chosen:
                chosen.append(p)
        return chosen


def zipf_sampler(n, skew, rng):
    """A function k -> k draws from 0..n-1, rank r with weight (r + 1) ** -skew, ranks a seeded permutation."""
    ranks = list(range(n))
    rng.shuffle(ranks)
    cumulative = list(itertools.accumulate((r + 1) ** -skew for r in ranks))
    population = range(n)
    return lambda k: rng.choices(population, cum_weights=cumulative, k=k)


# ---- Loading ----

def load_velmora(g):
    db = velmora.VelmoraDB()
    create_node, create_edge = db.create_node, db.create_edge
    handles = [0] * g.nodes
    labels = [[name] for name in LABELS]
    for position in g.node_order:
        handles[position] = create_node(labels[g.label(position)], g.properties(position)).id
    sources, targets, kinds = g.sources, g.targets, g.kinds
    for e in g.edge_order:
        create_edge(handles[sources[e]], handles[targets[e]], KINDS[kinds[e]])
    return db


def write_csv(g, folder):
    """The CSV files Kuzu copies from, nodes and edges each in creation order."""
    files = {}
    for label in range(3):
        path = os.path.join(folder, f"{LABELS[label].lower()}.csv")
        with open(path, "w") as f:
            for p in range(g.first[label], g.first[label] + g.counts[label]):
                if label == PERSON:
                    f.write(f"{p},{g.ids[p]},{g.ages[p]},{g.cities[p]}\n")
                else:
                    f.write(f"{p},{g.ids[p]}\n")
        files[LABELS[label]] = path
    for kind, table in enumerate(SQL_EDGE_TABLES):
        path = os.path.join(folder, f"{table}.csv")
        with open(path, "w") as f:
            f.writelines(f"{s},{t}\n" for s, t in g.edges_of(kind))
        files[table] = path
    return files


def load_kuzu(kuzu, files, id_key):
    key = "id" if id_key else "pk"
    database = kuzu.Database(":memory:")
    conn = kuzu.Connection(database)
    conn.execute(f"CREATE NODE TABLE Person(pk INT64, id INT64, age INT64, city STRING, PRIMARY KEY ({key}))")
    conn.execute(f"CREATE NODE TABLE Post(pk INT64, id INT64, PRIMARY KEY ({key}))")
    conn.execute(f"CREATE NODE TABLE Comment(pk INT64, id INT64, PRIMARY KEY ({key}))")
    conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person)")
    conn.execute("CREATE REL TABLE LIKES(FROM Person TO Post)")
    conn.execute("CREATE REL TABLE HAS_CREATOR(FROM Post TO Person, FROM Comment TO Person)")
    conn.execute("CREATE REL TABLE REPLY_OF(FROM Comment TO Post)")
    for label in LABELS:
        conn.execute(f"COPY {label} FROM '{files[label]}' (HEADER=false)")
    conn.execute(f"COPY KNOWS FROM '{files['knows']}' (HEADER=false)")
    conn.execute(f"COPY LIKES FROM '{files['likes']}' (HEADER=false)")
    conn.execute(f"COPY HAS_CREATOR FROM '{files['post_creator']}' (from='Post', to='Person', HEADER=false)")
    conn.execute(f"COPY HAS_CREATOR FROM '{files['comment_creator']}' (from='Comment', to='Person', HEADER=false)")
    conn.execute(f"COPY REPLY_OF FROM '{files['reply_of']}' (HEADER=false)")
    setting = "CALL current_setting('threads') RETURN *"
    default_threads = conn.execute(setting).get_all()[0][0]
    one = kuzu.Connection(database)
    one.set_max_threads_for_exec(1)
    measured = one.execute(setting).get_all()[0][0]
    return database, one, conn, default_threads, measured


def load_sqlite(g):
    con = sqlite3.connect(":memory:")
    con.execute("CREATE TABLE person (pk INTEGER PRIMARY KEY, id INTEGER, age INTEGER, city TEXT)")
    con.execute("CREATE TABLE post (pk INTEGER PRIMARY KEY, id INTEGER)")
    con.execute("CREATE TABLE comment (pk INTEGER PRIMARY KEY, id INTEGER)")
    for table in SQL_EDGE_TABLES:
        con.execute(f"CREATE TABLE {table} (src INTEGER, dst INTEGER)")
    con.executemany("INSERT INTO person VALUES (?, ?, ?, ?)",
                    ((p, g.ids[p], g.ages[p], g.cities[p]) for p in range(g.counts[PERSON])))
    for label in (POST, COMMENT):
        con.executemany(f"INSERT INTO {SQL_NODE_TABLES[label]} VALUES (?, ?)",
                        ((p, g.ids[p]) for p in range(g.first[label], g.first[label] + g.counts[label])))
    for kind, table in enumerate(SQL_EDGE_TABLES):
        con.executemany(f"INSERT INTO {table} VALUES (?, ?)", g.edges_of(kind))
        con.execute(f"CREATE INDEX {table}_src ON {table} (src, dst)")
        con.execute(f"CREATE INDEX {table}_dst ON {table} (dst, src)")
    for table in SQL_NODE_TABLES:
        con.execute(f"CREATE INDEX {table}_id ON {table} (id)")
    con.execute("CREATE INDEX person_age ON person (age)")
    con.execute("CREATE INDEX person_city ON person (city)")
    con.execute("ANALYZE")
    con.commit()
    return con


def kuzu_files(g, folder, id_key):
    """CSV files for Kuzu; with `id` as the primary key the edge files name their ends by id."""
    if not id_key:
        return write_csv(g, folder)
    saved = g.sources, g.targets
    try:
        g.sources = array.array("l", (g.ids[p] for p in saved[0]))
        g.targets = array.array("l", (g.ids[p] for p in saved[1]))
        return write_csv(g, folder)
    finally:
        g.sources, g.targets = saved


# ---- Memory after loading, each system in a fresh process ----

def resident():
    """(current, peak) resident set of this process in bytes."""
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            name, _, rest = line.partition(":")
            fields[name] = rest
    return int(fields["VmRSS"].split()[0]) * 1024, int(fields["VmHWM"].split()[0]) * 1024


def memory_child(args):
    """Builds the graph, loads it into one system and prints the growth of the resident set as JSON."""
    g = Social(args.scale, args.seed, args.skew)
    system = args.memory_child
    if system.startswith("kuzu"):
        import kuzu
    gc.collect()
    try:  # the peak from here on, not the graph's generation
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    before, peak_before = resident()
    t = time.perf_counter()
    if system == "velmora":
        keep = load_velmora(g)
        keep.execute("MATCH (a:Person) WHERE a.id = -1 RETURN count(a)").scalar()
    elif system == "kuzu":
        keep = load_kuzu(kuzu, json.loads(args.kuzu_files), args.kuzu_id_key)
    else:
        keep = load_sqlite(g)
    seconds = time.perf_counter() - t
    gc.collect()
    after, peak = resident()
    print(json.dumps({"growth": after - before, "peak": max(peak, peak_before) - before, "seconds": seconds}))
    del keep


def measure_memory(args, files, names):
    script = os.path.abspath(__file__)
    results = {}
    for system in names:
        command = [sys.executable, script, "--memory-child", system, "--scale", str(args.scale),
                   "--seed", str(args.seed), "--skew", str(args.skew), "--kuzu-files", json.dumps(files)]
        if args.kuzu_id_key:
            command.append("--kuzu-id-key")
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        results[system] = json.loads(out.strip().splitlines()[-1])
    return results


# ---- The queries ----

class Query:
    """A query in velmora's text (Kuzu runs the same text unless `kuzu` is given) and its SQL."""

    def __init__(self, text, sql, rows=False, ordered=False, kuzu=None, orders=(), params=None):
        self.text, self.sql, self.rows, self.ordered = text, sql, rows, ordered
        self.params = params or {}
        self.kuzu = kuzu or text
        self.orders = orders  # (name, velmora text) of the other written orders


TWO_HOP = Query(
    "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.id = $id RETURN count(c)",
    "SELECT count(*) FROM person a JOIN knows k1 ON k1.src = a.pk JOIN knows k2 ON k2.src = k1.dst "
    "WHERE a.id = :id",
    orders=(
        ("reversed", "MATCH (c:Person)<-[:KNOWS]-(b:Person)<-[:KNOWS]-(a:Person) WHERE a.id = $id RETURN count(c)"),
        ("from b", "MATCH (b:Person)-[:KNOWS]->(c:Person), (a:Person)-[:KNOWS]->(b) WHERE a.id = $id "
                   "RETURN count(c)"),
    ))

ANCHOR_LAST = Query(
    "MATCH (c:Comment)-[:REPLY_OF]->(p:Post)-[:HAS_CREATOR]->(a:Person) WHERE a.id = $id RETURN count(c)",
    "SELECT count(*) FROM person a JOIN post_creator h ON h.dst = a.pk JOIN reply_of r ON r.dst = h.src "
    "WHERE a.id = :id",
    orders=(
        ("from a", "MATCH (a:Person)<-[:HAS_CREATOR]-(p:Post)<-[:REPLY_OF]-(c:Comment) WHERE a.id = $id "
                   "RETURN count(c)"),
        ("from p", "MATCH (p:Post)-[:HAS_CREATOR]->(a:Person), (c:Comment)-[:REPLY_OF]->(p) WHERE a.id = $id "
                   "RETURN count(c)"),
    ))

ONE_HOP = Query(
    "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id = $id RETURN count(b)",
    "SELECT count(*) FROM person a JOIN knows k ON k.src = a.pk WHERE a.id = :id",
    orders=(("reversed", "MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE a.id = $id RETURN count(b)"),))

MIDDLE = Query(
    "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:LIKES]->(p:Post) WHERE b.age < 25 RETURN count(p)",
    "SELECT count(*) FROM person b JOIN knows k ON k.dst = b.pk JOIN likes l ON l.src = b.pk WHERE b.age < 25",
    orders=(
        ("reversed", "MATCH (p:Post)<-[:LIKES]-(b:Person)<-[:KNOWS]-(a:Person) WHERE b.age < 25 RETURN count(p)"),
        ("from b", "MATCH (b:Person)-[:LIKES]->(p:Post), (a:Person)-[:KNOWS]->(b) WHERE b.age < 25 "
                   "RETURN count(p)"),
    ))

WITH_MATCH = Query(
    "MATCH (b:Person) WHERE b.age < 25 WITH b MATCH (a:Person)-[:KNOWS]->(b)-[:LIKES]->(p:Post) RETURN count(p)",
    MIDDLE.sql,
    orders=(
        ("reversed", "MATCH (b:Person) WHERE b.age < 25 WITH b "
                     "MATCH (p:Post)<-[:LIKES]-(b)<-[:KNOWS]-(a:Person) RETURN count(p)"),
        ("from b", "MATCH (b:Person) WHERE b.age < 25 WITH b "
                   "MATCH (b)-[:LIKES]->(p:Post), (a:Person)-[:KNOWS]->(b) RETURN count(p)"),
    ))

TOP_FRIENDS = Query(
    "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id AS person, count(b) AS friends "
    "ORDER BY friends DESC, person LIMIT 10",
    "SELECT a.id AS person, count(*) AS friends FROM person a JOIN knows k ON k.src = a.pk "
    "GROUP BY a.pk ORDER BY friends DESC, person LIMIT 10",
    rows=True, ordered=True)

FRIENDS_PER_PERSON = Query(
    "MATCH (a:Person)-[:KNOWS]->(b:Person) WITH a, count(b) AS friends "
    "RETURN a.id AS person, friends ORDER BY friends DESC, person LIMIT 10",
    TOP_FRIENDS.sql, rows=True, ordered=True)

OPTIONAL_POSTS = Query(
    "MATCH (a:Person) WHERE a.city = $city WITH a OPTIONAL MATCH (p:Post)-[:HAS_CREATOR]->(a) "
    "RETURN a.id, count(p)",
    "SELECT a.id, count(h.src) FROM person a LEFT JOIN post_creator h ON h.dst = a.pk WHERE a.city = :city "
    "GROUP BY a.pk",
    rows=True, params={"city": "City10"})

WHOLE_KNOWS = Query(
    "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 50 RETURN count(b)",
    "SELECT count(*) FROM person a JOIN knows k ON k.src = a.pk WHERE a.age > 50")

WHOLE_CREATOR = Query(
    "MATCH (c:Comment)-[:HAS_CREATOR]->(a:Person) WHERE a.age < 25 RETURN count(c)",
    "SELECT count(*) FROM comment_creator h JOIN person a ON a.pk = h.dst WHERE a.age < 25")

LIKES_PER_CITY = Query(
    "MATCH (a:Person)-[:LIKES]->(p:Post) RETURN a.city, count(p)",
    "SELECT a.city, count(*) FROM person a JOIN likes l ON l.src = a.pk GROUP BY a.city",
    rows=True)

# (name for --only, label of the row, the query, anchored, goal over Kuzu one thread, goal over SQLite)
ROWS = (
    ("two-hop", "anchored two-hop KNOWS count, per start", TWO_HOP, "knows-out", 1.0, None),
    ("anchor-last", "Comment-REPLY_OF-Post-HAS_CREATOR-anchor", ANCHOR_LAST, "replies", 1.0, None),
    ("one-hop", "anchored one-hop KNOWS count, per start", ONE_HOP, "knows-out", 1.0, 2.0),
    ("middle", "KNOWS-LIKES, condition on the middle", MIDDLE, None, 1.0, None),
    ("with-match", "the same, WITH b then MATCH", WITH_MATCH, None, 1.0, None),
    ("top-friends", "top ten persons by friends (by a.id)", TOP_FRIENDS, None, 1.0, None),
    ("friends-top", "friends per person (by node), top ten", FRIENDS_PER_PERSON, None, 1.0, None),
    ("optional", "OPTIONAL MATCH posts per person of a city", OPTIONAL_POSTS, None, 1.0, None),
    ("whole", "whole-graph KNOWS count, a.age > 50", WHOLE_KNOWS, None, 1.0, None),
    ("whole-creator", "whole-graph Comment HAS_CREATOR count", WHOLE_CREATOR, None, 1.0, None),
    ("likes-city", "LIKES grouped per city", LIKES_PER_CITY, None, 1.0, None),
)
ORDER_GOAL = 1.2


# ---- Running them ----

def timed(work):
    gc.collect()
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def burst(work, calls):
    """One collection, then `calls` calls in a row: (the first call's seconds, the median of the others)."""
    gc.collect()
    seconds = []
    for _ in range(calls):
        start = time.perf_counter()
        work()
        seconds.append(time.perf_counter() - start)
    return seconds[0], statistics.median(seconds[1:])


def interleaved(works, runs, calls=1):
    """A warm-up call of each, then `runs` rounds calling each in a rotating order: once after a
    collection, or with `calls` > 1 a burst of that many calls after one collection.
    Returns ({name: median seconds}, {name: the warm-up's answer}, {name: median seconds of a
    burst's first call} or None); with bursts the first dict holds the medians of the warm calls."""
    names = list(works)
    answers = {name: timed(works[name])[1] for name in names}
    times = {name: [] for name in names}
    cold = {name: [] for name in names}
    for r in range(runs):
        for name in names[r % len(names):] + names[:r % len(names)]:
            if calls > 1:
                first, rest = burst(works[name], calls)
                cold[name].append(first)
                times[name].append(rest)
            else:
                times[name].append(timed(works[name])[0])
    medians = {name: statistics.median(t) for name, t in times.items()}
    if calls <= 1:
        return medians, answers, None
    return medians, answers, {name: statistics.median(t) for name, t in cold.items()}


def normal(system, answer, query):
    """An answer as Python values comparable across the systems."""
    if not query.rows:
        return answer
    rows = [tuple(r.values()) for r in answer] if system == "velmora" else [tuple(r) for r in answer]
    return rows if query.ordered else sorted(rows)


class Systems:
    def __init__(self, db, kuzu_one, kuzu_default, con):
        self.db, self.con = db, con
        self.kuzu = {"kuzu": kuzu_one, "kuzu-dflt": kuzu_default}

    def work(self, system, query, params, text=None):
        if system == "velmora":
            text = text or query.text
            if query.rows:
                return lambda: self.db.execute(text, params).to_list()
            return lambda: self.db.execute(text, params).scalar()
        if system == "sqlite":
            if query.rows:
                return lambda: self.con.execute(query.sql, params).fetchall()
            return lambda: self.con.execute(query.sql, params).fetchone()[0]
        conn = self.kuzu[system]
        if query.rows:
            return lambda: conn.execute(query.kuzu, params).get_all()
        return lambda: conn.execute(query.kuzu, params).get_next()[0]


class Report:
    def __init__(self, names):
        self.names = names
        self.failures = []
        self.missed = []

    def check(self, what, query, answers):
        reference = normal("velmora", answers["velmora"], query)
        for system, answer in answers.items():
            answer = normal(system, answer, query)
            if answer != reference:
                shown = lambda a: a if not isinstance(a, list) else f"{len(a)} rows"  # noqa: E731
                message = f"MISMATCH in {what}: velmora {shown(reference)}, {system} {shown(answer)}"
                if isinstance(reference, list) and len(reference) <= 20:
                    message += f"\n    velmora {reference}\n    {system} {answer}"
                print("!" * 20 + " " + message, flush=True)
                self.failures.append(message)
        return reference

    def header(self):
        cells = "".join(f"{n:>11}" for n in self.names)
        print(f"\n{'query':<44}{cells}     {'v/kuzu':>7}{'v/sqlite':>9}   goal", flush=True)

    def row(self, label, times, goal, sqlite_goal):
        cells = "".join(f"{times[n] * 1e3:11.3f}" for n in self.names)
        to_kuzu = times["velmora"] / times["kuzu"]
        to_sqlite = times["velmora"] / times["sqlite"]
        verdicts = []
        if goal is not None:
            verdicts.append(self.verdict(label, f"<= {goal:.1f} kuzu", to_kuzu <= goal))
        if sqlite_goal is not None:
            verdicts.append(self.verdict(label, f"<= {sqlite_goal:.1f} sqlite", to_sqlite <= sqlite_goal))
        print(f"{label:<44}{cells}  ms{to_kuzu:7.2f}{to_sqlite:9.2f}   {'; '.join(verdicts)}", flush=True)

    def cold_row(self, times):
        """The first call after a collection, beneath its row; no goal."""
        cells = "".join(f"{times[n] * 1e3:11.3f}" for n in self.names)
        to_kuzu = times["velmora"] / times["kuzu"]
        to_sqlite = times["velmora"] / times["sqlite"]
        print(f"{'  first call after a collection':<44}{cells}  ms{to_kuzu:7.2f}{to_sqlite:9.2f}", flush=True)

    def verdict(self, label, goal, met):
        if not met:
            self.missed.append(f"{label}: {goal}")
        return f"{goal} {'met' if met else 'MISSED'}"


def run_row(report, systems, g, args, label, query, anchor, goal, sqlite_goal):
    """One row: every system on the query (per start when anchored), then velmora on the other written orders."""
    if anchor:
        weight = g.degrees(KNOWS, True) if anchor == "knows-out" else replies_per_writer(g)
        positions = g.starts(weight, args.starts, args.hubs, args.seed + 1)
        param_sets = [{"id": g.ids[p]} for p in positions]
        notes = [f"{anchor} {weight[p]}" for p in positions]
    else:
        param_sets, notes = [query.params], [None]
    calls = args.burst if anchor else 1
    per_system = {name: [] for name in report.names}
    per_system_cold = {name: [] for name in report.names}
    per_order = {name: [] for name, _ in (("as written", query.text),) + query.orders}
    for params, note in zip(param_sets, notes):
        works = {name: systems.work(name, query, params) for name in report.names}
        times, answers, cold = interleaved(works, args.runs, calls)
        what = f"{label}" + (f" with {params} ({note})" if note else "")
        reference = report.check(what, query, answers)
        for name in report.names:
            per_system[name].append(times[name])
            if cold:
                per_system_cold[name].append(cold[name])
        if args.per_start and note:
            cells = "".join(f"{times[n] * 1e3:11.3f}" for n in report.names)
            print(f"  {note:<42}{cells}  ms  answer {reference}", flush=True)
        if query.orders and not args.no_orders:
            order_works = {"as written": works["velmora"]}
            order_works.update((name, systems.work("velmora", query, params, text)) for name, text in query.orders)
            order_times, order_answers, _ = interleaved(order_works, args.runs, calls)
            for name, answer in order_answers.items():
                report.check(f"{what}, written {name}", query, {"velmora": reference, f"velmora {name}": answer})
                per_order[name].append(order_times[name])
    report.row(label, {n: statistics.fmean(t) for n, t in per_system.items()}, goal, sqlite_goal)
    if calls > 1:
        report.cold_row({n: statistics.fmean(t) for n, t in per_system_cold.items()})
    if query.orders and not args.no_orders:
        means = {name: statistics.fmean(t) for name, t in per_order.items()}
        fastest = min(means.values())
        cells = ", ".join(f"{name} {seconds * 1e3:.3f} ms = {seconds / fastest:.2f}x" for name, seconds in means.items())
        worst = max(means.values()) / fastest
        print(f"  written orders: {cells}   {report.verdict(label + ' (orders)', f'<= {ORDER_GOAL:.1f} fastest', worst <= ORDER_GOAL)}",
              flush=True)


def replies_per_writer(g):
    """Per person position: the number of comments replying to the posts the person wrote."""
    replies = g.degrees(REPLY_OF, False)
    weight = [0] * g.nodes
    for e in range(g.edges):
        if g.kinds[e] == POST_CREATOR:
            weight[g.targets[e]] += replies[g.sources[e]]
    return weight


def load_average(when):
    print(f"load average {when}: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a tenth of the size (10k Person, 350k edges)")
    parser.add_argument("--scale", type=float, help="size over the full one (default 1.0; --quick 0.1)")
    parser.add_argument("--skew", type=float, default=0.7, help="degree law exponent (default 0.7)")
    parser.add_argument("--starts", type=int, default=8, help="anchored starts (default 8)")
    parser.add_argument("--hubs", type=int, default=3, help="of them, the highest degrees (default 3)")
    parser.add_argument("--runs", type=int, default=5, help="timed rounds after the warm-up (median; default 5)")
    parser.add_argument("--burst", type=int, default=10,
                        help="calls in a row per round of an anchored row, after one collection (default 10)")
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--kuzu-id-key", action="store_true", help="make `id` Kuzu's primary key (hash index)")
    parser.add_argument("--per-start", action="store_true", help="print each anchored start's figures")
    parser.add_argument("--no-orders", action="store_true", help="skip the other written orders")
    parser.add_argument("--only", default="",
                        help="comma-separated subset of: " + ",".join(r[0] for r in ROWS) + ",memory")
    parser.add_argument("--memory-child", help=argparse.SUPPRESS)
    parser.add_argument("--kuzu-files", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.scale is None:
        args.scale = 0.1 if args.quick else 1.0
    if args.memory_child:
        memory_child(args)
        return
    known = {r[0] for r in ROWS} | {"memory"}
    wanted = set(filter(None, args.only.split(","))) or known
    if wanted - known:
        parser.error(f"unknown rows: {', '.join(sorted(wanted - known))}")

    import kuzu

    load_average("at start")
    started = time.perf_counter()
    g = Social(args.scale, args.seed, args.skew)
    knows_out = g.degrees(KNOWS, True)
    print(f"graph: {g.counts[PERSON]} Person, {g.counts[POST]} Post, {g.counts[COMMENT]} Comment; {g.edges} edges "
          f"({', '.join(f'{SQL_EDGE_TABLES[k]} {g.kinds.count(k)}' for k in range(5))}), one random order; "
          f"KNOWS out-degree max {max(knows_out)}; generated in {time.perf_counter() - started:.1f} s")
    print(f"kuzu {kuzu.__version__}, sqlite {sqlite3.sqlite_version}, velmora {velmora.__version__}")

    folder = tempfile.mkdtemp(prefix="velmora-social-bench-")
    try:
        files = kuzu_files(g, folder, args.kuzu_id_key)
        if "memory" in wanted:
            memory = measure_memory(args, files, ["velmora", "kuzu", "sqlite"])
            print("memory after loading (resident set growth, each in a fresh process): " + ", ".join(
                f"{n} {m['growth'] / 2**20:.0f} MB (peak +{m['peak'] / 2**20:.0f} MB, {m['seconds']:.1f} s)"
                for n, m in memory.items()))
            ratio = memory["velmora"]["growth"] / memory["kuzu"]["growth"]
            print(f"  velmora / kuzu {ratio:.2f} (goal <= 1.0 {'met' if ratio <= 1.0 else 'MISSED'}); "
                  f"per node and edge {memory['velmora']['growth'] / (g.nodes + g.edges):.1f} bytes", flush=True)
        rows = [r for r in ROWS if r[0] in wanted]
        if not rows:
            return
        t = time.perf_counter()
        db = load_velmora(g)
        loaded = {"velmora": time.perf_counter() - t}
        t = time.perf_counter()
        database, kuzu_one, kuzu_default, default_threads, measured = load_kuzu(kuzu, files, args.kuzu_id_key)
        loaded["kuzu"] = time.perf_counter() - t
        t = time.perf_counter()
        con = load_sqlite(g)
        loaded["sqlite"] = time.perf_counter() - t
        print("loaded in " + ", ".join(f"{n} {s:.1f} s" for n, s in loaded.items()))
        print(f"kuzu: one thread (measured {measured}) and its default, {default_threads} (kuzu-dflt); `id` is "
              + ("its primary key" if args.kuzu_id_key else "an ordinary column") + "; SQLite indexes every id")
        names = ["velmora", "kuzu", "kuzu-dflt", "sqlite"]
        report = Report(names)
        systems = Systems(db, kuzu_one, kuzu_default, con)
        load_average("after loading")
        report.header()
        for name, label, query, anchor, goal, sqlite_goal in rows:
            run_row(report, systems, g, args, label, query, anchor, goal, sqlite_goal)
        print("\nqueries (velmora's text; the other written orders above are its variants):")
        for name, _, query, *_ in rows:
            print(f"  {name:<14}{query.text}")
        print(f"median of {args.runs} interleaved rounds after a warm-up; anchored rows: mean over {args.starts} "
              f"starts ({args.hubs} of the highest degree), each the median of the warm calls of "
              f"{args.burst}-call bursts (the first call after a collection beneath); OPTIONAL MATCH {OPTIONAL_POSTS.params}; "
              f"run took {time.perf_counter() - started:.0f} s")
        load_average("at end")
        if report.missed:
            print(f"\ngoals missed: {len(report.missed)}")
            for m in report.missed:
                print("  " + m)
        if report.failures:
            print(f"\n{len(report.failures)} MISMATCHES:")
            for f in report.failures:
                print("  " + f)
            sys.exit(1)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
