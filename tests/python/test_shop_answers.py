"""Answers of the aggregations and EXISTS forms a shop asks, against the same
answers worked out in Python from the graph itself: revenue per category
written from either end, EXISTS with a condition inside beside its NOT and
its WITH DISTINCT form, counts without labels, and type alternatives; also
inside a transaction and after the graph changes."""

import random
from collections import Counter, defaultdict

import pytest

import velmora

pytestmark = pytest.mark.needs_queries

REVENUE = [
    "MATCH (u:User)-[b:BOUGHT]->(p:Product)-[:IN_CATEGORY]->(c:Category) "
    "RETURN c.name AS name, count(b) AS n, sum(p.price) AS s, min(p.price) AS lo, avg(p.price) AS mean",
    "MATCH (c:Category)<-[:IN_CATEGORY]-(p:Product)<-[b:BOUGHT]-(u:User) "
    "RETURN c.name AS name, count(b) AS n, sum(p.price) AS s, min(p.price) AS lo, avg(p.price) AS mean",
]
EXISTS = ("MATCH (u:User) WHERE u.country = $country AND {neg}EXISTS "
          "{{ MATCH (p:Product)<-[:BOUGHT]-(u) WHERE p.price > $price }} RETURN u.uid AS uid")
DISTINCT = ("MATCH (u:User)-[:BOUGHT]->(p:Product) WHERE u.country = $country AND p.price > $price "
            "WITH DISTINCT u RETURN u.uid AS uid")


class Shop:
    def __init__(self, db, rng):
        self.db = db
        self.users = {db.create_node(["User"], {"uid": i, "country": rng.randrange(4)}).id: i for i in range(60)}
        self.products = {}
        for i in range(30):
            price = rng.choice([rng.randrange(1, 100), rng.randrange(1, 100) + 0.5, None])
            props = {"pid": i} if price is None else {"pid": i, "price": price}
            self.products[db.create_node(["Product"], props).id] = price
        # Two categories share a name: grouping by the name joins them.
        self.categories = {db.create_node(["Category"], {"name": f"c{i % 5}"}).id: f"c{i % 5}" for i in range(6)}
        self.in_category = defaultdict(list)
        for p in self.products:
            for c in rng.sample(sorted(self.categories), rng.choice([0, 1, 1, 2])):
                db.create_edge(p, c, "IN_CATEGORY")
                self.in_category[p].append(c)
        self.bought = []
        for _ in range(300):
            u, p = rng.choice(sorted(self.users)), rng.choice(sorted(self.products))
            db.create_edge(u, p, rng.choice(["BOUGHT", "BOUGHT", "VIEWED"]) if rng.random() < 0.9 else "BOUGHT")
        for e in db.execute("MATCH (u:User)-[b:BOUGHT]->(p:Product) RETURN u, p").to_list():
            self.bought.append((e["u"], e["p"]))

    def revenue(self):
        groups = defaultdict(list)
        for u, p in self.bought:
            for c in self.in_category[p]:
                groups[self.categories[c]].append(self.products[p])
        out = {}
        for name, prices in groups.items():
            known = [x for x in prices if x is not None]
            out[name] = (len(prices), sum(known) if known else 0, min(known) if known else None,
                         sum(known) / len(known) if known else None)
        return out

    def buyers(self, country, price):
        users = self.db.execute("MATCH (u:User) RETURN u, u.country AS c").to_list()
        chosen = {r["u"] for r in users if r["c"] == country}
        return sorted(self.users[u] for u, p in set(self.bought)
                      if u in chosen and self.products[p] is not None and self.products[p] > price), chosen


def close(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return a is not None and b is not None and abs(a - b) < 1e-9 * max(1.0, abs(b))
    return a == b


def check_revenue(runner, shop):
    want = shop.revenue()
    for query in REVENUE:
        rows = runner.execute(query).to_list()
        got = {r["name"]: (r["n"], r["s"], r["lo"], r["mean"]) for r in rows}
        assert sorted(got) == sorted(want), query
        for name, values in want.items():
            assert all(close(g, w) for g, w in zip(got[name], values)), (query, name, got[name], values)


def check_exists(runner, shop, rng):
    for _ in range(4):
        country, price = rng.randrange(4), rng.randrange(100)
        params = {"country": country, "price": price}
        want, chosen = shop.buyers(country, price)
        want = sorted(set(want))
        got = sorted(r["uid"] for r in runner.execute(EXISTS.format(neg=""), params).to_list())
        assert got == want
        assert sorted(r["uid"] for r in runner.execute(DISTINCT, params).to_list()) == want
        others = sorted(r["uid"] for r in runner.execute(EXISTS.format(neg="NOT "), params).to_list())
        assert others == sorted(set(shop.users[u] for u in chosen) - set(want))


def test_shop_answers_hold_as_the_graph_changes():
    rng = random.Random(11)
    db = velmora.VelmoraDB()
    shop = Shop(db, rng)
    check_revenue(db, shop)
    check_exists(db, shop, rng)
    with db.begin_transaction() as tx:
        check_revenue(tx, shop)
        check_exists(tx, shop, rng)

    # Counts without labels: every BOUGHT edge starts at a User, until one does not.
    for stray_edges in range(2):
        bought = db.execute("MATCH (a)-[:BOUGHT]->(b) RETURN count(b)").scalar()
        assert bought == db.execute("MATCH (a:User)-[:BOUGHT]->(b) RETURN count(b)").scalar() + stray_edges
        either = db.execute("MATCH (a)-[:BOUGHT|VIEWED]->(b:Product) RETURN count()").scalar()
        views = db.execute("MATCH (a)-[:VIEWED]->(b) RETURN count(b)").scalar()
        assert either == bought + views
        stray = db.create_node(["Product"], {"pid": 99})
        db.create_edge(stray.id, next(iter(shop.products)), "BOUGHT")

    # A user's purchases go: the answers follow.
    u = next(iter(shop.users))
    rows = db.execute("MATCH (u:User)-[b:BOUGHT]->() WHERE u.uid = $uid RETURN b", {"uid": shop.users[u]}).to_list()
    for r in rows:
        assert db.delete_edge(r["b"])
    shop.bought = [(a, p) for a, p in shop.bought if a != u]
    check_revenue(db, shop)
    check_exists(db, shop, rng)
