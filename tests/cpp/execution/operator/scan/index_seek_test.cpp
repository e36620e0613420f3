/*
 * Tests IndexSeekOperator, which emits the ids of nodes that carry a given label, whose property
 * equals a given value, and that are visible at an epoch and optional transaction. people() builds
 * five Person nodes and a City node that share the id property, so matches depend on both label
 * and value. The tests check numeric equality across Int64 and Float64, exclusion by label,
 * repeated end of stream, and rereading the store after reset. They also cover empty results for
 * an unknown label or NaN, transaction-scoped visibility, and the read view stamped on the output
 * column.
 */
#include <gtest/gtest.h>

#include <memory>

#include "execution/support/operator_test_support.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/scan/index_seek_operator.h"

namespace velmora::execution {
namespace {

using common::EpochId;
using common::NodeId;
using common::TxId;
using common::Value;
using testing::drain;

// Nodes 0..4: Person with id 0, 1, 1, 1.0 and 2; node 5 a City with id 1.
std::shared_ptr<core::LpgStore> people() {
  // Nodes are created in order, so the ids the tests expect follow the array positions, with the
  // City node last.
  auto store = core::LpgStore::with_config({});
  const Value ids[] = {Value::int64(0), Value::int64(1), Value::int64(1), Value::float64(1.0), Value::int64(2)};
  for (const Value& id : ids) {
    NodeId n = store->create_node_versioned({"Person"}, EpochId(0), common::kSystemTx);
    store->set_node_property(n, "id", id);
  }
  NodeId city = store->create_node_versioned({"City"}, EpochId(0), common::kSystemTx);
  store->set_node_property(city, "id", Value::int64(1));
  return store;
}

// Always seeks on label Person and property id; only the value, epoch and transaction vary.
IndexSeekOperator seek(std::shared_ptr<core::LpgStore> store, Value value, std::optional<EpochId> epoch = EpochId(0),
                       std::optional<TxId> tx = std::nullopt) {
  return IndexSeekOperator(std::move(store), "Person", "id", std::move(value), epoch, tx);
}

TEST(IndexSeek, EmitsTheLabelsVisibleNodesWhoseValueEquals) {
  auto store = people();
  // Float64 1.0 matches the two Int64 1 values and the Float64 1.0 value, giving nodes 1, 2 and 3.
  // Node 5 also holds 1 but is excluded because it is labelled City.
  auto one = seek(store, Value::float64(1.0));
  auto d = drain(one);
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.rows, (std::vector<std::string>{"Int64(1)", "Int64(2)", "Int64(3)"}));
  EXPECT_EQ(one.name(), "IndexSeek");
  // After exhaustion, further next calls keep reporting end rather than restarting.
  auto again = one.next();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());

  // A node that lost the label or is deleted is not emitted; after reset the
  // store is read again.
  store->remove_label(NodeId(1), "Person");
  store->delete_node_at_epoch(NodeId(2), EpochId(0));
  one.reset();
  EXPECT_EQ(drain(one).rows, (std::vector<std::string>{"Int64(3)"}));

  auto unknown_label = IndexSeekOperator(store, "Nope", "id", Value::int64(1), EpochId(0), std::nullopt);
  EXPECT_TRUE(drain(unknown_label).sizes.empty());
  // A NaN value compares equal to nothing, so no chunk is emitted.
  auto nan = seek(store, Value::float64(std::nan("")));
  EXPECT_TRUE(drain(nan).sizes.empty());
}

TEST(IndexSeek, SeesWhatItsTransactionSeesAndMarksItsView) {
  auto store = people();
  // This Person node with id 2 is created at epoch 5 by transaction 7.
  NodeId mine = store->create_node_versioned({"Person"}, EpochId(5), TxId(7));
  store->set_node_property(mine, "id", Value::int64(2));
  // Transaction 8 at epoch 3 sees only the committed node 4.
  auto other = seek(store, Value::int64(2), EpochId(3), TxId(8));
  EXPECT_EQ(drain(other).rows, (std::vector<std::string>{"Int64(4)"}));
  auto own = seek(store, Value::int64(2), EpochId(3), TxId(7));
  auto chunk = own.next();
  ASSERT_TRUE(chunk.ok() && chunk->has_value());
  // Transaction 7 also sees its own node, making two rows, and the id column carries the epoch 3,
  // transaction 7 read view.
  EXPECT_EQ((*chunk)->row_count(), 2u);
  EXPECT_EQ((*chunk)->columns[0].visible_to(), (ReadView{EpochId(3), TxId(7)}));
}

}  // namespace
}  // namespace velmora::execution
