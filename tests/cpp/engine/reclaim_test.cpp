// What the database gives back of deleted entries: an edge replaced again and
// again at one node leaves nothing in the adjacency, live or after replay; a
// query result keeps the epoch it read at until it is gone; and readers of
// every kind see what they should while writers replace and roll back.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "engine_test_support.h"
#include "velmora/engine/transaction.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::Value;
using testing::TempDir;

TEST(DatabaseReclaim, ReplacedEdgesLeaveOnlyTheirIdsLiveAndAfterReopen) {
  TempDir dir;
  const Config config = testing::persistent_config(dir.path());
  const std::vector<std::string> k{"K"};
  NodeId a, b;
  EdgeId last;
  {
    auto db = testing::open_or_die(config);
    a = *db->create_node(k);
    b = *db->create_node(k);
    last = *db->create_edge(a, b, "R");
    for (int i = 0; i < 2000; ++i) {
      const EdgeId next = *db->create_edge(a, b, "R");
      ASSERT_TRUE(*db->delete_edge(last));
      last = next;
    }
    const auto& store = *db->store();
    EXPECT_LE(store.forward_adjacency().entries(), 2u);
    EXPECT_LE(store.backward_adjacency()->entries(), 2u);
    QueryParams params{{"a", Value::int64(static_cast<int64_t>(a.value))}};
    auto count = db->execute_with_params("MATCH (a:K)-[:R]->(b) WHERE id(a) = $a RETURN count(b)", params);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count->rows.at(0).at(0), Value::int64(1));
    ASSERT_TRUE(db->close().ok());
  }
  auto db = testing::open_or_die(config);
  const auto& store = *db->store();
  EXPECT_EQ(store.forward_adjacency().entries(), 1u);
  EXPECT_EQ(store.backward_adjacency()->entries(), 1u);
  EXPECT_EQ(store.forward_adjacency().footprint().deleted, 0u);
  EXPECT_EQ(store.reclaim_backlog(), 0u);
  EXPECT_EQ(db->edge_count(), 1u);
  EXPECT_TRUE(db->get_edge(last));
  EXPECT_GT(db->create_edge(a, b, "R")->value, last.value);
}

TEST(DatabaseReclaim, AResultKeepsItsEpochUntilItIsGone) {
  auto db = testing::open_or_die(Config::defaults());
  const NodeId n = *db->create_node(std::vector<std::string>{"K"});
  std::optional<QueryResult> result = *db->execute("MATCH (n:K) RETURN n");
  const common::EpochId seen_at = result->viewing_epoch;
  // A commit moves the epoch on; the node is deleted after the result's epoch.
  auto tx = db->begin_transaction();
  ASSERT_TRUE(tx->commit().ok());
  ASSERT_TRUE(*db->delete_node(n));
  EXPECT_TRUE(db->get_node_at(n, seen_at)) << "the result may still look its nodes up";
  result.reset();
  ASSERT_TRUE(db->begin_transaction()->commit().ok());  // a later write gives back what is free
  EXPECT_FALSE(db->get_node_at(n, seen_at));
  EXPECT_FALSE(db->create_node(std::vector<std::string>{"K"})->value == n.value);
}

TEST(DatabaseReclaim, AResultMayOutliveItsDatabase) {
  auto db = testing::open_or_die(Config::defaults());
  ASSERT_TRUE(db->create_node(std::vector<std::string>{"K"}).ok());
  std::optional<QueryResult> result = *db->execute("MATCH (n:K) RETURN n");
  ASSERT_TRUE(result->view_pin);
  db.reset();
  result.reset();  // its epoch is let go in the store it still holds
}

// One K node with one R edge to a P node: a writer replaces the P node and
// its edge in each transaction (the old P node deleted with its edge), rolls
// back others that make nodes and edges elsewhere, and makes and deletes
// nodes directly, while statements, transactions and kept results read.
// (A transaction's writes show at once: readers may find no P node between
// its two statements, and a deletion at the epoch a reader read at hides
// the record from it too.) A reader sees at most one P node, one the writer
// made, never an older one than before; results kept while the writer goes
// on hold their epochs; and once all are done nothing deleted is left.
query::LogicalPlan scan_k() {
  query::NodeScanOp scan;
  scan.variable = "a";
  scan.label = "K";
  return query::LogicalPlan{query::LogicalOperator(std::move(scan))};
}

query::LogicalPlan delete_targets() {
  query::ExpandOp expand;
  expand.from_variable = "a";
  expand.to_variable = "b";
  expand.edge_variable = "r";
  expand.edge_type = "R";
  expand.input = query::box(std::move(scan_k().root));
  query::DeleteNodeOp del;
  del.variable = "b";
  del.input = query::box(query::LogicalOperator(std::move(expand)));
  return query::LogicalPlan{query::LogicalOperator(std::move(del))};
}

query::LogicalPlan replace_target(int64_t v) {
  query::CreateNodeOp node;
  query::NewNode& made = node.nodes.emplace_back();
  made.variable = "b";
  made.labels = {"P"};
  made.properties.emplace_back("v", query::LogicalExpression::literal(Value::int64(v)));
  node.input = query::box(std::move(scan_k().root));
  query::CreateEdgeOp edge;
  edge.from_variable = "a";
  edge.to_variable = "b";
  edge.edge_type = "R";
  edge.input = query::box(query::LogicalOperator(std::move(node)));
  return query::LogicalPlan{query::LogicalOperator(std::move(edge))};
}

// Edges from every L node to itself.
query::LogicalPlan rolled_back_edges() {
  query::NodeScanOp scan;
  scan.variable = "l";
  scan.label = "L";
  query::CreateEdgeOp edge;
  edge.from_variable = "l";
  edge.to_variable = "l";
  edge.edge_type = "R";
  edge.input = query::box(query::LogicalOperator(std::move(scan)));
  return query::LogicalPlan{query::LogicalOperator(std::move(edge))};
}

TEST(DatabaseReclaim, ReadersSeeOneTargetAtMostWhileWritersReplaceIt) {
  auto db = testing::open_or_die(Config::defaults());
  constexpr const char* kTarget = "MATCH (a:K)-[:R]->(b) RETURN b";
  std::mutex committed_mutex;
  std::set<uint64_t> committed;  // the P nodes a commit made
  auto note_target = [&] {
    auto got = db->execute(kTarget);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->rows.size(), 1u);
    std::lock_guard guard(committed_mutex);
    committed.insert(static_cast<uint64_t>(got->rows[0].at(0).as_int64()));
  };
  {
    auto tx = db->begin_transaction();
    ASSERT_TRUE(tx->execute("INSERT (:K)").ok());
    ASSERT_TRUE(tx->execute_plan(replace_target(0)).ok());
    ASSERT_TRUE(tx->commit().ok());
    note_target();
  }

  constexpr int kRounds = 1500;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kRounds && !::testing::Test::HasFailure(); ++i) {
      auto tx = db->begin_transaction();
      ASSERT_TRUE(tx->execute_plan(delete_targets()).ok());
      ASSERT_TRUE(tx->execute_plan(replace_target(i)).ok());
      ASSERT_TRUE(tx->commit().ok());
      note_target();
      if (i % 3 == 0) {
        auto undone = db->begin_transaction();
        ASSERT_TRUE(undone->execute("INSERT (:L {v: 1})").ok());
        ASSERT_TRUE(undone->execute_plan(rolled_back_edges()).ok());
        ASSERT_TRUE(undone->rollback().ok());
      }
      // Direct writes beside: a node with a value made and deleted at once.
      const NodeId q = *db->create_node_with_props(std::vector<std::string>{"Q"}, {{"w", Value::int64(i)}});
      ASSERT_TRUE(*db->delete_node(q));
    }
    done = true;
  });
  // Each reader: the targets it saw, in order.
  std::vector<std::vector<uint64_t>> seen(3);
  std::atomic<uint64_t> kept_results{0};
  auto see = [&](const common::Result<QueryResult>& got, size_t reader) {
    ASSERT_TRUE(got.ok());
    ASSERT_LE(got->rows.size(), 1u) << "reader " << reader;
    if (got->rows.empty()) return;
    const uint64_t b = static_cast<uint64_t>(got->rows[0].at(0).as_int64());
    ASSERT_TRUE(seen[reader].empty() || seen[reader].back() <= b) << "reader " << reader << " went back to " << b;
    seen[reader].push_back(b);
  };
  std::vector<std::thread> readers;
  readers.emplace_back([&] {  // statements
    while (!done && !::testing::Test::HasFailure()) see(db->execute(kTarget), 0);
  });
  readers.emplace_back([&] {  // statements inside a transaction
    while (!done && !::testing::Test::HasFailure()) {
      auto tx = db->begin_transaction();
      for (int k = 0; k < 4; ++k) see(tx->execute(kTarget), 1);
      ASSERT_TRUE(tx->commit().ok());
    }
  });
  readers.emplace_back([&] {  // results kept (their epochs pinned) while the writer goes on
    std::deque<QueryResult> kept;
    while (!done && !::testing::Test::HasFailure()) {
      auto got = db->execute("MATCH (a:K)-[r:R]->(b) RETURN r, b");
      ASSERT_TRUE(got.ok());
      ASSERT_LE(got->rows.size(), 1u);
      if (!got->rows.empty()) seen[2].push_back(static_cast<uint64_t>(got->rows[0].at(1).as_int64()));
      kept.push_back(*std::move(got));
      if (kept.size() > 16) kept.pop_front();
      ++kept_results;
    }
  });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_GT(kept_results.load(), 0u);
  for (size_t reader = 0; reader < seen.size(); ++reader) {
    for (uint64_t b : seen[reader]) ASSERT_TRUE(committed.count(b)) << "reader " << reader << " saw " << b;
  }
  ASSERT_TRUE(db->begin_transaction()->commit().ok());  // a last write gives back what is free

  const auto& store = *db->store();
  EXPECT_EQ(db->node_count(), 2u);
  EXPECT_EQ(db->edge_count(), 1u);
  EXPECT_EQ(store.reclaim_backlog(), 0u);
  EXPECT_LE(store.forward_adjacency().entries(), 2u);
  EXPECT_LE(store.backward_adjacency()->entries(), 2u);
}

}  // namespace
}  // namespace velmora::engine
