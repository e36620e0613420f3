// What the database gives back of deleted entries: an edge replaced again and
// again at one node leaves nothing in the adjacency, live or after replay, and
// a query result keeps the epoch it read at until it is gone.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmora::engine
