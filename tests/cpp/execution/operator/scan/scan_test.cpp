/*
 * Tests ScanOperator, which emits node ids from an LpgStore, optionally filtered by label, in
 * chunks of a configurable size at an optional epoch and transaction. The tests cover default
 * chunking and repeated end of stream, marking of output ids with the read view, and empty results
 * for an empty store or unknown label. They also check termination with a chunk size of 0,
 * creation and deletion visibility per transaction, and that reset sees nodes added after the
 * first drain.
 */
#include <gtest/gtest.h>

#include <memory>

#include "execution/support/operator_test_support.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {
namespace {

using common::EpochId;
using common::TxId;
using testing::drain;

// 5000 nodes split as 2048 + 2048 + 904, so the default chunk size is 2048 and the last chunk
// holds the remainder.
TEST(Scan, ChunksOf2048ThenEndTwice) {
  auto store = core::LpgStore::with_config({});
  for (int i = 0; i < 5000; ++i) store->create_node_versioned({}, EpochId(0), common::kSystemTx);
  ScanOperator scan(store, std::nullopt, EpochId(0), std::nullopt);
  auto d = drain(scan);
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.sizes, (std::vector<size_t>{2048, 2048, 904}));
  auto again = scan.next();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(scan.name(), "Scan");
}

// The ids a scan emits are marked visible to its view (none without one).
TEST(Scan, MarksItsIdsVisibleToItsView) {
  auto store = core::LpgStore::with_config({});
  store->create_node_versioned({}, EpochId(0), common::kSystemTx);
  // A scan with epoch 2 and transaction 4 stamps exactly that view on its id column.
  ScanOperator at_view(store, std::nullopt, EpochId(2), TxId(4));
  auto chunk = at_view.next();
  ASSERT_TRUE(chunk.ok() && chunk->has_value());
  EXPECT_EQ((*chunk)->columns[0].visible_to(), (ReadView{EpochId(2), TxId(4)}));
  ScanOperator store_epoch(store, std::nullopt, std::nullopt, std::nullopt);
  chunk = store_epoch.next();
  ASSERT_TRUE(chunk.ok() && chunk->has_value());
  EXPECT_FALSE((*chunk)->columns[0].visible_to().has_value());
}

TEST(Scan, EmptyStoreUnknownLabelAndZeroChunkSize) {
  auto store = core::LpgStore::with_config({});
  ScanOperator empty(store, std::nullopt, EpochId(0), std::nullopt);
  EXPECT_TRUE(drain(empty).sizes.empty());
  store->create_node_versioned({"A"}, EpochId(0), common::kSystemTx);
  ScanOperator unknown(store, std::string("Nope"), EpochId(0), std::nullopt);
  EXPECT_TRUE(drain(unknown).sizes.empty());
  // The trailing 0 is the chunk size.
  ScanOperator zero(store, std::nullopt, EpochId(0), std::nullopt, 0);
  auto d = drain(zero, 10);
  EXPECT_FALSE(d.error);  // ends instead of returning empty chunks forever
  EXPECT_TRUE(d.sizes.empty());
}

TEST(Scan, VisibilityAndReset) {
  auto store = core::LpgStore::with_config({});
  // Advancing to epoch 10 allows versions at epochs 1, 2 and 8 to be created below.
  store->advance_epoch_to(EpochId(10));
  auto old_node = store->create_node_versioned({"P"}, EpochId(1), common::kSystemTx);
  auto own = store->create_node_versioned({"P"}, EpochId(8), TxId(5));  // another transaction's, later
  auto gone = store->create_node_versioned({"P"}, EpochId(1), common::kSystemTx);
  store->delete_node_at_epoch(gone, EpochId(2));

  // At epoch 3, transaction 5 sees old_node and its own epoch 8 node. gone is excluded because its
  // deletion at epoch 2 precedes the view.
  ScanOperator mine(store, std::string("P"), EpochId(3), TxId(5));
  auto d = drain(mine);
  EXPECT_EQ(d.rows.size(), 2u);  // old_node and the transaction's own node
  // Transaction 6 cannot see transaction 5's node, leaving only old_node.
  ScanOperator other(store, std::string("P"), EpochId(3), TxId(6));
  d = drain(other);
  ASSERT_EQ(d.rows, (std::vector<std::string>{"Int64(" + std::to_string(old_node.value) + ")"}));
  (void)own;

  // A node created at epoch 2 falls inside the epoch 3 view, so the rescan returns old_node and
  // this one.
  store->create_node_versioned({"P"}, EpochId(2), common::kSystemTx);
  other.reset();
  EXPECT_EQ(drain(other).rows.size(), 2u);  // refetched after reset
}

}  // namespace
}  // namespace velmora::execution
