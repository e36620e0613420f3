#include "velmora/engine/transaction.h"

#include <gtest/gtest.h>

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
