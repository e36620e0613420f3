// An operator tree of copies on several threads, kept after its call, serves
// later calls of the same text however long its runs take: with other
// parameter values, after writes of other transactions, inside a
// transaction, and answers as a plan made for the call would. It is planned
// anew when the graph's figures move or its split settings change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "parallel/split_options.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/execution/parallel/parallel_operator.h"
#include "velmora/query/kept_trees.h"

namespace velmora::engine {
namespace {

using common::EpochId;
using common::NodeId;
using common::Value;
using parallel_test::serial;
using parallel_test::split;

constexpr int kNodes = 600;

// kNodes :P nodes (x: 0..49, g: 0..6), each with two R edges to other P
// nodes; a few :Q nodes with an S edge from every tenth P.
std::shared_ptr<core::LpgStore> graph() {
  auto store = core::LpgStore::with_config({});
  std::vector<NodeId> p;
  for (int i = 0; i < kNodes; ++i) {
    p.push_back(store->create_node_versioned({"P"}, EpochId(0), common::kSystemTx));
    store->set_node_property(p.back(), "x", Value::int64(i % 50));
    store->set_node_property(p.back(), "g", Value::int64(i % 7));
  }
  for (int i = 0; i < kNodes; ++i) {
    store->create_edge_versioned(p[i], p[(i * 7 + 3) % kNodes], "R", EpochId(0), common::kSystemTx);
    store->create_edge_versioned(p[i], p[(i * 13 + 5) % kNodes], "R", EpochId(0), common::kSystemTx);
  }
  for (int q = 0; q < 5; ++q) {
    const NodeId id = store->create_node_versioned({"Q"}, EpochId(0), common::kSystemTx);
    for (int i = q; i < kNodes; i += 50) store->create_edge_versioned(p[i], id, "S", EpochId(0), common::kSystemTx);
  }
  return store;
}

// The rows as sorted texts, or the error's.
std::vector<std::string> answer(const common::Result<QueryResult>& r) {
  if (!r.ok()) return {"error: " + r.error().to_string()};
  std::vector<std::string> rows;
  for (const auto& row : r->rows) {
    std::string line;
    for (const Value& v : row) line += v.debug_string() + " | ";
    rows.push_back(std::move(line));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Sessions over one store: `kept` splits over 4 threads and keeps trees
// where the database keeps them, `fresh` plans every call anew on one
// thread (the answers to match). Runs of any length count as long here:
// only trees of copies are kept, whatever the machine's speed.
struct KeptCopies {
  std::shared_ptr<core::LpgStore> store = graph();
  std::shared_ptr<TransactionManager> manager = std::make_shared<TransactionManager>();
  query::KeptTrees trees{std::chrono::nanoseconds(0)};
  Session kept{store, manager, std::nullopt, std::nullopt, &trees};
  Session fresh{store, manager};

  KeptCopies() {
    kept.plan_options() = split(4, 8);
    fresh.plan_options() = serial();
    fresh.plan_options().reuse_prepared = false;
  }

  // Runs `q` on `session` and on `oracle`: the same answer, from copies on
  // several threads, planned for this call when `planned`, else from a kept tree.
  std::vector<std::string> expect(Session& session, Session& oracle, const std::string& q, const QueryParams& params,
                                  bool planned) {
    const size_t made = execution::ParallelOperator::made();
    const size_t runs = execution::ParallelOperator::runs();
    auto got = answer(session.execute_with_params(q, params));
    EXPECT_EQ(execution::ParallelOperator::made() - made, planned ? 1u : 0u) << q;
    EXPECT_EQ(execution::ParallelOperator::runs() - runs, 1u) << q;
    EXPECT_EQ(got, answer(oracle.execute_with_params(q, params))) << q;
    return got;
  }
  std::vector<std::string> expect(const std::string& q, const QueryParams& params, bool planned) {
    return expect(kept, fresh, q, params, planned);
  }
};

TEST(KeptCopiesTest, ATreeOfCopiesServesTheSameTextAgain) {
  KeptCopies s;
  for (const char* q : {
           "MATCH (a:P) WHERE a.x > 20 RETURN count(a), sum(a.x)",
           "MATCH (a:P)-[:R]->(b) RETURN b.g, count(), sum(a.x), min(b.x)",
           "MATCH (a:P)-[:R]->(b) RETURN a.g AS g, count() AS c ORDER BY c DESC, g LIMIT 3",
           "MATCH (a:P) WHERE EXISTS { MATCH (a)-[:S]->(:Q) } RETURN a.g, count()",
           "MATCH (a:P)-[:R]->(b) WHERE a.x < 3 RETURN a.g, b.x",
       }) {
    SCOPED_TRACE(q);
    for (int call = 0; call < 3; ++call) s.expect(q, {}, call == 0);
  }
  EXPECT_EQ(s.trees.plans(), 5u);
}

TEST(KeptCopiesTest, OtherParameterValues) {
  KeptCopies s;
  const char* q = "MATCH (a:P)-[:R]->(b) WHERE a.x >= $lo RETURN b.g, count(), sum(a.x)";
  // Values of another kind make another prepared plan, whose tree is then kept.
  const std::pair<Value, bool> calls[] = {{Value::int64(0), true},        {Value::int64(25), false},
                                          {Value::int64(49), false},      {Value::int64(1000), false},
                                          {Value::float64(2.5), true},    {Value::float64(30.5), false},
                                          {Value::int64(-3), true},       {Value::int64(25), false}};
  for (const auto& [lo, planned] : calls) {
    SCOPED_TRACE(lo.debug_string());
    s.expect(q, {{"lo", lo}}, planned);
  }
  // A count held in the tree by value: another value plans anew.
  const char* top = "MATCH (a:P) RETURN a.x AS x, count() AS c ORDER BY c DESC, x LIMIT $k";
  s.expect(top, {{"k", Value::int64(2)}}, true);
  s.expect(top, {{"k", Value::int64(2)}}, false);
  s.expect(top, {{"k", Value::int64(5)}}, true);
  s.expect(top, {{"k", Value::int64(5)}}, false);
}

// Another transaction's changes, before and after its commit, and changes
// made outside any transaction: a kept tree answers as a new plan would.
TEST(KeptCopiesTest, WritesOfOtherTransactions) {
  KeptCopies s;
  const char* q = "MATCH (a:P) WHERE a.x >= 0 RETURN a.g, count(), sum(a.x)";
  const auto before = s.expect(q, {}, true);
  s.expect(q, {}, false);
  const common::TxId tx = s.manager->begin();
  Session writer(s.store, s.manager, tx);
  for (int i = 0; i < 20; ++i) {
    auto done = writer.execute("INSERT (:P {x: 7, g: " + std::to_string(i % 3) + "})");
    ASSERT_TRUE(done.ok()) << done.error().to_string();
  }
  s.expect(q, {}, false);
  auto epoch = s.manager->commit(tx);
  ASSERT_TRUE(epoch.ok());
  s.store->advance_epoch_to(*epoch);
  EXPECT_NE(s.expect(q, {}, false), before);
  // A change made outside any transaction, between two calls.
  for (NodeId id : s.store->nodes_by_label("P")) s.store->set_node_property(id, "x", Value::int64(1));
  s.expect(q, {}, false);
}

// Inside a transaction a kept tree shows its changes; a tree kept outside
// serves inside and the other way round (the trees of a store are shared);
// after the rollback the changes are gone.
TEST(KeptCopiesTest, InsideATransaction) {
  KeptCopies s;
  const common::TxId tx = s.manager->begin();
  Session in_tx(s.store, s.manager, tx, std::nullopt, &s.trees);
  in_tx.plan_options() = s.kept.plan_options();
  Session in_tx_fresh(s.store, s.manager, tx);
  in_tx_fresh.plan_options() = s.fresh.plan_options();
  const char* q = "MATCH (a:P) WHERE a.x < 10 RETURN a.g, count(), sum(a.x)";
  const auto outside = s.expect(q, {}, true);
  EXPECT_EQ(s.expect(in_tx, in_tx_fresh, q, {}, false), outside);
  for (int i = 0; i < 30; ++i) {
    auto done = in_tx.execute("INSERT (:P {x: 5, g: 9})");
    ASSERT_TRUE(done.ok()) << done.error().to_string();
  }
  EXPECT_NE(s.expect(in_tx, in_tx_fresh, q, {}, false), outside);
  s.expect(q, {}, false);
  EXPECT_NE(s.expect(in_tx, in_tx_fresh, q, {}, false), outside);
  s.store->discard_uncommitted_versions(tx);
  ASSERT_TRUE(s.manager->abort(tx).ok());
  EXPECT_EQ(s.expect(q, {}, false), outside);
}

// A tree serves while the figures its plan read hold, and only calls
// planned under the settings its copies were planned under.
TEST(KeptCopiesTest, PlannedAnewWhenTheGraphOrTheSettingsMove) {
  KeptCopies s;
  const char* q = "MATCH (a:P)-[:S]->(b:Q) RETURN b, count(), sum(a.x)";
  s.expect(q, {}, true);
  s.expect(q, {}, false);
  // Three times the nodes of the scanned label, and of the label at the end.
  for (int i = 0; i < 2 * kNodes; ++i) {
    const NodeId a = s.store->create_node_versioned({"P"}, EpochId(0), common::kSystemTx);
    s.store->set_node_property(a, "x", Value::int64(i % 11));
    const NodeId b = s.store->create_node_versioned({"Q"}, EpochId(0), common::kSystemTx);
    s.store->create_edge_versioned(a, b, "S", EpochId(0), common::kSystemTx);
  }
  s.expect(q, {}, true);
  s.expect(q, {}, false);
  s.kept.plan_options().morsel_size = 3;
  s.expect(q, {}, true);
  s.expect(q, {}, false);
}

}  // namespace
}  // namespace velmora::engine
