#include "velmora/engine/transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "engine_test_support.h"

namespace velmora::engine {
namespace {

using common::EpochId;
using common::TxId;
using common::Value;
using namespace testing;

std::shared_ptr<VelmoraDB> in_memory() { return open_or_die(Config::defaults()); }

TEST(TransactionHandle, CommitAndRollbackEndIt) {
  auto db = in_memory();
  auto tx = db->begin_transaction();
  EXPECT_EQ(tx->id(), TxId(2));
  EXPECT_EQ(tx->start_epoch(), EpochId(0));
  EXPECT_TRUE(tx->is_active());
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_FALSE(tx->is_active());
  EXPECT_EQ(db->current_epoch(), EpochId(1));
  EXPECT_EQ(db->store()->current_epoch(), EpochId(1));
  const std::string inactive = "Transaction error: Invalid transaction state: Transaction is not active";
  EXPECT_EQ(tx->commit().error().to_string(), inactive);
  EXPECT_EQ(tx->rollback().error().to_string(), inactive);
  EXPECT_EQ(tx->execute("MATCH (n) RETURN n").error().to_string(), inactive);

  auto second = db->begin_transaction();
  EXPECT_EQ(second->start_epoch(), EpochId(1));
  ASSERT_TRUE(second->rollback().ok());
  EXPECT_FALSE(db->tx_manager()->is_active(second->id()));
  EXPECT_EQ(db->current_epoch(), EpochId(1));  // an abort moves no epoch
  EXPECT_EQ(second->commit().error().to_string(), inactive);
}

TEST(TransactionHandle, DestroyedWhileActiveRollsBack) {
  auto db = in_memory();
  TxId id;
  {
    auto tx = db->begin_transaction();
    id = tx->id();
    EXPECT_TRUE(db->tx_manager()->is_active(id));
  }
  EXPECT_FALSE(db->tx_manager()->is_active(id));
  EXPECT_EQ(db->tx_manager()->active_count(), 0u);
  // The handle keeps the database alive.
  auto tx = db->begin_transaction();
  std::weak_ptr<VelmoraDB> weak = db;
  db.reset();
  EXPECT_FALSE(weak.expired());
  ASSERT_TRUE(tx->commit().ok());
  tx.reset();
  EXPECT_TRUE(weak.expired());
}

std::vector<std::string> ids_seen(Transaction& tx) {
  auto r = tx.execute("MATCH (n) RETURN n");
  EXPECT_TRUE(r.ok());
  std::vector<std::string> out;
  if (r.ok()) {
    for (const auto& row : r->rows) out.push_back(row.at(0).debug_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A transaction reads the graph as committed when it began, with its own
// changes, also after others committed: what direct calls, statements and
// other transactions changed after it began is not there for it; what they
// changed it cannot change either (first writer wins), and the rest it can.
TEST(TransactionHandle, ReadsItsSnapshot) {
  TempDir dir;
  auto db = open_or_die(persistent_config(dir.path()));
  const common::NodeId a = *db->create_node(std::vector<std::string>{"A"});
  const common::NodeId b = *db->create_node(std::vector<std::string>{"B"});
  auto t1 = db->begin_transaction();
  ASSERT_TRUE(db->begin_transaction()->commit().ok());  // the epoch moves past t1's start

  // A direct call, an auto-commit statement and another transaction create nodes.
  const common::NodeId c = *db->create_node(std::vector<std::string>{"C"});
  ASSERT_TRUE(db->execute("INSERT (:Auto)").ok());
  auto other = db->begin_transaction();
  ASSERT_TRUE(other->execute("INSERT (:Other)").ok());
  ASSERT_TRUE(other->commit().ok());
  EXPECT_EQ(ids_seen(*t1).size(), 2u);
  EXPECT_EQ(db->node_count(), 5u);

  // Deleted and joined directly after t1 began: there for t1, and not its to change.
  ASSERT_TRUE(*db->delete_node(c));
  ASSERT_TRUE(db->create_edge(a, b, "R").ok());
  EXPECT_EQ(ids_seen(*t1).size(), 2u);
  const size_t logged = durable_records(dir.path()).size();
  auto r = t1->execute("DELETE n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("Write conflict: Write-write conflict on entity Node(NodeId("),
            std::string::npos)
      << r.error().to_string();
  EXPECT_NE(r.error().to_string().find(", after the transaction began"), std::string::npos);
  // It goes on, and what nobody changed since it began it may change.
  r = t1->execute("INSERT (:Mine)");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(ids_seen(*t1).size(), 3u);
  ASSERT_TRUE(t1->commit().ok());
  EXPECT_EQ(db->node_count(), 5u);  // a, b, Auto, Other, Mine
  EXPECT_EQ(db->edge_count(), 1u);

  std::vector<wal::WalRecord> group = durable_records(dir.path());
  group.erase(group.begin(), group.begin() + std::ptrdiff_t(logged));
  size_t creations = 0;
  for (const auto& record : group) {
    EXPECT_FALSE(std::holds_alternative<wal::DeleteNode>(record));
    creations += std::holds_alternative<wal::CreateNode>(record);
  }
  EXPECT_EQ(creations, 1u);
  const std::string live = dump(*db);
  ASSERT_TRUE(db->close().ok());
  EXPECT_EQ(dump(*open_or_die(persistent_config(dir.path()))), live);
}

TEST(Stats, CountsLabelsAndPropertyKeys) {
  auto db = in_memory();
  DbStats s = db->stats();
  EXPECT_EQ(s.node_count + s.edge_count + s.label_count + s.property_count, 0u);
  auto n = *db->create_node(std::vector<std::string>{"A"});
  ASSERT_TRUE(*db->delete_node(n));
  s = db->stats();
  EXPECT_EQ(s.label_count, 1u);
  EXPECT_EQ(s.node_count, 0u);
  auto m = *db->create_node({});
  auto e = *db->create_edge(m, m, "T");
  ASSERT_TRUE(db->set_node_property(m, "w", Value::int64(1)).ok());
  ASSERT_TRUE(db->set_edge_property(e, "w", Value::int64(1)).ok());
  s = db->stats();
  EXPECT_EQ(s.property_count, 2u);
  EXPECT_EQ(s.node_count, 1u);
  EXPECT_EQ(s.edge_count, 1u);
}

}  // namespace
}  // namespace velmora::engine
