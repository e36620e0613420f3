// A transaction opened in the store writes pending: its creations and
// deletions are its own until it commits, then every reader sees them at
// the commit epoch, all at once.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace velmora::core {
namespace {

using common::Value;
using namespace velmora::core::testing;

constexpr TxId kTx{7};

// What one reader sees of the graph: nodes, edges by walks from every node
// (outgoing, and with a label test at the other end), counts.
struct Seen {
  std::vector<uint64_t> nodes;
  std::vector<std::pair<uint64_t, uint64_t>> walked;  // (node, edge)
  std::vector<std::pair<uint64_t, uint64_t>> walked_to_a;
  std::vector<uint64_t> labelled_a;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(const LpgStore& store, EpochId epoch, TxId tx) {
  Seen out;
  out.nodes = sorted_ids(store.node_ids_visible(epoch, tx));
  std::vector<NodeId> ids;
  for (uint64_t n : out.nodes) ids.emplace_back(n);
  std::vector<AdjacentEdge> entries;
  AdjacencyFilter filter;
  filter.epoch = epoch;
  filter.tx = tx;
  store.filtered_edges_of(ids, EdgeDirection::Outgoing, filter, entries);
  for (const auto& e : entries) out.walked.emplace_back(ids[e.index].value, e.edge.value);
  filter.other_labels = {*store.find_label_id("A")};
  store.filtered_edges_of(ids, EdgeDirection::Outgoing, filter, entries);
  for (const auto& e : entries) out.walked_to_a.emplace_back(ids[e.index].value, e.edge.value);
  std::vector<NodeId> labelled = store.nodes_by_label("A");
  store.retain_visible_nodes(labelled, epoch, tx);
  out.labelled_a = sorted_ids(labelled);
  return out;
}

struct Graph {
  std::shared_ptr<LpgStore> store = make_store();
  NodeId a, b;
  EdgeId ab;
  Graph() {
    a = store->create_node_versioned({"A"}, EpochId(0), kSys);
    b = store->create_node_versioned({"A"}, EpochId(0), kSys);
    ab = store->create_edge_versioned(a, b, "T", EpochId(0), kSys);
    store->set_node_property(b, "k", Value::int64(1));
  }
};

TEST(PendingTransaction, OthersSeeCommittedStatesOnlyAndTheCommitWhole) {
  Graph g;
  LpgStore& store = *g.store;
  const Seen before = seen(store, EpochId(0), kSys);
  ASSERT_EQ(before.nodes.size(), 2u);
  store.open_transaction(kTx);
  const NodeId c = store.create_node_versioned({"A"}, EpochId(0), kTx);
  const EdgeId ca = store.create_edge_versioned(c, g.a, "T", EpochId(0), kTx);
  ASSERT_TRUE(store.delete_edge_recorded(g.ab, EpochId(0), kTx));
  ASSERT_TRUE(store.delete_node_recorded(g.b, EpochId(0), kTx));
  // Bad calls change nothing: deleting again, or what the transaction cannot see.
  EXPECT_FALSE(store.delete_node_recorded(g.b, EpochId(0), kTx));

  // Every other reader, at the old epoch and at the next: as before.
  for (EpochId epoch : {EpochId(0), EpochId(1)}) {
    EXPECT_EQ(seen(store, epoch, kSys), before) << epoch.value;
    EXPECT_EQ(seen(store, epoch, TxId(8)), before) << epoch.value;
  }
  EXPECT_FALSE(store.get_node_at_epoch(c, EpochId(1)));
  EXPECT_FALSE(store.get_edge_at_epoch(ca, EpochId(1)));
  auto old_b = store.get_node_at_epoch(g.b, EpochId(0));
  ASSERT_TRUE(old_b);
  EXPECT_EQ(sorted_labels(*old_b), std::vector<std::string>{"A"});
  EXPECT_EQ(store.get_node_property(g.b, "k"), Value::int64(1));
  EXPECT_EQ(store.node_count(), 2u);
  EXPECT_EQ(store.edge_count(), 1u);
  EXPECT_EQ(store.node_count_with_label("A"), 2u);

  // The transaction: its own work.
  const Seen own = seen(store, EpochId(0), kTx);
  EXPECT_EQ(own.nodes, (std::vector<uint64_t>{g.a.value, c.value}));
  EXPECT_EQ(own.walked, (std::vector<std::pair<uint64_t, uint64_t>>{{c.value, ca.value}}));
  EXPECT_EQ(own.walked_to_a, own.walked);
  EXPECT_EQ(own.labelled_a, (std::vector<uint64_t>{g.a.value, c.value}));
  EXPECT_FALSE(store.get_node_versioned(g.b, EpochId(0), kTx));
  EXPECT_FALSE(store.get_edge_versioned(g.ab, EpochId(0), kTx));
  EXPECT_TRUE(store.get_edge_versioned(ca, EpochId(0), kTx));

  store.publish_transaction(kTx, EpochId(1));
  store.advance_epoch_to(EpochId(1));
  const Seen after = seen(store, EpochId(1), kSys);
  EXPECT_EQ(after.nodes, (std::vector<uint64_t>{g.a.value, c.value}));
  EXPECT_EQ(after.walked, (std::vector<std::pair<uint64_t, uint64_t>>{{c.value, ca.value}}));
  EXPECT_EQ(after.labelled_a, (std::vector<uint64_t>{g.a.value, c.value}));
  EXPECT_EQ(seen(store, EpochId(1), kTx), after);
  EXPECT_EQ(store.node_count(), 2u);
  EXPECT_EQ(store.edge_count(), 1u);
  EXPECT_FALSE(store.get_node_at_epoch(g.b, EpochId(1)));
  // A reader of the epoch before the commit (rule 1) sees no creation of
  // it; the deletions are made at once, at the store epoch.
  EXPECT_EQ(seen(store, EpochId(0), TxId(8)).nodes, (std::vector<uint64_t>{g.a.value}));
}

TEST(PendingTransaction, RollbackLeavesNoTrace) {
  Graph g;
  LpgStore& store = *g.store;
  const Seen before = seen(store, EpochId(0), kSys);
  store.open_transaction(kTx);
  const NodeId c = store.create_node_versioned({"A"}, EpochId(0), kTx);
  store.create_edge_versioned(g.a, c, "T", EpochId(0), kTx);
  auto edge_removal = store.delete_edge_recorded(g.ab, EpochId(0), kTx);
  auto node_removal = store.delete_node_recorded(g.b, EpochId(0), kTx);
  ASSERT_TRUE(edge_removal && node_removal);
  // The undo of the deletions, then the creations discarded.
  EXPECT_TRUE(store.restore_deleted_node(g.b, *node_removal));
  EXPECT_TRUE(store.restore_deleted_edge(g.ab, *edge_removal));
  store.discard_uncommitted_versions(kTx);
  EXPECT_EQ(seen(store, EpochId(0), kSys), before);
  EXPECT_EQ(seen(store, EpochId(0), kTx), before);
  EXPECT_EQ(store.node_count(), 2u);
  EXPECT_EQ(store.edge_count(), 1u);
  EXPECT_EQ(store.get_node_property(g.b, "k"), Value::int64(1));
  // The transaction is over: its id writes as any other from now on.
  const NodeId d = store.create_node_versioned({"A"}, EpochId(0), kTx);
  EXPECT_TRUE(store.get_node_at_epoch(d, EpochId(0)));
}

}  // namespace
}  // namespace velmora::core
