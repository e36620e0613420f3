#include "velmora/execution/operator/mutation/graph_writer.h"

#include <gtest/gtest.h>

#include <functional>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {
namespace {

using common::EdgeId;
using common::EpochId;
using common::NodeId;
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
  void record(Change change) override { changes.push_back(std::move(change)); }

  std::optional<EntityRef> refused;
  std::vector<std::vector<EntityRef>> seen;
  std::vector<bool> creates;
  std::vector<WriteOutcome> outcomes;
  std::vector<Change> changes;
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
    GraphWriter writer(*g.store, &gate, EpochId(0), common::kSystemTx);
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
    GraphWriter refused(*fresh.store, &refusing, EpochId(0), common::kSystemTx);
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
  GraphWriter w(*g.store, &gate, EpochId(0), common::kSystemTx);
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

}  // namespace
}  // namespace velmora::execution
