#include "velmora/execution/operator/mutation/graph_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <variant>

#include "../../../engine/store_dump.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/mutation/write_fault.h"

namespace velmora::execution {
namespace {

using common::EdgeId;
using common::EpochId;
using common::NodeId;
using common::TxId;
using common::Value;

// Notes what each write touches and refuses, before it runs, every write that
// touches `refused`.
class Gate final : public ChangeRecorder {
 public:
  common::Status write(TouchedEntities touched, bool creates, absl::FunctionRef<WriteOutcome()> apply) override {
    std::vector<EntityRef> list;
    touched(list);
    seen.push_back(list);
    this->creates.push_back(creates);
    for (const EntityRef& e : list) {
      if (refused && e == *refused) {
        return common::Error::transaction({common::TransactionError::Kind::WriteConflict, "refused"});
      }
    }
    outcomes.push_back(apply());
    return {};
  }

  std::optional<EntityRef> refused;
  std::vector<std::vector<EntityRef>> seen;
  std::vector<bool> creates;
  std::vector<WriteOutcome> outcomes;
};

// a -[e]-> b, a with property k and label A.
struct Graph {
  Graph() {
    a = store->create_node_versioned({"A"}, EpochId(0), common::kSystemTx);
    b = store->create_node_versioned({}, EpochId(0), common::kSystemTx);
    e = store->create_edge_versioned(a, b, "T", EpochId(0), common::kSystemTx);
    store->set_node_property(a, "k", Value::int64(1));
    store->set_edge_property(e, "w", Value::int64(2));
  }
  // What a reader sees of the three, and the counts.
  std::string view() const {
    auto n = store->get_node_at_epoch(a, EpochId(0));
    auto edge = store->get_edge_at_epoch(e, EpochId(0));
    auto k = store->get_node_property(a, "k");
    auto w = store->get_edge_property(e, "w");
    return std::to_string(store->node_count()) + " " + std::to_string(store->edge_count()) + " " +
           (n ? std::to_string(n->labels.size()) : "-") + " " + (k ? k->debug_string() : "-") + " " +
           (edge ? "edge" : "-") + " " + (w ? w->debug_string() : "-");
  }
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  NodeId a, b;
  EdgeId e;
};

using N = EntityRef;

struct Case {
  const char* name;
  std::function<bool(GraphWriter&, const Graph&)> write;  // true when the call succeeded
  std::function<std::vector<EntityRef>(const Graph&)> touched;
  bool creates;
};

std::vector<Case> cases() {
  auto ok = [](const auto& r) { return r.ok(); };
  return {
      {"create_node", [=](GraphWriter& w, const Graph&) { return ok(w.create_node({}, {{"k", Value::int64(3)}})); },
       [](const Graph&) { return std::vector<EntityRef>{}; }, true},
      {"create_edge: its ends",
       [=](GraphWriter& w, const Graph& g) { return ok(w.create_edge(g.b, g.a, "T", {}, true)); },
       [](const Graph& g) { return std::vector<EntityRef>{N::node(g.b), N::node(g.a)}; }, true},
      {"delete_edge: it and its ends", [=](GraphWriter& w, const Graph& g) { return ok(w.delete_edge(g.e)); },
       [](const Graph& g) { return std::vector<EntityRef>{N::edge(g.e), N::node(g.a), N::node(g.b)}; }, false},
      {"detaching delete_node: it, its edges and their other ends",
       [=](GraphWriter& w, const Graph& g) { return ok(w.delete_node(g.a, true)); },
       [](const Graph& g) { return std::vector<EntityRef>{N::node(g.a), N::edge(g.e), N::node(g.b)}; }, false},
      {"delete_node", [=](GraphWriter& w, const Graph& g) { return ok(w.delete_node(g.b, false)); },
       [](const Graph& g) { return std::vector<EntityRef>{N::node(g.b)}; }, false},
      {"set_property",
       [=](GraphWriter& w, const Graph& g) { return ok(w.set_property(N::node(g.a), "k", Value::int64(5))); },
       [](const Graph& g) { return std::vector<EntityRef>{N::node(g.a)}; }, false},
      {"remove_property", [=](GraphWriter& w, const Graph& g) { return ok(w.remove_property(N::edge(g.e), "w")); },
       [](const Graph& g) { return std::vector<EntityRef>{N::edge(g.e)}; }, false},
      {"change_label", [=](GraphWriter& w, const Graph& g) { return ok(w.change_label(g.a, "A", false)); },
       [](const Graph& g) { return std::vector<EntityRef>{N::node(g.a)}; }, false},
  };
}

// Each write names what it changes (an edge's creation or deletion also its
// end nodes), and a write the recorder refuses changes and reports nothing.
TEST(GraphWriter, EachWriteNamesWhatItChangesAndARefusedOneChangesNothing) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Graph g;
    Gate gate;
    GraphWriter writer(*g.store, gate, WriteView{EpochId(0)});
    const std::string before = g.view();
    ASSERT_TRUE(c.write(writer, g));
    ASSERT_EQ(gate.seen.size(), 1u);
    EXPECT_EQ(gate.seen[0], c.touched(g));
    EXPECT_EQ(gate.creates[0], c.creates);
    EXPECT_TRUE(gate.outcomes[0].changed);
    EXPECT_EQ(gate.outcomes[0].created.has_value(), c.creates);
    EXPECT_FALSE(gate.changes.empty());
    EXPECT_NE(g.view(), before);

    const std::vector<EntityRef> touched = c.touched(g);
    if (touched.empty()) continue;
    Graph fresh;
    Gate refusing;
    refusing.refused = touched.back();
    GraphWriter refused(*fresh.store, refusing, WriteView{EpochId(0)});
    EXPECT_FALSE(c.write(refused, fresh));
    EXPECT_TRUE(refusing.outcomes.empty());
    EXPECT_TRUE(refusing.changes.empty());
    EXPECT_EQ(fresh.view(), before);
    EXPECT_EQ(fresh.store->next_edge_id(), EdgeId(1));  // no id was taken
  }
}

// A write that finds nothing to change (a deleted node, an edge no longer
// visible, a property not there) changes and reports nothing.
TEST(GraphWriter, NothingToChangeReportsNothing) {
  Graph g;
  ASSERT_TRUE(g.store->delete_edge_at_epoch(g.e, EpochId(0)));
  ASSERT_TRUE(g.store->delete_node_at_epoch(g.b, EpochId(0)));
  Gate gate;
  GraphWriter w(*g.store, gate, WriteView{EpochId(0)});
  EXPECT_FALSE(*w.set_property(N::node(g.b), "k", Value::int64(1)));
  EXPECT_FALSE(*w.set_property(N::edge(g.e), "w", Value::int64(1)));
  EXPECT_FALSE(*w.set_property(N::node(NodeId(99)), "fresh", Value::int64(1)));
  EXPECT_FALSE(*w.remove_property(N::node(g.a), "missing"));
  EXPECT_FALSE(*w.remove_property(N::edge(g.e), "w"));
  EXPECT_FALSE(*w.delete_node(g.b, true));
  EXPECT_FALSE(*w.delete_edge(g.e));
  EXPECT_FALSE(*w.change_label(g.b, "A", true));
  EXPECT_FALSE(*w.change_label(g.a, "Z", false));
  auto missing = w.create_edge(g.a, g.b, "T", {}, true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "Node not found: " + std::to_string(g.b.value));
  EXPECT_TRUE(gate.changes.empty());
  for (const WriteOutcome& out : gate.outcomes) EXPECT_FALSE(out.changed);
  EXPECT_FALSE(g.store->get_node_property(g.b, "k"));
  EXPECT_FALSE(g.store->get_node_property(NodeId(99), "fresh"));
  EXPECT_FALSE(g.store->get_edge_property(g.e, "w"));
  EXPECT_EQ(g.store->property_key_count(), 2u);  // no column for "fresh"
}

// Every write looks through the one view it is given: records transaction 9
// created at epoch 5 (a node m, an edge m -> m) are there for a writer of
// transaction 9 at epoch 1, and for a writer of transaction 10 at epoch 1
// they are not, whichever write it is.
TEST(GraphWriter, EveryWriteLooksThroughItsView) {
  using Write = std::function<bool(GraphWriter&, NodeId, EdgeId)>;  // whether it changed anything
  const std::vector<std::pair<const char*, Write>> writes = {
      {"set_property", [](GraphWriter& w, NodeId m, EdgeId) { return *w.set_property(N::node(m), "k", Value()); }},
      {"set_property on the edge",
       [](GraphWriter& w, NodeId, EdgeId e) { return *w.set_property(N::edge(e), "k", Value()); }},
      {"remove_property", [](GraphWriter& w, NodeId m, EdgeId) { return w.remove_property(N::node(m), "p")->has_value(); }},
      {"change_label", [](GraphWriter& w, NodeId m, EdgeId) { return *w.change_label(m, "L", true); }},
      {"delete_edge", [](GraphWriter& w, NodeId, EdgeId e) { return *w.delete_edge(e); }},
      {"delete_node", [](GraphWriter& w, NodeId m, EdgeId) { return *w.delete_node(m, true); }},
      {"create_edge", [](GraphWriter& w, NodeId m, EdgeId) { return w.create_edge(m, m, "T", {}, true).ok(); }},
  };
  for (const auto& [name, write] : writes) {
    for (TxId tx : {TxId(9), TxId(10)}) {
      SCOPED_TRACE(std::string(name) + " by transaction " + std::to_string(tx.value));
      auto store = core::LpgStore::with_config({});
      store->advance_epoch_to(EpochId(5));
      const NodeId m = store->create_node_versioned({}, EpochId(5), TxId(9));
      const EdgeId e = store->create_edge_versioned(m, m, "T", EpochId(5), TxId(9));
      store->set_node_property(m, "p", Value::int64(1));
      ChangeRecorder changes;
      GraphWriter writer(*store, changes, WriteView{EpochId(1), tx});
      EXPECT_EQ(write(writer, m, e), tx == TxId(9));
      EXPECT_EQ(changes.changes.empty(), tx != TxId(9));
    }
  }
}

// A deletion already stamped at a later epoch than the view is no deletion of
// this writer: it counts and records nothing.
TEST(GraphWriter, WhatIsAlreadyDeletedIsNotDeletedAgain) {
  Graph g;
  g.store->advance_epoch_to(EpochId(3));
  ASSERT_TRUE(g.store->delete_edge_at_epoch(g.e, EpochId(3)));
  ASSERT_TRUE(g.store->delete_node_at_epoch(g.a, EpochId(3)));
  ChangeRecorder changes;
  GraphWriter writer(*g.store, changes, WriteView{EpochId(1)});
  EXPECT_FALSE(*writer.delete_edge(g.e));
  EXPECT_FALSE(*writer.delete_node(g.a, true));
  EXPECT_TRUE(changes.changes.empty());
}

// An exception that leaves a write before it runs leaves nothing; one that
// leaves it after it changed the store finds the change recorded, to be undone.
TEST(GraphWriter, AWriteLeftByAnExceptionIsRecordedExactlyWhenItWasMade) {
  for (auto when : {WriteFault::When::BeforeWrite, WriteFault::When::AfterWrite}) {
    Graph g;
    ChangeRecorder changes;
    GraphWriter writer(*g.store, changes, WriteView{EpochId(0)});
    const std::string before = g.view();
    {
      WriteFault fault(2, when);
      ASSERT_TRUE(writer.set_property(N::node(g.a), "k", Value::int64(7)).ok());
      EXPECT_THROW((void)writer.delete_node(g.a, true), std::bad_alloc);
      EXPECT_TRUE(fault.fired());
    }
    const bool made = when == WriteFault::When::AfterWrite;
    EXPECT_EQ(changes.changes.size(), made ? 3u : 1u);  // the property, then the edge and the node
    EXPECT_EQ(g.store->node_count(), made ? 1u : 2u);
    EXPECT_NE(g.view(), before);
  }
}

// ---- Deletions in batches ----

// 300 nodes (labels A or A and B, property i) and 700 edges (property w;
// self-loops and parallel edges among them). Transaction 5 made every tenth
// node at epoch 3, so that only its own view sees it at epoch 2; a few nodes
// and edges were deleted at epoch 1, so that a view at epoch 0 still sees
// them (and finds them deleted already).
std::shared_ptr<core::LpgStore> mixed_store() {
  auto store = core::LpgStore::with_config({});
  store->advance_epoch_to(EpochId(3));
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    const bool fives = i % 10 == 0;
    const std::vector<std::string> labels = i % 3 ? std::vector<std::string>{"A"} : std::vector<std::string>{"A", "B"};
    const NodeId n = store->create_node_versioned(labels, fives ? EpochId(3) : EpochId(0),
                                                  fives ? TxId(5) : common::kSystemTx);
    store->set_node_property(n, "i", Value::int64(i));
  }
  for (int j = 0; j < 700; ++j) {
    const NodeId src(rng() % 300);
    const NodeId dst = j % 50 == 0 ? src : NodeId(rng() % 300);
    const EdgeId e = store->create_edge_versioned(src, dst, j % 2 ? "R" : "S", EpochId(0), common::kSystemTx);
    store->set_edge_property(e, "w", Value::int64(j));
  }
  for (uint64_t i = 1; i < 300; i += 23) store->delete_node_at_epoch(NodeId(i), EpochId(1));
  for (uint64_t j = 3; j < 700; j += 31) store->delete_edge_at_epoch(EdgeId(j), EpochId(1));
  return store;
}

std::string entries(const std::vector<common::MapEntry>& properties) {
  std::string out;
  for (const auto& p : properties) out += p.key.str() + "=" + p.value.debug_string() + ",";
  return out;
}

// The deletions a recorder holds, with what each removed.
std::string deletions(std::span<const Change> changes) {
  std::string out;
  for (const Change& c : changes) {
    if (const auto* n = std::get_if<change::NodeDeleted>(&c)) {
      out += "node " + std::to_string(n->id.value) + " labels";
      for (uint32_t l : n->removal.label_ids) out += " " + std::to_string(l);
      out += " " + entries(n->removal.properties) + (n->removal.stamped ? "" : " unstamped") + "\n";
    } else if (const auto* e = std::get_if<change::EdgeDeleted>(&c)) {
      out += "edge " + std::to_string(e->id.value) + " " + std::to_string(e->removal.src.value) + "->" +
             std::to_string(e->removal.dst.value) + " " + entries(e->removal.properties) +
             (e->removal.stamped ? "" : " unstamped") + "\n";
    } else {
      out += "other\n";
    }
  }
  return out;
}

std::string dumps(const core::LpgStore& store) {
  std::string out;
  for (uint64_t e = 0; e <= 3; ++e) out += engine::testing::dump_store(store, EpochId(e)) + "--\n";
  return out;
}

// Deleting a list in batches deletes, counts and records exactly what
// deleting its ids one by one does, through every view: ids listed twice,
// ids no entity has, entities another view cannot see or finds deleted
// already, and edges shared by two listed nodes included.
TEST(GraphWriter, DeletingInBatchesIsDeletingOneByOne) {
  std::mt19937 rng(11);
  std::vector<NodeId> nodes;
  for (int k = 0; k < 700; ++k) nodes.emplace_back(rng() % 330);
  std::vector<EdgeId> edges;
  for (int k = 0; k < 700; ++k) edges.emplace_back(rng() % 730);
  const WriteView views[] = {{EpochId(2), common::kSystemTx}, {EpochId(2), TxId(5)}, {EpochId(0), common::kSystemTx}};
  for (const WriteView& view : views) {
    for (int what = 0; what < 3; ++what) {  // detaching node deletions, plain ones, edge deletions
      SCOPED_TRACE("epoch " + std::to_string(view.epoch.value) + " tx " + std::to_string(view.tx.value) + " case " +
                   std::to_string(what));
      auto batched = mixed_store(), single = mixed_store();
      ChangeRecorder batched_changes, single_changes;
      GraphWriter batch_writer(*batched, batched_changes, view), single_writer(*single, single_changes, view);
      common::Result<int64_t> count = what < 2 ? batch_writer.delete_nodes(nodes, what == 0)
                                               : batch_writer.delete_edges(edges);
      ASSERT_TRUE(count.ok());
      int64_t expected = 0;
      if (what < 2) {
        for (NodeId n : nodes) expected += *single_writer.delete_node(n, what == 0);
      } else {
        for (EdgeId e : edges) expected += *single_writer.delete_edge(e);
      }
      EXPECT_GT(expected, 0);
      EXPECT_EQ(*count, expected);
      EXPECT_EQ(deletions(batched_changes.changes), deletions(single_changes.changes));
      EXPECT_EQ(dumps(*batched), dumps(*single));
    }
  }
}

// Puts back what the recorded deletions removed, latest first.
void undo_deletions(core::LpgStore& store, std::span<const Change> changes) {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (const auto* n = std::get_if<change::NodeDeleted>(&*it)) {
      EXPECT_TRUE(store.restore_deleted_node(n->id, n->removal));
    } else if (const auto* e = std::get_if<change::EdgeDeleted>(&*it)) {
      EXPECT_TRUE(store.restore_deleted_edge(e->id, e->removal));
    }
  }
}

// A batched deletion stopped part way (a write refused, or an exception
// around one) has made exactly the changes it recorded: undoing them gives the
// graph back, as a failed statement does. The stop comes late enough that
// earlier batches were done.
TEST(GraphWriter, ADeletionStoppedPartWayRecordedWhatItMade) {
  for (bool refusal : {true, false}) {
    for (auto when : {WriteFault::When::BeforeWrite, WriteFault::When::AfterWrite}) {
      if (refusal && when == WriteFault::When::AfterWrite) continue;
      SCOPED_TRACE(refusal ? "refused" : when == WriteFault::When::BeforeWrite ? "thrown before" : "thrown after");
      // A ring of 700 nodes, each with an edge to the next and a property.
      auto store = core::LpgStore::with_config({});
      std::vector<NodeId> ring;
      for (int i = 0; i < 700; ++i) {
        ring.push_back(store->create_node_versioned({"A"}, EpochId(0), common::kSystemTx));
        store->set_node_property(ring.back(), "i", Value::int64(i));
      }
      for (size_t i = 0; i < ring.size(); ++i) {
        const EdgeId e = store->create_edge_versioned(ring[i], ring[(i + 1) % ring.size()], "R", EpochId(0),
                                                      common::kSystemTx);
        store->set_edge_property(e, "w", Value::int64(static_cast<int64_t>(i)));
      }
      const std::string before = dumps(*store);
      Gate gate;
      if (refusal) gate.refused = EntityRef::node(ring[600]);
      GraphWriter writer(*store, gate, WriteView{EpochId(0)});
      if (refusal) {
        EXPECT_FALSE(writer.delete_nodes(ring, true).ok());
      } else {
        WriteFault fault(600, when);
        EXPECT_THROW((void)writer.delete_nodes(ring, true), std::bad_alloc);
        EXPECT_TRUE(fault.fired());
      }
      EXPECT_FALSE(gate.changes.empty());
      EXPECT_TRUE(store->get_node_at_epoch(ring[650], EpochId(0)));
      undo_deletions(*store, gate.changes);
      EXPECT_EQ(dumps(*store), before);
    }
  }
}

}  // namespace
}  // namespace velmora::execution
