// A kept plan's operator tree, bound to a later call, answers as a tree
// planned for that call would: whatever values and kinds the parameters
// take, inside and outside transactions, across rollbacks and graph changes
// (labels and types that appear later among them), and from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "velmora/core/graph/change_sequence.h"
#include "velmora/engine/database.h"
#include "velmora/engine/write_claims.h"
#include "velmora/query/kept_trees.h"

namespace velmora::pipeline_test {
namespace {

using common::Value;

std::string answer(const common::Result<engine::QueryResult>& r) {
  if (!r.ok()) return "error: " + r.error().to_string();
  std::string out;
  for (const auto& c : r->columns) out += c + "|";
  std::vector<std::string> rows = row_texts(*r);
  std::sort(rows.begin(), rows.end());
  for (const auto& row : rows) out += "\n" + row;
  return out;
}

// Trees of runs of any length kept: what is kept must not depend on how
// fast the build runs.
constexpr auto kAnyRun = std::chrono::hours(1);

// Sessions over one store: one keeping operator trees, one planning each
// call anew from its kept plan, one preparing every call afresh.
struct Sessions {
  Pipeline p;
  query::KeptTrees trees{kAnyRun};
  engine::Session kept{p.store, p.manager, std::nullopt, std::nullopt, &trees};
  engine::Session planned{p.store, p.manager};
  engine::Session fresh{p.store, p.manager};
  Sessions() {
    planned.plan_options().keep_operators = false;
    fresh.plan_options().reuse_prepared = false;
  }

  void expect_same(const std::string& q, const engine::QueryParams& params, bool errors_expected = false) {
    for (int round = 0; round < 2; ++round) {  // the second call takes the tree the first kept
      const std::string expected = answer(fresh.execute_with_params(q, params));
      EXPECT_FALSE(expected.starts_with("error: ") && !errors_expected) << q << ": " << expected;
      EXPECT_EQ(answer(kept.execute_with_params(q, params)), expected) << q << " (round " << round << ")";
      EXPECT_EQ(answer(planned.execute_with_params(q, params)), expected) << q << " (round " << round << ")";
    }
  }
};

struct Case {
  const char* query;
  std::vector<engine::QueryParams> calls;
};

TEST(KeptTree, ParametersOfEveryKindAndValue) {
  const Value null;
  auto i = [](int64_t v) { return Value::int64(v); };
  const std::vector<Case> cases = {
      // The start found through the equality index, then walked and counted.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age = $v AND b.age > $w RETURN count(b)",
       {{{"v", i(30)}, {"w", i(20)}}, {{"v", i(40)}, {"w", i(20)}}, {{"v", i(30)}, {"w", i(26)}},
        {{"v", Value::float64(25.0)}, {"w", i(0)}}, {{"v", null}, {"w", i(0)}}, {{"v", i(7)}, {"w", i(0)}}}},
      {"MATCH (a:Person {age: $v})-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(c)",
       {{{"v", i(30)}}, {{"v", i(40)}}, {{"v", i(25)}}}},
      // Values in projections, conditions on edges, booleans, timestamps.
      {"MATCH (a:Person)-[k:KNOWS]->(b) WHERE k.since = $s OR $all RETURN a.name, b.name, $s AS s",
       {{{"s", i(2010)}, {"all", Value::boolean(false)}}, {{"s", i(1999)}, {"all", Value::boolean(true)}},
        {{"s", i(1999)}, {"all", Value::boolean(false)}}}},
      {"MATCH (n:Person) WHERE n.age > $t RETURN n.name, $t AS t",
       {{{"t", Value::timestamp(common::Timestamp{5})}}, {{"t", Value::timestamp(common::Timestamp{9})}}, {{"t", i(28)}}, {{"t", i(33)}}}},
      // Grouped counts, the count taken from the walk, DISTINCT, OPTIONAL MATCH.
      {"MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age < $age RETURN a.name, count(b)",
       {{{"age", i(31)}}, {{"age", i(45)}}, {{"age", i(0)}}}},
      {"MATCH (a:Person)-[:KNOWS]->(b) WHERE b.age >= $age RETURN DISTINCT a.name",
       {{{"age", i(30)}}, {{"age", i(26)}}, {{"age", i(99)}}}},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) WHERE c.name <> $city RETURN a.name, c.name",
       {{{"city", Value::string("Rome")}}, {{"city", Value::string("Paris")}}}},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) WITH a, c WHERE a.age > $age RETURN a.name, c.name",
       {{{"age", i(26)}}, {{"age", i(36)}}}},
      {"MATCH (a:Person) WHERE a.age > $age AND EXISTS { MATCH (a)-[:KNOWS]->(b) } RETURN a.name",
       {{{"age", i(26)}}, {{"age", i(29)}}, {{"age", i(0)}}}},
      // Counts the plan holds by value, and an expression of a parameter.
      {"MATCH (n:Person) RETURN n.name ORDER BY n.name SKIP $s LIMIT $k",
       {{{"s", i(0)}, {"k", i(2)}}, {{"s", i(1)}, {"k", i(2)}}, {{"s", i(1)}, {"k", i(5)}}, {{"s", i(0)}, {"k", i(-1)}}}},
      {"MATCH (n:Person) WHERE n.age = $v + 5 RETURN n.name", {{{"v", i(25)}}, {{"v", i(30)}}, {{"v", i(20)}}}},
      {"MATCH (n:Person) WITH n, n.age * $m AS x WHERE x > $lo RETURN n.name, x",
       {{{"m", i(2)}, {"lo", i(60)}}, {{"m", i(3)}, {"lo", i(100)}}, {{"m", Value::float64(0.5)}, {"lo", i(0)}}}},
      // A node sought by its id: of the label, of another label, missing,
      // ids of other kinds; after WITH, inside EXISTS, from an expression.
      {"MATCH (n:Person) WHERE id(n) = $id RETURN n.name",
       {{{"id", i(1)}}, {{"id", i(3)}}, {{"id", i(4)}}, {{"id", i(999)}}, {{"id", i(-1)}},
        {{"id", Value::float64(2.0)}}, {{"id", Value::float64(2.5)}}, {{"id", Value::string("1")}}, {{"id", null}}}},
      {"MATCH (a:Person) WITH a.name AS name MATCH (b) WITH name, b WHERE id(b) = $id RETURN name, b.name",
       {{{"id", i(0)}}, {{"id", i(5)}}, {{"id", i(42)}}}},
      {"MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b) WHERE id(b) = $id } RETURN a.name",
       {{{"id", i(1)}}, {{"id", i(0)}}, {{"id", i(4)}}}},
      {"MATCH (n) WHERE id(n) = $id + 1 RETURN n.name", {{{"id", i(0)}}, {{"id", i(3)}}, {{"id", i(0)}}}},
      // EXISTS of one hop walked until an edge passes, its condition a parameter.
      {"MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b:Person) WHERE b.age > $age } RETURN a.name",
       {{{"age", i(26)}}, {{"age", i(36)}}, {{"age", i(99)}}, {{"age", null}}}},
      {"MATCH (a) WHERE EXISTS { MATCH (a)<-[k:KNOWS]-(:Person) WHERE k.since = $s } RETURN a.name",
       {{{"s", i(2010)}}, {{"s", i(2011)}}}},
      // Groups by a node's property, its nodes standing in several rows.
      {"MATCH (a:Person)-[:KNOWS]->(b)-[:LIVES_IN]->(c) WHERE a.age >= $age RETURN c.name, count(a), sum(a.age)",
       {{{"age", i(0)}}, {{"age", i(31)}}, {{"age", i(99)}}}},
  };
  for (const Case& c : cases) {
    Sessions s;
    load_people(*s.p.store);
    for (const auto& params : c.calls) {
      const bool refused = params.contains("k") && params.at("k").as_int64() < 0;
      s.expect_same(c.query, params, refused);
    }
    EXPECT_GT(s.trees.plans(), 0u) << c.query << ": no tree was kept";
  }
}

TEST(KeptTree, GraphChangesTransactionsAndRollbacks) {
  Sessions s;
  load_people(*s.p.store);
  const std::vector<std::string> queries = {
      "MATCH (a:Person)-[:KNOWS]->(b:Boss) RETURN a.name, b.name",
      "MATCH (a:Person)-[:MANAGES]->(b) RETURN count(b)",
      "MATCH (a:Person)-[:KNOWS]->(b) WITH a, b MATCH (b:Boss) RETURN count(b)",
      "MATCH (b:Boss)<-[:KNOWS]-(a:Person) WHERE a.age >= $age RETURN a.name, b.name",
      "MATCH (n:Boss) WHERE n.age > $age RETURN n.name",
      "MATCH (a:Person {age: $age})-[:KNOWS]->(b) RETURN b.name",
      "MATCH (a:Person {age: $age}) WITH a MATCH (a)-[:KNOWS]->(b:Boss) RETURN a.name, b.name",
      "MATCH (a:Person) WITH a MATCH (a)-[:KNOWS]->(b:Boss) RETURN a.name, count(b)",
      // Grouped by node once the bosses stand in many rows each.
      "MATCH (a:Person)-[:KNOWS|MANAGES]->(b:Boss) RETURN b.name, count(a), sum(a.age)",
      "MATCH (n:Boss) WHERE id(n) = $age - 24 RETURN n.name",
      "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:MANAGES]->(b:Boss) WHERE b.age > $age } RETURN a.name",
  };
  const engine::QueryParams params = {{"age", Value::int64(30)}};
  auto all_same = [&] {
    for (const auto& q : queries) s.expect_same(q, params);
  };
  all_same();  // trees kept while neither Boss nor MANAGES exists
  // Inside a transaction, its own changes show in a kept tree; after a
  // rollback they are gone again.
  const common::TxId tx = s.p.manager->begin();
  query::KeptTrees tx_trees{kAnyRun};
  engine::Session in_tx(s.p.store, s.p.manager, tx, std::nullopt, &tx_trees);
  engine::Session in_tx_fresh(s.p.store, s.p.manager, tx);
  in_tx_fresh.plan_options().reuse_prepared = false;
  auto tx_same = [&] {
    for (const auto& q : queries) {
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(answer(in_tx.execute_with_params(q, params)), answer(in_tx_fresh.execute_with_params(q, params)))
            << q;
      }
    }
  };
  tx_same();
  ASSERT_TRUE(in_tx.execute("INSERT (:Person:Boss {name: 'Eve', age: 50})").ok());
  tx_same();
  s.p.store->discard_uncommitted_versions(tx);
  ASSERT_TRUE(s.p.manager->abort(tx).ok());
  all_same();
  // The label and the type appear for good, and the graph grows.
  core::LpgStore& store = *s.p.store;
  const common::EpochId epoch(0);
  for (int k = 0; k < 5; ++k) {
    auto boss = store.create_node_versioned({"Person", "Boss"}, epoch, common::kSystemTx);
    store.set_node_property(boss, "age", Value::int64(31 + k));
    store.set_node_property(boss, "name", Value::string("boss" + std::to_string(k)));
    for (auto ids = store.nodes_by_label("Person"); auto from : ids) {
      store.create_edge_versioned(from, boss, k % 2 ? "KNOWS" : "MANAGES", epoch, common::kSystemTx);
    }
    all_same();
  }
}

// Operators that size their tables from the graph's figures at each run,
// while a tree is kept as long as those figures stay within a factor: node
// ids past 2^16, the graph shrinking and growing between runs of one text.
TEST(KeptTree, CountsFollowTheGraphAsItShrinksAndGrows) {
  Sessions s;
  core::LpgStore& store = *s.p.store;
  const common::EpochId epoch(0);
  std::vector<common::NodeId> ids;
  auto add_nodes = [&](int n) {
    for (int i = 0; i < n; ++i) ids.push_back(store.create_node_versioned({}, epoch, common::kSystemTx));
  };
  auto edge = [&](common::NodeId from, common::NodeId to) {
    store.create_edge_versioned(from, to, "R", epoch, common::kSystemTx);
  };
  // Nodes without edges, deleted from `from` on, `n` of them.
  auto drop = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i) ASSERT_TRUE(store.delete_node_at_epoch(ids[i], epoch));
  };
  const common::NodeId anchor = store.create_node_versioned({"A"}, epoch, common::kSystemTx);
  add_nodes(70000);
  // Two triangles through the anchor and nodes of ids near 66,000, and a
  // diamond below it.
  for (size_t at : {65990u, 66000u}) {
    edge(anchor, ids[at]);
    edge(ids[at], ids[at + 5]);
    edge(ids[at + 5], anchor);
  }
  edge(ids[66000], ids[66100]);
  edge(ids[65990], ids[66100]);
  const std::vector<std::string> queries = {
      "MATCH (a:A)-[:R]->(x)-[:R]->(y)-[:R]->(a) RETURN count() AS n",
      "MATCH (a)-[:R]->(x)-[:R]->(y)-[:R]->(a) RETURN a, count() AS n",
      "MATCH (a:A)-[:R]->(x)-[:R]->(y)-[:R]->(a) RETURN x, y",
      "MATCH (a:A)-[:R]->(x)-[:R]->(y) RETURN count()",
      "MATCH (a:A)-[:R]->(b)-[:R]->(d), (a)-[:R]->(c)-[:R]->(d) RETURN count() AS n",
      "MATCH (a:A)-[:R]->(x) WHERE EXISTS { MATCH (x)-[:R]->(y)-[:R]->(a) } RETURN count()",
  };
  auto all_same = [&] {
    for (int run = 0; run < 4; ++run) {
      for (const auto& q : queries) s.expect_same(q, {});
    }
  };
  drop(0, 36000);
  all_same();
  drop(36000, 15000);  // fewer nodes, within the factor that keeps the trees
  all_same();
  // The graph grows again, with a triangle and a diamond past the old ids.
  add_nodes(20000);
  edge(anchor, ids[85000]);
  edge(ids[85000], ids[85001]);
  edge(ids[85001], anchor);
  edge(ids[85000], ids[66100]);
  all_same();
  drop(51000, 14000);
  all_same();
}

TEST(KeptTree, ManyThreadsAnswerAsOneThread) {
  auto db = engine::VelmoraDB::with_config(engine::Config::defaults()).value();
  std::vector<common::NodeId> ids;
  for (int i = 0; i < 300; ++i) {
    ids.push_back(db->create_node_with_props(std::vector<std::string>{"P"},
                                             {{"i", Value::int64(i)}, {"g", Value::int64(i % 7)}})
                      .value());
  }
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(db->create_edge(ids[i], ids[(i + 1) % 300], "N").ok());
    ASSERT_TRUE(db->create_edge(ids[i], ids[(i * 3) % 300], "N").ok());
  }
  const std::vector<std::string> queries = {
      "MATCH (a:P) WHERE a.i = $x RETURN a.g",
      "MATCH (a:P) WHERE a.g = $x RETURN count(a)",
      "MATCH (a:P) WHERE a.i < $x RETURN a.g, count(a)",
      "MATCH (a:P)-[:N]->(b)-[:N]->(c) WHERE a.i = $x RETURN c.i",
      "MATCH (a:P)-[:N]->(b:P) WHERE a.g = $x AND b.i > $x RETURN count(b)",
  };
  std::vector<std::string> expected;
  for (const auto& q : queries) {
    for (int x = 0; x < 40; ++x) expected.push_back(answer(db->execute_with_params(q, {{"x", Value::int64(x)}})));
  }
  std::vector<std::thread> threads;
  std::vector<std::string> failures[4];
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        size_t k = 0;
        for (const auto& q : queries) {
          for (int x = 0; x < 40; ++x, ++k) {
            const int y = (x + t * 13 + round) % 40;
            const size_t at = k - x + y;
            auto got = answer(db->execute_with_params(q, {{"x", Value::int64(y)}}));
            if (got != expected[at]) failures[t].push_back(q + " x=" + std::to_string(y) + ": " + got);
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
}

// A database's sessions (given write access) read a kept tree's figures
// again only once the store moved: labels alone move it when they come in a
// write unit, as every change a database makes does.
TEST(KeptTree, FiguresReadAgainOnceAWriteUnitMovesTheStore) {
  Pipeline p;
  load_people(*p.store);
  std::vector<common::NodeId> others;
  for (int i = 0; i < 20; ++i) {
    others.push_back(p.store->create_node_versioned({"Other"}, common::EpochId(0), common::kSystemTx));
  }
  engine::WriteClaims claims;
  query::KeptTrees trees{kAnyRun};
  engine::Session kept{p.store, p.manager, std::nullopt, engine::WriteAccess{&claims}, &trees};
  engine::Session fresh{p.store, p.manager};
  fresh.plan_options().reuse_prepared = false;
  const std::string q = "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.age > 20 RETURN a.name, b.name";
  auto calls = [&](size_t plans) {
    for (int call = 0; call < 3; ++call) EXPECT_EQ(answer(kept.execute(q)), answer(fresh.execute(q)));
    EXPECT_EQ(trees.plans(), plans);
  };
  calls(1);
  {
    const core::ChangeSequence::Unit unit(p.store->change_sequence());
    for (common::NodeId id : others) EXPECT_TRUE(p.store->add_label(id, "Person"));
  }
  calls(2);  // six times the people: the figures the plan was made from no longer hold
}

TEST(KeptTree, AFewTreesPerPlanAndTheLeastRecentlyUsedPlanGoesFirst) {
  using query::KeptTrees;
  KeptTrees trees;
  std::vector<std::shared_ptr<query::PreparedStatement>> plans;
  for (size_t i = 0; i <= KeptTrees::kCapacity; ++i) plans.push_back(std::make_shared<query::PreparedStatement>());
  for (size_t k = 0; k <= KeptTrees::kTreesPerPlan; ++k) trees.give_back(plans[0], std::make_unique<query::KeptTree>());
  std::vector<std::unique_ptr<query::KeptTree>> taken;
  while (auto tree = trees.take(*plans[0])) taken.push_back(std::move(tree));
  EXPECT_EQ(taken.size(), KeptTrees::kTreesPerPlan);
  EXPECT_EQ(trees.take(*plans[1]), nullptr);
  for (auto& tree : taken) trees.give_back(plans[0], std::move(tree));

  for (size_t i = 1; i < KeptTrees::kCapacity; ++i) trees.give_back(plans[i], std::make_unique<query::KeptTree>());
  auto first = trees.take(*plans[0]);  // used again: plans[1] is now the least recently used
  ASSERT_NE(first, nullptr);
  trees.give_back(plans[0], std::move(first));
  trees.give_back(plans.back(), std::make_unique<query::KeptTree>());
  EXPECT_EQ(trees.plans(), KeptTrees::kCapacity);
  EXPECT_EQ(trees.take(*plans[1]), nullptr);
  EXPECT_NE(trees.take(*plans[0]), nullptr);
  EXPECT_NE(trees.take(*plans[2]), nullptr);
  EXPECT_NE(trees.take(*plans.back()), nullptr);
}

}  // namespace
}  // namespace velmora::pipeline_test
