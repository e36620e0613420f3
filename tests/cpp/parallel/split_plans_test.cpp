// Statements split over several threads against the same statements run on
// the calling thread alone: random graphs, every shape of aggregation over
// a scan, morsels of a node or two so that every merge runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "parallel/split_options.h"
#include "pipeline/random_graph.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/execution/parallel/parallel_operator.h"

namespace velmora::pipeline_test {
namespace {

using common::Value;

struct Shape {
  std::string text;
  bool ordered = false;  // ORDER BY fixes the order of every row
};

// Counts over runs of parallel edges, each run made once as a row that
// weighs its length: cycles, a diamond, a path, weighted aggregates.
std::vector<Shape> run_shapes() {
  return {
      {"MATCH (a)-[]-(b)<-[:S]-(c:B)<-[]-(a) RETURN a AS k, count() AS n"},
      {"MATCH (a)-[:R]->(b)-[]->(d), (a)-[]->(c)-[:S]->(d) RETURN count()"},
      {"MATCH (a)-[]->(b)-[]->(c)-[:R]->(d) RETURN b AS k, count(d) AS n"},
      {"MATCH (a)-[]->(b)-[:R]-(c)-[]->(a) RETURN a.x, count()"},
      {"MATCH (a:A)-[]->(b)-[:S]->(c) RETURN count(a.x), sum(a.big), sum(c.f), min(b.x)"},
  };
}

// Every query names labels and types the random graphs have (A, B; R, S).
std::vector<Shape> shapes() {
  std::vector<Shape> all = run_shapes();
  std::vector<Shape> more = {
      {"MATCH (n) RETURN count()"},
      {"MATCH (n:A) WHERE n.x > 3 RETURN count(n)"},
      {"MATCH (n) WHERE n.name <> 'a' OR n.x < 5 RETURN count(), count(n.x), sum(n.x), avg(n.x)"},
      {"MATCH (a:A)-[:R]->(b)-[:S]->(c), (a)-[:R]->(c) RETURN count()"},
      {"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) RETURN count(a)"},
      {"MATCH (a)-[:R]-(b)-[:S]-(c), (a)-[:R]-(c) RETURN count()"},
      {"MATCH (a)-[:R]->(b)-[:S]->(c), (a)-[:R]->(c) RETURN a.x, count()"},
      {"MATCH (a)-[e]->(b) RETURN a.name, count(), sum(e.w), avg(b.x), min(b.name), max(b.x), count(b.x)"},
      {"MATCH (a:A)-[e:R|S]-(b) RETURN b.x, sum(a.big), min(a.big), max(a.big)"},
      {"MATCH (a)-[e:R]->(b) RETURN sum(a.big), sum(b.f), avg(b.f), min(b.f), max(a.f)"},
      {"MATCH (n) RETURN n.x, sum(n.f), sum(n.big), avg(n.big), avg(n.f)"},
      {"MATCH (n:B) RETURN n.name, collect(n.x)"},
      {"MATCH (a)-[:R]->(b) RETURN b, count()"},
      {"MATCH (a)-[:R]->(b) RETURN b.name, count(), sum(a.x), min(a.x), max(a.name)"},
      {"MATCH (a:B) WHERE EXISTS { MATCH (a)-[:R]->(b:A) } RETURN count(a)"},
      {"MATCH (a) WHERE NOT EXISTS { MATCH (a)-[:S]->() } RETURN a.x, count()"},
      {"MATCH (a)-[:R]->(b) WHERE EXISTS { MATCH (b)-[:S]->(c) WHERE c.x > a.x } RETURN a.name, count()"},
      {"MATCH (a)-[:R]->(b) WITH a, b WHERE a.x < b.x RETURN a.name, count()"},
      {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) RETURN a.x, count(b)"},
      {"MATCH (a)-[:R]->(b) RETURN a.x AS k, count() AS n ORDER BY n DESC, k LIMIT 3", true},
      {"MATCH (a)-[:R|S]->(b) RETURN a.x AS k, sum(b.x) AS s ORDER BY k", true},
      {"MATCH (a)-[:R]->(b) RETURN DISTINCT a.x"},
      {"MATCH (a:A)-[e:R]->(b) RETURN a.x, e.w, b.name, b"},
      {"MATCH (a)-[e]-(b) WHERE a.x > 2 RETURN a.x AS k, b.x AS m ORDER BY k, m", true},
      {"MATCH (a)-[e]->(b) RETURN a.x AS k, b.name AS n ORDER BY k DESC, n LIMIT 5", true},
      {"MATCH (n) RETURN n.x AS k ORDER BY k SKIP 2 LIMIT 4", true},
      {"MATCH (n:B) RETURN n.big AS k, n.f AS f ORDER BY k DESC, f", true},
      {"MATCH (a:A) OPTIONAL MATCH (a)-[:S]->(b) RETURN a, b"},
      {"MATCH (a) WHERE EXISTS { MATCH (a)-[:R]->(b:B) } RETURN a.name"},
      {"MATCH (a:A), (b:B) WHERE a.x = b.x RETURN count()"},
      {"MATCH (a)-[:R]->(b) WITH b WHERE b.x > 2 RETURN b.name, count(b)"},
      // An error in any copy (a `big` at the largest integer) ends the statement with it.
      {"MATCH (n) RETURN n.x, sum(n.big + 1)"},
      {"MATCH (a)-[:R]->(b) WHERE a.big + b.x > 0 RETURN count()"},
  };
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// A cell as text; a list's items sorted, as collect gives them in no fixed order.
std::string cell(const Value& v) {
  if (!v.is(Value::Kind::List)) return v.debug_string();
  std::vector<std::string> items;
  for (const Value& item : v.as_list()) items.push_back(cell(item));
  std::sort(items.begin(), items.end());
  std::string out = "[";
  for (const auto& item : items) out += item + ",";
  return out + "]";
}

// The result as texts, or the error's; sorted unless ordered.
std::vector<std::string> answer(engine::Session& session, const Shape& shape) {
  auto result = session.execute(shape.text);
  if (!result.ok()) return {"error: " + result.error().to_string()};
  std::vector<std::string> rows;
  for (const auto& row : result->rows) {
    std::string line;
    for (const Value& v : row) line += cell(v) + " | ";
    rows.push_back(std::move(line));
  }
  if (!shape.ordered) std::sort(rows.begin(), rows.end());
  return rows;
}

// Properties beyond the random graph's: `big` near the 64-bit limits (so
// that sums overflow 64 bits on the way, and some in the end), `f` floats
// whose sums are exact in any order.
void add_numbers(std::mt19937_64& rng, RandomGraph& g, core::LpgStore& store) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (const auto& node : g.nodes) {
    const int draw = static_cast<int>(rng() % 5);
    const common::NodeId id(node.id);
    if (draw == 0) store.set_node_property(id, "big", Value::int64(kMax - static_cast<int64_t>(rng() % 3)));
    if (draw == 1) store.set_node_property(id, "big", Value::int64(kMin + static_cast<int64_t>(rng() % 3)));
    if (draw == 2) store.set_node_property(id, "big", Value::int64(static_cast<int64_t>(rng() % 7) - 3));
    if (rng() % 4 != 0) store.set_node_property(id, "f", Value::float64(static_cast<double>(rng() % 64) / 4 - 4));
  }
}

// Runs of parallel edges: copies of some edges made right after them, so
// that both ends list each run together.
void add_runs(std::mt19937_64& rng, RandomGraph& g) {
  for (size_t i = 0; i < g.edges.size(); ++i) {
    if (rng() % 4 != 0) continue;
    const RandomGraph::EdgeRec copy = g.edges[i];
    const auto copies = static_cast<std::ptrdiff_t>(1 + rng() % 5);
    g.edges.insert(g.edges.begin() + static_cast<std::ptrdiff_t>(i) + 1, copies, copy);
    i += static_cast<size_t>(copies);
  }
}

using parallel_test::serial;
using parallel_test::split;

// Every shape on `session`, split over 1, 2 and 8 threads with morsels of
// one to three nodes, gives what the serial plan gives.
void expect_same_answers(engine::Session& session, std::mt19937_64& rng, const std::string& where) {
  for (const Shape& shape : shapes()) {
    session.plan_options() = serial();
    const auto expected = answer(session, shape);
    for (size_t threads : {1, 2, 8}) {
      const size_t morsel = 1 + rng() % 3;
      SCOPED_TRACE(where + ", " + std::to_string(threads) + " threads, morsels of " + std::to_string(morsel) +
                   "\n  " + shape.text);
      session.plan_options() = split(threads, morsel);
      EXPECT_EQ(answer(session, shape), expected);
    }
  }
}

TEST(ParallelTest, SplitPlansGiveTheSerialAnswers) {
  const size_t runs_before = execution::ParallelOperator::runs();
  for (int seed = 1; seed <= 12; ++seed) {
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 7919);
    RandomGraph graph = RandomGraph::generate(rng);
    if (seed % 2 == 0) add_runs(rng, graph);
    auto store = graph.new_store(seed % 4 != 0);
    add_numbers(rng, graph, *store);
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    expect_same_answers(session, rng, "graph " + std::to_string(seed));
  }
  // The split plans ran: each shape whose copies merge, on every graph.
  EXPECT_GT(execution::ParallelOperator::runs() - runs_before, 12u * 10u);
}

// The counts over runs split as the other counts do: each of them runs
// as copies over morsels.
TEST(ParallelTest, CountsOverRunsSplit) {
  std::mt19937_64 rng(31337);
  RandomGraph graph = RandomGraph::generate(rng);
  add_runs(rng, graph);
  auto store = graph.new_store(true);
  add_numbers(rng, graph, *store);
  engine::Session session(store, std::make_shared<engine::TransactionManager>());
  session.plan_options() = split(2, 2);
  for (const Shape& shape : run_shapes()) {
    SCOPED_TRACE(shape.text);
    const size_t before = execution::ParallelOperator::runs();
    answer(session, shape);
    EXPECT_GT(execution::ParallelOperator::runs(), before);
  }
}

// Groups of many keys are merged in parts on several threads: keys of
// every kind (integers, floats, texts, nulls, lists, two columns) group as
// the serial plan groups them.
TEST(ParallelTest, ManyGroupsMergeInPartsAsTheSerialPlanGroupsThem) {
  auto store = core::LpgStore::with_config({});
  std::mt19937_64 rng(99);
  for (int i = 0; i < 12'000; ++i) {
    const common::NodeId id = store->create_node_versioned({"N"}, common::EpochId(0), common::kSystemTx);
    const auto key = static_cast<int64_t>(rng() % 6'000);
    switch (key % 5) {
      case 0: store->set_node_property(id, "k", Value::int64(key)); break;
      case 1: store->set_node_property(id, "k", Value::float64(static_cast<double>(key) / 4)); break;
      case 2: store->set_node_property(id, "k", Value::string("k" + std::to_string(key))); break;
      case 3: store->set_node_property(id, "k", Value::list({Value::int64(key), Value::string("x")})); break;
      default: break;  // none: a null key
    }
    store->set_node_property(id, "u", Value::int64(key));
    store->set_node_property(id, "j", Value::int64(key % 3));
    store->set_node_property(id, "v", Value::int64(static_cast<int64_t>(rng() % 100)));
  }
  // Two of one key whose sum does not fit: their group fails wherever it is.
  for (int i = 0; i < 2; ++i) {
    const common::NodeId id = store->create_node_versioned({"N"}, common::EpochId(0), common::kSystemTx);
    store->set_node_property(id, "k", Value::string("overflow"));
    store->set_node_property(id, "big", Value::int64(std::numeric_limits<int64_t>::max()));
  }
  engine::Session session(store, std::make_shared<engine::TransactionManager>());
  for (const Shape& shape : std::vector<Shape>{
           {"MATCH (n) RETURN n.k, count(), sum(n.v), min(n.v), max(n.k)"},
           {"MATCH (n:N) RETURN n.k, n.j, count(n.v), avg(n.v), collect(n.j)"},
           {"MATCH (n) RETURN DISTINCT n.k"},
           // The first rows of an order over the groups: each part keeps
           // only its own first ones, by aggregates and by keys (nulls too).
           {"MATCH (n) RETURN n.u AS u, count() AS c ORDER BY c DESC, u LIMIT 7", true},
           {"MATCH (n:N) RETURN n.j AS j, n.u AS u, sum(n.v) AS s ORDER BY s, j DESC, u SKIP 3 LIMIT 10", true},
           {"MATCH (n) RETURN n.k AS k, max(n.v) AS m, count() AS c ORDER BY k LIMIT 5", true},
           {"MATCH (n) RETURN n.k AS k, count() AS c ORDER BY k DESC LIMIT 1", true},
           {"MATCH (n) RETURN n.u AS u, min(n.v) AS m ORDER BY m, u LIMIT 0", true},
           {"MATCH (n) RETURN n.k AS k, sum(n.big) AS s, count() AS c ORDER BY c DESC, k LIMIT 2", true}}) {
    SCOPED_TRACE(shape.text);
    session.plan_options() = serial();
    const auto expected = answer(session, shape);
    session.plan_options() = split(8, 64);
    EXPECT_EQ(answer(session, shape), expected);
  }
}

// Groups by a property of nodes that stand in several rows each are made by
// node first. Where the copies share few nodes (C, T), they merge by node,
// and the groups by value are made once from the merged ones. Where each
// node's rows came to one copy (Q, the scanned nodes), each copy groups its
// own by value; so do copies over many nodes (P). Nodes share values, so
// that groups by value gather several nodes.
TEST(ParallelTest, GroupsByNodeMergeBeforeTheyGroupByValue) {
  auto store = core::LpgStore::with_config({});
  std::mt19937_64 rng(4242);
  auto node = [&](const char* label) {
    return store->create_node_versioned({label}, common::EpochId(0), common::kSystemTx);
  };
  std::vector<common::NodeId> many, few, scanned;
  for (int i = 0; i < 6'000; ++i) {
    many.push_back(node("T"));
    store->set_node_property(many.back(), "name", Value::string("t" + std::to_string(rng() % 4'500)));
  }
  for (int i = 0; i < 600; ++i) {
    scanned.push_back(node("Q"));
    store->set_node_property(scanned.back(), "name", Value::int64(i % 150));
  }
  for (int i = 0; i < 40; ++i) {
    few.push_back(node("C"));
    // Some with no name: their group's value is null.
    if (i % 7 != 0) store->set_node_property(few.back(), "name", Value::int64(i % 13));
  }
  for (int i = 0; i < 12'000; ++i) {
    const common::NodeId p = node("P");
    store->set_node_property(p, "v", Value::int64(static_cast<int64_t>(rng() % 50) - 10));
    store->set_node_property(p, "g", Value::int64(i % 5'000));
    if (i % 11 == 0) {
      store->set_node_property(p, "big", Value::int64(std::numeric_limits<int64_t>::max() - 1));
    }
    for (int e = 0; e < 6; ++e) {
      store->create_edge_versioned(p, many[rng() % many.size()], "R", common::EpochId(0), common::kSystemTx);
    }
    store->create_edge_versioned(p, few[rng() % few.size()], "S", common::EpochId(0), common::kSystemTx);
    store->create_edge_versioned(scanned[rng() % scanned.size()], p, "U", common::EpochId(0), common::kSystemTx);
  }
  engine::Session session(store, std::make_shared<engine::TransactionManager>());
  for (const Shape& shape : std::vector<Shape>{
           {"MATCH (p:P)-[:R]->(t:T) RETURN t.name, count(), sum(p.v), min(p.v), max(p.v), count(p.big)"},
           {"MATCH (p:P)-[:R]->(t:T) RETURN t.name AS n, sum(p.v) AS s ORDER BY s DESC, n LIMIT 12", true},
           {"MATCH (p:P)-[:S]->(c:C) RETURN c.name, count(), sum(p.v), max(p.v)"},
           {"MATCH (p:P)-[:S]->(c:C) RETURN c.name AS n, sum(p.v) AS s ORDER BY s, n LIMIT 3", true},
           {"MATCH (p:P)-[:R]->(t:T) RETURN p.g, count(), min(t.name)"},
           {"MATCH (p:P)-[:R]->(t:T) RETURN p.g AS g, count() AS c ORDER BY c DESC, g LIMIT 4", true},
           {"MATCH (q:Q)-[:U]->(p:P) RETURN q.name, count(), sum(p.v)"},
           // A sum that does not fit fails wherever its group is made.
           {"MATCH (p:P)-[:S]->(c:C) RETURN c.name, sum(p.big)"},
           {"MATCH (p:P)-[:R]->(t:T) RETURN t.name, sum(p.big)"}}) {
    SCOPED_TRACE(shape.text);
    session.plan_options() = serial();
    const auto expected = answer(session, shape);
    for (bool merge_by_node : {true, false}) {
      for (size_t threads : {2, 8}) {
        session.plan_options() = split(threads, 64);
        session.plan_options().merge_by_node = merge_by_node;
        const size_t before = execution::ParallelOperator::runs();
        EXPECT_EQ(answer(session, shape), expected) << threads << " threads, merged by node: " << merge_by_node;
        EXPECT_GT(execution::ParallelOperator::runs(), before);
      }
    }
  }
}

// A label of many nodes is handed out as ranges of ids, each copy listing
// the nodes of the ranges it takes and keeping those its view sees: nodes
// of the label that a later commit made (stamped with an epoch past the
// view's, as a writer's commit is while a statement runs) are left out,
// and those made inside a transaction count inside it and not outside it,
// as in the serial plan.
TEST(ParallelTest, ALabelOfManyNodesSplitsAsRangesOfIds) {
  auto store = core::LpgStore::with_config({});
  const common::EpochId later(1'000);
  const common::TxId writer(999'999);
  for (int i = 0; i < 40'000; ++i) {
    // The A nodes fill most ids of some segments and few of others; some,
    // among them and at the end, were made by the later commit.
    const bool a = i < 30'000 ? i % 3 != 0 : i % 97 == 0;
    const bool unseen = a && (i % 50 == 1 || i >= 39'000);
    const common::NodeId id = store->create_node_versioned({a ? "A" : "B"}, unseen ? later : common::EpochId(0),
                                                           unseen ? writer : common::kSystemTx);
    store->set_node_property(id, "x", Value::int64(unseen ? 30 : i % 11));
  }
  auto manager = std::make_shared<engine::TransactionManager>();
  engine::Session in_tx(store, manager, manager->begin());
  for (int i = 0; i < 3; ++i) {
    auto done = in_tx.execute("INSERT (:A {x: 20})");
    ASSERT_TRUE(done.ok()) << done.error().to_string();
  }
  engine::Session outside(store, manager);
  for (engine::Session* session : {&in_tx, &outside}) {
    for (const Shape& shape : std::vector<Shape>{{"MATCH (n:A) WHERE n.x > 5 RETURN count(), sum(n.x)"},
                                                 {"MATCH (n:A) RETURN n.x, count()"},
                                                 {"MATCH (n:A) RETURN count(n), min(id(n)), max(id(n))"}}) {
      SCOPED_TRACE(shape.text);
      session->plan_options() = serial();
      const auto expected = answer(*session, shape);
      session->plan_options() = split(8, 0);  // morsels sized from the count of nodes
      EXPECT_EQ(answer(*session, shape), expected);
    }
  }
}

TEST(ParallelTest, SplitPlansInsideATransactionSeeItsChanges) {
  std::mt19937_64 rng(4242);
  RandomGraph graph = RandomGraph::generate(rng);
  auto store = graph.new_store(true);
  add_numbers(rng, graph, *store);
  auto manager = std::make_shared<engine::TransactionManager>();
  const common::TxId tx = manager->begin();
  engine::Session in_tx(store, manager, tx);
  for (const char* change : {"INSERT (:B {x: 2, f: 0.5, name: 'new'})", "INSERT (:A:B {x: 7, big: 5})",
                             "INSERT (:A {name: 'a'})"}) {
    auto done = in_tx.execute(change);
    ASSERT_TRUE(done.ok()) << change << ": " << done.error().to_string();
  }
  expect_same_answers(in_tx, rng, "inside the transaction");
  // Outside it, none of its changes.
  engine::Session outside(store, manager);
  expect_same_answers(outside, rng, "outside the transaction");
}

}  // namespace
}  // namespace velmora::pipeline_test
