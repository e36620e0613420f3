/*
 * Exercises how records leave the store and come back. Deletions are stamped with an epoch, so
 * older readers keep seeing the record. Recorded deletions return removal data that
 * restore_deleted_node and restore_deleted_edge take to undo them. discard_uncommitted_versions
 * erases a transaction's versions until forget_transaction is called, after which it finds nothing
 * to discard. Property exchange and label restore act as inverses. Several tests run with and
 * without backward adjacency lists.
 */
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace velmora::core {
namespace {

using common::Value;
using namespace velmora::core::testing;
using P = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(StoreDeletion, NodeDeletionRules) {
  auto store = make_store();
  NodeId n = store->create_node_versioned({"A", "B"}, EpochId(3), kSys);
  NodeId m = store->create_node_versioned({"A"}, EpochId(0), kSys);
  EdgeId e = store->create_edge_versioned(m, n, "T", EpochId(3), kSys);
  store->set_node_property(n, "k", Value::int64(1));
  // n exists only from epoch 3, so a deletion at 2 fails and leaves it in place. A missing id also
  // fails, as does a second deletion at 5.
  EXPECT_FALSE(store->delete_node_at_epoch(n, EpochId(2)));  // before its creation
  EXPECT_TRUE(store->get_node_at_epoch(n, EpochId(3)));
  EXPECT_FALSE(store->delete_node_at_epoch(NodeId(77), EpochId(3)));
  EXPECT_TRUE(store->delete_node_at_epoch(n, EpochId(5)));
  EXPECT_FALSE(store->delete_node_at_epoch(n, EpochId(5)));
  EXPECT_FALSE(store->get_node_at_epoch(n, EpochId(5)));
  // An older reader still sees it with its labels, found by them too.
  auto old = store->get_node_at_epoch(n, EpochId(4));
  ASSERT_TRUE(old);
  EXPECT_EQ(sorted_labels(*old), (std::vector<std::string>{"A", "B"}));
  // The epoch 4 snapshot keeps the labels but has lost the property "k" that was set on n.
  EXPECT_TRUE(old->properties.empty());
  // A label lookup under a read view, then filtered to what that view can see. At 4 the deleted n
  // is still found by "B". At 5 only m remains under "A".
  std::vector<NodeId> labelled = store->nodes_by_label("B", common::ReadView{EpochId(4), kSys});
  store->retain_visible_nodes(labelled, EpochId(4), kSys);
  EXPECT_EQ(sorted_ids(labelled), std::vector<uint64_t>{n.value});
  labelled = store->nodes_by_label("A", common::ReadView{EpochId(5), kSys});
  store->retain_visible_nodes(labelled, EpochId(5), kSys);
  EXPECT_EQ(sorted_ids(labelled), std::vector<uint64_t>{m.value});
  EXPECT_EQ(store->property_key_count(), 1u);  // columns stay
  // Its edges are not touched.
  EXPECT_EQ(pairs(store->edges_from(m, EdgeDirection::Outgoing)), (P{{n.value, e.value}}));
  EXPECT_TRUE(store->get_edge_at_epoch(e, EpochId(9)));
  // Labels cannot come back on a deleted node.
  EXPECT_FALSE(store->add_label(n, "C"));
  EXPECT_FALSE(store->restore_node_label(n, "C", true));
}

TEST(StoreDeletion, DeletingAgainAtAnEarlierEpochKeepsTheFirstDeletion) {
  auto store = make_store();
  NodeId n = store->create_node_versioned({"A"}, EpochId(0), kSys);
  EdgeId e = store->create_edge_versioned(n, n, "T", EpochId(0), kSys);
  ASSERT_TRUE(store->delete_node_at_epoch(n, EpochId(5)));
  ASSERT_TRUE(store->delete_edge_at_epoch(e, EpochId(5)));
  // Still visible at 2, so these succeed; the deletion epoch stays 5.
  auto node_removal = store->delete_node_recorded(n, EpochId(2));
  auto edge_removal = store->delete_edge_recorded(e, EpochId(2));
  ASSERT_TRUE(node_removal && edge_removal);
  EXPECT_TRUE(store->get_node_at_epoch(n, EpochId(4)));
  EXPECT_TRUE(store->get_edge_at_epoch(e, EpochId(4)));
  // Undoing the second deletion leaves the first one in place.
  EXPECT_TRUE(store->restore_deleted_node(n, *node_removal));
  EXPECT_TRUE(store->restore_deleted_edge(e, *edge_removal));
  EXPECT_FALSE(store->get_node_at_epoch(n, EpochId(5)));
  EXPECT_FALSE(store->get_edge_at_epoch(e, EpochId(5)));
  EXPECT_TRUE(store->edges_from(n, EdgeDirection::Both).empty());
  std::vector<NodeId> labelled = store->nodes_by_label("A", common::ReadView{EpochId(5), kSys});
  store->retain_visible_nodes(labelled, EpochId(5), kSys);
  EXPECT_TRUE(labelled.empty());
}

TEST(StoreRollback, RolledBackEdgeIdStaysRetired) {
  auto store = make_store();
  EdgeId e = store->create_edge_versioned(NodeId(1), NodeId(2), "T", EpochId(0), TxId(5));
  store->discard_uncommitted_versions(TxId(5));
  // Re-creating it would leave the new entry hidden behind the old mark.
  EXPECT_FALSE(store->create_edge_with_id(e, NodeId(1), NodeId(3), "T"));
  EXPECT_NE(store->create_edge_versioned(NodeId(1), NodeId(3), "T", EpochId(0), kSys), e);
  EXPECT_EQ(store->edges_from(NodeId(1), EdgeDirection::Outgoing).size(), 1u);
}

TEST(StoreDeletion, EdgeDeletionHidesFromBothEnds) {
  auto store = make_store();
  EdgeId e = store->create_edge_versioned(NodeId(1), NodeId(2), "T", EpochId(0), kSys);
  store->set_edge_property(e, "w", Value::int64(3));
  EXPECT_TRUE(store->delete_edge_at_epoch(e, EpochId(1)));
  EXPECT_FALSE(store->delete_edge_at_epoch(e, EpochId(1)));
  // The adjacency at both ends and the property read drop the edge at once. edge_count still
  // counts it until the store epoch reaches 1.
  EXPECT_TRUE(store->edges_from(NodeId(1), EdgeDirection::Both).empty());
  EXPECT_TRUE(store->edges_from(NodeId(2), EdgeDirection::Both).empty());
  EXPECT_FALSE(store->get_edge_property(e, "w"));
  EXPECT_TRUE(store->get_edge_at_epoch(e, EpochId(0)));
  EXPECT_FALSE(store->get_edge_at_epoch(e, EpochId(1)));
  EXPECT_EQ(store->edge_count(), 1u);  // the store epoch 0 still sees it
  store->advance_epoch_to(EpochId(1));
  EXPECT_EQ(store->edge_count(), 0u);
  EXPECT_FALSE(store->edge_type(e));
}

TEST(StoreDeletion, DeleteNodeEdgesAtCallersEpoch) {
  for (bool backward : {true, false}) {
    SCOPED_TRACE(backward);
    auto store = make_store(backward);
    NodeId a(1), b(2);
    EdgeId out = store->create_edge_versioned(a, b, "T", EpochId(3), kSys);
    // The edge `in` runs from b to a. It is deleted with a even when backward lists are off.
    EdgeId in = store->create_edge_versioned(b, a, "T", EpochId(3), kSys);
    EdgeId loop = store->create_edge_versioned(a, a, "T", EpochId(3), kSys);
    EdgeId other = store->create_edge_versioned(b, b, "T", EpochId(3), kSys);
    store->delete_node_edges(a, EpochId(5));
    for (EdgeId e : {out, in, loop}) EXPECT_FALSE(store->get_edge_at_epoch(e, EpochId(5)));
    // The loop still exists at 4, just before the deletion epoch, and b's own loop is untouched.
    EXPECT_TRUE(store->get_edge_at_epoch(loop, EpochId(4)));
    EXPECT_TRUE(store->get_edge_at_epoch(other, EpochId(5)));
    EXPECT_TRUE(store->edges_from(a, EdgeDirection::Both).empty());
    store->delete_node_edges(NodeId(50), EpochId(5));  // no edges: nothing happens
  }
}

TEST(StoreRollback, DiscardLeavesNoResidue) {
  auto store = make_store();
  NodeId keep = store->create_node_versioned({"A"}, EpochId(0), kSys);
  NodeId n = store->create_node_versioned({"A"}, EpochId(2), TxId(9));
  EdgeId e = store->create_edge_versioned(keep, n, "T", EpochId(2), TxId(9));
  EdgeId e_keep = store->create_edge_versioned(keep, keep, "T", EpochId(0), kSys);
  store->set_node_property(n, "k", Value::int64(1));
  store->set_edge_property(e, "w", Value::int64(1));
  // Discarding transaction 9 removes its node, its edge, their properties, their label entries and
  // their adjacency at every epoch. The two records made by the system transaction stay.
  store->discard_uncommitted_versions(TxId(9));
  for (uint64_t epoch : {0, 2, 100}) {
    EXPECT_FALSE(store->get_node_at_epoch(n, EpochId(epoch)));
    EXPECT_FALSE(store->get_node_versioned(n, EpochId(epoch), TxId(9)));
    EXPECT_FALSE(store->get_edge_at_epoch(e, EpochId(epoch)));
  }
  EXPECT_EQ(sorted_ids(store->nodes_by_label("A")), std::vector<uint64_t>{keep.value});
  EXPECT_EQ(pairs(store->edges_from(keep, EdgeDirection::Outgoing)), (P{{keep.value, e_keep.value}}));
  EXPECT_TRUE(store->edges_from(n, EdgeDirection::Both).empty());
  EXPECT_FALSE(store->get_node_property(n, "k"));
  EXPECT_FALSE(store->get_edge_property(e, "w"));
  // A node created later is not affected, and ids are not reused.
  NodeId later = store->create_node_versioned({"A"}, EpochId(2), TxId(10));
  // The discarded id is not handed out again.
  EXPECT_GT(later.value, n.value);
  // Discarding 9 a second time does not touch transaction 10's node.
  store->discard_uncommitted_versions(TxId(9));
  EXPECT_TRUE(store->get_node_versioned(later, EpochId(2), TxId(10)));
  store->forget_transaction(TxId(10));
  // After forget_transaction(10), the discard finds nothing to remove, so the node stays visible
  // at epoch 2.
  store->discard_uncommitted_versions(TxId(10));  // nothing noted any more
  EXPECT_TRUE(store->get_node_at_epoch(later, EpochId(2)));
}

TEST(StoreRollback, SystemTransactionDiscardScans) {
  auto store = make_store();
  NodeId n = store->create_node_versioned({"A"}, EpochId(0), kSys);
  NodeId other = store->create_node_versioned({"A"}, EpochId(0), TxId(4));
  // Discarding the system transaction removes its node n. The node made by transaction 4 stays in
  // the label index.
  store->discard_uncommitted_versions(kSys);
  EXPECT_FALSE(store->get_node_at_epoch(n, EpochId(0)));
  EXPECT_EQ(sorted_ids(store->nodes_by_label("A")), std::vector<uint64_t>{other.value});
}

TEST(StoreUndo, DeleteThenRestoreGivesIdenticalSnapshots) {
  auto store = make_store();
  NodeId a = store->create_node_versioned({"X", "Y"}, EpochId(0), kSys);
  NodeId b = store->create_node_versioned({}, EpochId(0), kSys);
  store->set_node_property(a, "p", Value::string("v"));
  store->set_node_property(a, "q", Value::null());
  EdgeId e1 = store->create_edge_versioned(a, b, "T", EpochId(0), kSys);
  EdgeId e2 = store->create_edge_versioned(b, a, "U", EpochId(0), kSys);
  store->set_edge_property(e1, "w", Value::float64(2.0));
  const auto node_before = *store->get_node_at_epoch(a, EpochId(1));
  const auto edge_before = *store->get_edge_at_epoch(e1, EpochId(1));
  const auto adj_before = store->edges_from(a, EdgeDirection::Both);

  // Returns one (edge id, removal) pair per deleted edge, here e1 and e2.
  auto edges = store->delete_node_edges_recorded(a, EpochId(1));
  ASSERT_EQ(edges.size(), 2u);
  auto removal = store->delete_node_recorded(a, EpochId(1));
  ASSERT_TRUE(removal);
  EXPECT_FALSE(store->delete_node_recorded(a, EpochId(1)));
  EXPECT_TRUE(removal->label_ids.empty());  // the labels stay with the deleted record
  // Holds both "p" and the null-valued "q", so a stored null counts as a value to restore.
  EXPECT_EQ(removal->properties.size(), 2u);

  // Undo in reverse order.
  EXPECT_TRUE(store->restore_deleted_node(a, *removal));
  EXPECT_FALSE(store->restore_deleted_node(a, *removal));  // not deleted any more
  for (auto it = edges.rbegin(); it != edges.rend(); ++it)
    EXPECT_TRUE(store->restore_deleted_edge(it->first, it->second));

  const auto node_after = *store->get_node_at_epoch(a, EpochId(1));
  EXPECT_EQ(sorted_labels(node_after), sorted_labels(node_before));
  ASSERT_EQ(node_after.properties.size(), node_before.properties.size());
  for (size_t i = 0; i < node_after.properties.size(); ++i) {
    EXPECT_EQ(node_after.properties[i].key, node_before.properties[i].key);
    EXPECT_EQ(node_after.properties[i].value, node_before.properties[i].value);
  }
  const auto edge_after = *store->get_edge_at_epoch(e1, EpochId(1));
  EXPECT_EQ(edge_after.properties.size(), 1u);
  EXPECT_EQ(*edge_after.get_property("w"), *edge_before.get_property("w"));
  EXPECT_EQ(pairs(store->edges_from(a, EdgeDirection::Both)), pairs(adj_before));
  EXPECT_TRUE(store->get_edge_at_epoch(e2, EpochId(9)));
  EXPECT_EQ(sorted_ids(store->nodes_by_label("X")), std::vector<uint64_t>{a.value});
}

TEST(StoreUndo, PropertyAndLabelInverses) {
  auto store = make_store();
  NodeId n = store->create_node_versioned({"A"}, EpochId(0), kSys);
  // Each exchange returns the previous value, or nullopt when there was none. Restoring nullopt
  // removes the key, as the next read shows.
  EXPECT_EQ(store->exchange_node_property(n, "k", Value::int64(1)), std::nullopt);
  EXPECT_EQ(store->exchange_node_property(n, "k", Value::int64(2)), Value::int64(1));
  store->restore_node_property(n, "k", Value::int64(1));
  EXPECT_EQ(*store->get_node_property(n, "k"), Value::int64(1));
  store->restore_node_property(n, "k", std::nullopt);
  EXPECT_FALSE(store->get_node_property(n, "k"));

  EdgeId e = store->create_edge_versioned(n, n, "T", EpochId(0), kSys);
  EXPECT_EQ(store->exchange_edge_property(e, "w", Value::int64(1)), std::nullopt);
  store->restore_edge_property(e, "w", std::nullopt);
  EXPECT_FALSE(store->get_edge_property(e, "w"));

  // A label added by a transaction whose node sits at a later epoch can still be undone.
  NodeId late = store->create_node_versioned({}, EpochId(7), TxId(3));
  // Transaction 3 made this node at epoch 7, beyond the store epoch. add_label refuses such a
  // node, yet restore_node_label adds and removes the label. The label index is left empty
  // afterwards.
  EXPECT_TRUE(store->restore_node_label(late, "B", true));
  EXPECT_TRUE(store->node_has_label(late, "B"));
  EXPECT_TRUE(store->restore_node_label(late, "B", false));
  EXPECT_FALSE(store->node_has_label(late, "B"));
  EXPECT_TRUE(store->nodes_by_label("B").empty());
  // Removing a label and then restoring it puts n back under "A" in the index.
  EXPECT_TRUE(store->remove_label(n, "A"));
  EXPECT_TRUE(store->restore_node_label(n, "A", true));
  EXPECT_EQ(sorted_ids(store->nodes_by_label("A")), std::vector<uint64_t>{n.value});
}

}  // namespace
}  // namespace velmora::core
