/*
 * Checks that undo_changes reverses every kind of recorded change on an LpgStore. Recording
 * applies mutations to the store the way the mutation operators do and keeps the matching Change
 * values. Each table row acts on a fresh Base graph. The test then compares dump_store output
 * before and after undo, at the writing epoch and at a far epoch 100. Two further tests check that
 * undo touches only the listed changes, and that property columns written or emptied by others
 * survive it.
 */
#include "velmora/engine/change_undo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store_dump.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::EpochId;
using common::NodeId;
using common::TxId;
using common::Value;
using execution::change::Properties;
using testing::dump_store;

// Changes the store the way the mutation operators do and records the same
// changes they report.
struct Recording {
  // Referenced, not owned: the store must outlive the Recording.
  core::LpgStore& store;
  EpochId epoch;
  TxId tx;
  std::vector<execution::Change> changes;

  // The node is created under this epoch and tx, then its properties are set one by one in order.
  // A repeated key therefore ends with its last value, while the change keeps the full list,
  // duplicates included.
  NodeId create_node(std::vector<std::string> labels, Properties props) {
    NodeId id = store.create_node_versioned(std::span<const std::string>(labels), epoch, tx);
    for (const auto& [k, v] : props) store.set_node_property(id, k, v);
    changes.push_back(execution::change::NodeCreated{id, std::move(labels), std::move(props), epoch, tx});
    return id;
  }
  EdgeId create_edge(NodeId src, NodeId dst, std::string type, Properties props) {
    EdgeId id = store.create_edge_versioned(src, dst, type, epoch, tx);
    for (const auto& [k, v] : props) store.set_edge_property(id, k, v);
    changes.push_back(execution::change::EdgeCreated{id, src, dst, std::move(type), std::move(props), epoch, tx});
    return id;
  }
  // With detach, each edge at the node is deleted and recorded before the node itself, and each
  // change keeps the removal record the store returned.
  void delete_node(NodeId id, bool detach) {
    if (detach) {
      for (auto& [edge, removal] : store.delete_node_edges_recorded(id, epoch))
        changes.push_back(execution::change::EdgeDeleted{edge, epoch, std::move(removal)});
    }
    auto removal = store.delete_node_recorded(id, epoch);
    // ASSERT in a void function returns early, so a failed deletion pushes no NodeDeleted change.
    ASSERT_TRUE(removal);
    changes.push_back(execution::change::NodeDeleted{id, epoch, std::move(*removal)});
  }
  void delete_edge(EdgeId id) {
    auto removal = store.delete_edge_recorded(id, epoch);
    ASSERT_TRUE(removal);
    changes.push_back(execution::change::EdgeDeleted{id, epoch, std::move(*removal)});
  }
  // The exchange returns the value the key held before, possibly none, and the change stores it
  // beside the new value.
  void set(bool edge, uint64_t id, std::string key, Value value) {
    auto previous = edge ? store.exchange_edge_property(EdgeId(id), key, value)
                         : store.exchange_node_property(NodeId(id), key, value);
    changes.push_back(execution::change::PropertyWritten{edge, id, std::move(key), std::move(value), std::move(previous)});
  }
  void label(NodeId id, std::string label, bool add) {
    // The store call must succeed (label absent on add, present on remove); only then is the
    // change recorded.
    ASSERT_TRUE(add ? store.add_label(id, label) : store.remove_label(id, label));
    if (add) changes.push_back(execution::change::LabelAdded{id, std::move(label)});
    else changes.push_back(execution::change::LabelRemoved{id, std::move(label)});
  }
};

// A small graph: a -T-> b -T-> c, a -U-> c, a self-loop on c, with properties.
struct Base {
  // Every Base builds its own store, so no row sees another row's changes.
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  NodeId a, b, c;
  EdgeId ab, bc, ac, cc;
  Base() {
    // The whole graph is made under the system transaction at epoch 0, before any test advances
    // the epoch.
    const auto sys = common::kSystemTx;
    a = store->create_node_versioned({"Person", "Admin"}, EpochId(0), sys);
    b = store->create_node_versioned({"Person"}, EpochId(0), sys);
    c = store->create_node_versioned({}, EpochId(0), sys);
    store->set_node_property(a, "name", Value::string("ann"));
    store->set_node_property(a, "age", Value::int64(41));
    store->set_node_property(b, "name", Value::string("bob"));
    store->set_node_property(c, "note", Value::null());
    ab = store->create_edge_versioned(a, b, "T", EpochId(0), sys);
    bc = store->create_edge_versioned(b, c, "T", EpochId(0), sys);
    ac = store->create_edge_versioned(a, c, "U", EpochId(0), sys);
    // cc is a self-loop on c, so deleting c with detach must record it once.
    cc = store->create_edge_versioned(c, c, "T", EpochId(0), sys);
    store->set_edge_property(ab, "w", Value::float64(1.5));
    store->set_edge_property(cc, "w", Value::int64(2));
  }
};

struct Row {
  const char* name;
  std::function<void(Recording&, const Base&)> act;
};

// Built once, on first call, and shared by every run of the table test.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"create node with a new label and new keys",
       [](Recording& r, const Base&) {
         r.create_node({"Person", "Fresh"}, {{"name", Value::string("cy")}, {"fresh_key", Value::int64(1)}});
       }},
      {"create node with a repeated key",
       [](Recording& r, const Base&) {
         // Both values for "k" are applied and recorded; undo must clear the key however many
         // writes it got.
         r.create_node({}, {{"k", Value::int64(1)}, {"k", Value::int64(2)}});
       }},
      {"create edge with properties between existing nodes",
       [](Recording& r, const Base& g) { r.create_edge(g.b, g.a, "NEW", {{"w", Value::int64(9)}, {"e_only", Value::null()}}); }},
      {"create nodes and an edge between them",
       [](Recording& r, const Base&) {
         NodeId x = r.create_node({"X"}, {});
         NodeId y = r.create_node({"Y"}, {{"y", Value::boolean(true)}});
         r.create_edge(x, y, "XY", {});
       }},
      {"delete a node with its edges (detach)", [](Recording& r, const Base& g) { r.delete_node(g.c, true); }},
      {"delete a node with labels and properties, edges left", [](Recording& r, const Base& g) { r.delete_node(g.a, false); }},
      {"delete an edge with a property", [](Recording& r, const Base& g) { r.delete_edge(g.ab); }},
      {"overwrite a node property", [](Recording& r, const Base& g) { r.set(false, g.a.value, "age", Value::int64(42)); }},
      {"write a new node property key", [](Recording& r, const Base& g) { r.set(false, g.b.value, "brand_new", Value::string("v")); }},
      {"write a property the node lacked, key known",
       [](Recording& r, const Base& g) { r.set(false, g.c.value, "name", Value::string("cid")); }},
      {"write Null over a property (a removal by query)",
       [](Recording& r, const Base& g) { r.set(false, g.a.value, "name", Value::null()); }},
      {"overwrite an edge property and add an edge key",
       [](Recording& r, const Base& g) {
         r.set(true, g.ab.value, "w", Value::int64(0));
         r.set(true, g.bc.value, "w2", Value::int64(0));
       }},
      {"add and remove labels",
       [](Recording& r, const Base& g) {
         r.label(g.c, "Person", true);
         r.label(g.a, "Admin", false);
         r.label(g.b, "Brand", true);
       }},
      {"a mixed sequence touching one node many times",
       [](Recording& r, const Base& g) {
         NodeId x = r.create_node({"M"}, {{"p", Value::int64(1)}});
         r.set(false, x.value, "p", Value::int64(2));
         r.set(false, x.value, "q", Value::int64(3));
         r.label(x, "M2", true);
         r.create_edge(x, g.a, "MX", {{"m", Value::int64(1)}});
         r.create_edge(g.b, x, "MX", {});
         r.set(false, g.a.value, "age", Value::int64(7));
         // x goes with its two MX edges; b then goes with ab and bc, since the edge from b to x is
         // already gone.
         r.delete_node(x, true);
         r.delete_node(g.b, true);
       }},
  };
  return table;
}

TEST(UndoChanges, EveryKindOfChangeLeavesNoTrace) {
  for (const Row& row : rows()) {
    // Each row runs under both the system transaction and an ordinary one, at epochs 0 and 3: four
    // runs per row.
    for (TxId tx : {common::kSystemTx, TxId(7)}) {
      for (uint64_t epoch : {0, 3}) {
        SCOPED_TRACE(std::string(row.name) + " tx " + std::to_string(tx.value) + " epoch " + std::to_string(epoch));
        Base g;
        // The store's epoch is raised before the snapshot, so the writes and the dumps use the
        // same epoch.
        g.store->advance_epoch_to(EpochId(epoch));
        const std::string before = dump_store(*g.store, EpochId(epoch));
        // A dump at epoch 100 shows versions that only later snapshots would see; undo must leave
        // these unchanged too.
        const std::string before_far = dump_store(*g.store, EpochId(100));
        const size_t labels_before = g.store->label_count();
        Recording r{*g.store, EpochId(epoch), tx, {}};
        row.act(r, g);
        ASSERT_FALSE(r.changes.empty());
        // The action must visibly change the store, otherwise equality after undo would prove
        // nothing.
        EXPECT_NE(dump_store(*g.store, EpochId(epoch)), before);
        undo_changes(*g.store, r.changes);
        EXPECT_EQ(dump_store(*g.store, EpochId(epoch)), before);
        EXPECT_EQ(dump_store(*g.store, EpochId(100)), before_far);
        // Labels count as before: an undone creation or addition leaves none behind.
        EXPECT_EQ(g.store->label_count(), labels_before);
        // The undone creations stay out of later snapshots and ids are not reused.
        const NodeId next = g.store->create_node_versioned({}, EpochId(epoch), common::kSystemTx);
        for (const execution::Change& c : r.changes) {
          if (auto* n = std::get_if<execution::change::NodeCreated>(&c)) {
            EXPECT_NE(n->id, next);
            // The undone node is invisible even to its own transaction at a late epoch.
            EXPECT_FALSE(g.store->get_node_versioned(n->id, EpochId(100), tx));
          }
        }
      }
    }
  }
}

// Both recordings share tx 5, but only the second list is undone. x keeps its first value 1,
// although the undone write set it to 3.
TEST(UndoChanges, OtherWorkOfTheTransactionStays) {
  Base g;
  Recording kept{*g.store, EpochId(0), TxId(5), {}};
  NodeId x = kept.create_node({"K"}, {{"k", Value::int64(1)}});
  const std::string after_first = dump_store(*g.store, EpochId(0));
  Recording undone{*g.store, EpochId(0), TxId(5), {}};
  undone.create_node({"K"}, {{"k", Value::int64(2)}});
  undone.set(false, x.value, "k", Value::int64(3));
  undo_changes(*g.store, undone.changes);
  EXPECT_EQ(dump_store(*g.store, EpochId(0)), after_first);
  EXPECT_EQ(*g.store->get_node_property(x, "k"), Value::int64(1));
}

TEST(UndoChanges, KeepsColumnsOthersWroteOrEmptied) {
  Base g;
  // A column emptied before the changes stays, as does one another writer filled meanwhile.
  g.store->set_node_property(g.b, "old", Value::int64(1));
  g.store->remove_node_property(g.b, "old");
  const size_t keys = g.store->property_key_count();
  Recording r{*g.store, EpochId(0), common::kSystemTx, {}};
  // "old" was emptied before r's write to c, so undo must keep that key, not drop it with r's
  // value.
  r.set(false, g.c.value, "old", Value::int64(2));
  // "shared" is new when r writes it, but another node write fills it before undo, so the key must
  // stay.
  r.set(false, g.c.value, "shared", Value::int64(2));
  g.store->set_edge_property(g.ab, "shared", Value::int64(3));  // another storage: no effect
  g.store->set_node_property(g.a, "shared", Value::int64(4));
  g.store->remove_node_property(g.a, "shared");
  undo_changes(*g.store, r.changes);
  EXPECT_EQ(g.store->property_key_count(), keys + 2);  // node "shared" (written by another) and edge "shared"
  EXPECT_FALSE(g.store->get_node_property(g.c, "old"));
  EXPECT_FALSE(g.store->get_node_property(g.c, "shared"));
}

}  // namespace
}  // namespace velmora::engine
