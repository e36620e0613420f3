// First writer wins: what an active transaction created, deleted or changed
// no other writer changes until it ends, so that the graph a reopen replays
// is the graph the process shows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <thread>

#include "engine_test_support.h"
#include "graph_model.h"
#include "velmora/engine/transaction.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::Value;
using namespace testing;
using wal::testing::MemoryFileSystem;

constexpr const char* kLog = "/db/wal/wal_00000000.log";

// Two nodes a -[e]-> b made by direct calls; the test's transaction T is the first one (id 2).
struct World {
  explicit World(bool persistent)
      : fs(std::make_unique<MemoryFileSystem>()),
        db(open_or_die(persistent ? persistent_config("/db", fs.get()) : Config::defaults())) {
    a = *db->create_node_with_props(std::vector<std::string>{"P"}, {{"k", Value::int64(1)}});
    b = *db->create_node_with_props(std::vector<std::string>{"P"}, {{"k", Value::int64(2)}});
    e = *db->create_edge_with_props(a, b, "R", {{"w", Value::int64(1)}});
  }
  // Another transaction than T, begun on first use.
  Transaction& other() {
    if (!other_tx) other_tx = db->begin_transaction();
    return *other_tx;
  }

  std::unique_ptr<MemoryFileSystem> fs;
  std::shared_ptr<VelmoraDB> db;
  NodeId a, b;
  EdgeId e;
  NodeId x{2};  // the node T's INSERT creates
  std::unique_ptr<Transaction> other_tx;
};

enum class Owner { Insert, SetProperty, SetEdgeProperty, Delete };

// w = 9 on every edge (no statement text writes properties).
query::LogicalPlan set_edge_property_plan() {
  query::NodeScanOp scan;
  scan.variable = "n";
  query::ExpandOp expand;
  expand.from_variable = "n";
  expand.to_variable = "m";
  expand.edge_variable = "r";
  expand.input = query::box(query::LogicalOperator(std::move(scan)));
  query::SetPropertyOp set;
  set.variable = "r";
  set.properties.emplace_back("w", query::LogicalExpression::literal(Value::int64(9)));
  set.input = query::box(query::LogicalOperator(std::move(expand)));
  return query::LogicalPlan{query::LogicalOperator(std::move(set))};
}

common::Status run_owner(Transaction& t, Owner owner) {
  switch (owner) {
    case Owner::Insert: return status_of(t.execute("INSERT (:T {k: 'x'})"));
    case Owner::SetProperty: return status_of(t.execute_plan(set_property_plan("k", Value::int64(9))));
    case Owner::SetEdgeProperty: return status_of(t.execute_plan(set_edge_property_plan()));
    case Owner::Delete: return status_of(t.execute("DELETE n"));
  }
  return {};
}

struct Case {
  Owner owner;
  const char* writer;
  std::function<common::Status(World&)> write;
  const char* conflict;  // the entity named, or nullptr: the write goes through
};

common::Status direct_set(World& w, NodeId n) { return status_of(w.db->set_node_property(n, "k", Value::int64(7))); }

std::vector<Case> cases() {
  using W = World;
  return {
      // T inserted node x: x is T's.
      {Owner::Insert, "direct set_node_property(x)", [](W& w) { return direct_set(w, w.x); }, "Node(NodeId(2))"},
      {Owner::Insert, "direct remove_node_property(x)",
       [](W& w) { return status_of(w.db->remove_node_property(w.x, "k")); }, "Node(NodeId(2))"},
      {Owner::Insert, "direct delete_node(x)", [](W& w) { return status_of(w.db->delete_node(w.x)); },
       "Node(NodeId(2))"},
      {Owner::Insert, "direct create_edge(a, x)", [](W& w) { return status_of(w.db->create_edge(w.a, w.x, "R")); },
       "Node(NodeId(2))"},
      {Owner::Insert, "direct create_edge_with_props(x, x)",
       [](W& w) { return status_of(w.db->create_edge_with_props(w.x, w.x, "R", {{"w", Value::int64(3)}})); },
       "Node(NodeId(2))"},
      // The node T inserted is T's alone until it commits: DELETE n does not
      // see it, and deletes what it sees.
      {Owner::Insert, "auto-commit DELETE n", [](W& w) { return status_of(w.db->execute("DELETE n")); }, nullptr},
      {Owner::Insert, "auto-commit property write",
       [](W& w) { return status_of(w.db->execute_plan(set_property_plan("k", Value::int64(5)))); }, nullptr},
      {Owner::Insert, "other transaction DELETE n", [](W& w) { return status_of(w.other().execute("DELETE n")); },
       nullptr},
      {Owner::Insert, "direct set_node_property(a)", [](W& w) { return direct_set(w, w.a); }, nullptr},
      {Owner::Insert, "direct delete_edge(e)", [](W& w) { return status_of(w.db->delete_edge(w.e)); }, nullptr},
      {Owner::Insert, "other transaction INSERT", [](W& w) { return status_of(w.other().execute("INSERT (:O)")); },
       nullptr},
      // T wrote a property on every node: a and b are T's, the edge is not.
      {Owner::SetProperty, "direct set_node_property(a)", [](W& w) { return direct_set(w, w.a); },
       "Node(NodeId(0))"},
      {Owner::SetProperty, "direct delete_node(b)", [](W& w) { return status_of(w.db->delete_node(w.b)); },
       "Node(NodeId(1))"},
      {Owner::SetProperty, "direct delete_edge(e): its ends", [](W& w) { return status_of(w.db->delete_edge(w.e)); },
       "Node(NodeId(0))"},
      {Owner::SetProperty, "other transaction property write",
       [](W& w) { return status_of(w.other().execute_plan(set_property_plan("k", Value::int64(4)))); },
       "Node(NodeId(0))"},
      {Owner::SetProperty, "direct set_edge_property(e)",
       [](W& w) { return status_of(w.db->set_edge_property(w.e, "w", Value::int64(2))); }, nullptr},
      {Owner::SetProperty, "direct create_node", [](W& w) { return status_of(w.db->create_node({})); }, nullptr},
      // T wrote a property on every edge: e is T's, its ends are not. A node
      // goes with its edges, so deleting either end is refused whole.
      {Owner::SetEdgeProperty, "direct delete_node(a): its edge", [](W& w) { return status_of(w.db->delete_node(w.a)); },
       "Edge(EdgeId(0))"},
      {Owner::SetEdgeProperty, "direct delete_node(b): its edge", [](W& w) { return status_of(w.db->delete_node(w.b)); },
       "Edge(EdgeId(0))"},
      {Owner::SetEdgeProperty, "direct set_node_property(a)", [](W& w) { return direct_set(w, w.a); }, nullptr},
      // T deleted everything: a, b and e are T's.
      {Owner::Delete, "direct set_edge_property(e)",
       [](W& w) { return status_of(w.db->set_edge_property(w.e, "w", Value::int64(2))); }, "Edge(EdgeId(0))"},
      {Owner::Delete, "direct remove_edge_property(e)",
       [](W& w) { return status_of(w.db->remove_edge_property(w.e, "w")); }, "Edge(EdgeId(0))"},
      {Owner::Delete, "direct delete_edge(e)", [](W& w) { return status_of(w.db->delete_edge(w.e)); },
       "Edge(EdgeId(0))"},
      {Owner::Delete, "direct delete_node(a)", [](W& w) { return status_of(w.db->delete_node(w.a)); },
       "Node(NodeId(0))"},
      {Owner::Delete, "direct set_node_property(b)", [](W& w) { return direct_set(w, w.b); }, "Node(NodeId(1))"},
      {Owner::Delete, "direct create_edge(b, a)", [](W& w) { return status_of(w.db->create_edge(w.b, w.a, "R")); },
       "Node(NodeId(1))"},
      {Owner::Delete, "auto-commit INSERT", [](W& w) { return status_of(w.db->execute("INSERT (:S)")); }, nullptr},
      // T's deletions are its own until it commits: DELETE n still sees a and
      // b, and would delete what T holds.
      {Owner::Delete, "auto-commit DELETE n: what T deleted is there until it commits",
       [](W& w) { return status_of(w.db->execute("DELETE n")); }, "Node(NodeId(0))"},
  };
}

// Each writer kind against each kind of change T made, on what T owns and on
// what it does not; then T ends (commit, rollback or drop, in turn) and the
// write that failed goes through.
TEST(FirstWriterWins, EveryWriterAgainstWhatATransactionOwns) {
  const std::vector<Case> table = cases();
  for (bool persistent : {true, false}) {
    for (size_t i = 0; i < table.size(); ++i) {
      const Case& c = table[i];
      SCOPED_TRACE(std::string(persistent ? "persistent: " : "in memory: ") + c.writer + " / owner " +
                   std::to_string(int(c.owner)));
      World w(persistent);
      auto t = w.db->begin_transaction();
      ASSERT_EQ(t->id(), common::TxId(2));
      ASSERT_TRUE(run_owner(*t, c.owner).ok());
      const std::string before = dump(*w.db);
      const std::string log_before = persistent ? w.fs->contents(kLog) : "";
      common::Status st = c.write(w);
      if (!c.conflict) {
        EXPECT_TRUE(st.ok()) << st.error().to_string();
      } else {
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().kind(), common::Error::Kind::Transaction);
        EXPECT_EQ(st.error().to_string(), std::string("Transaction error: Write conflict: Write-write conflict on entity ") +
                                              c.conflict + " held by transaction 2");
        // The writer changed nothing and logged nothing.
        EXPECT_EQ(dump(*w.db), before);
        if (persistent) {
          EXPECT_EQ(w.fs->contents(kLog), log_before);
        }
        // Readers are not held back.
        EXPECT_TRUE(w.db->execute("MATCH (n) RETURN n").ok());
        EXPECT_TRUE(t->execute("MATCH (n) RETURN n").ok());
        if (c.owner == Owner::Insert && w.other_tx) {
          // The other transaction's failed statement gave back what it took: a is free.
          EXPECT_TRUE(direct_set(w, w.a).ok());
        }
      }
      switch (i % 3) {
        case 0: ASSERT_TRUE(t->commit().ok()); break;
        case 1: ASSERT_TRUE(t->rollback().ok()); break;
        default: t.reset(); break;  // dropped while active: rolled back
      }
      // What T held is free again; but an edge needs both ends, and T's
      // rollback took back x, its commit the nodes it deleted.
      common::Status after = c.write(w);
      const bool committed = i % 3 == 0;
      const bool end_gone = std::string_view(c.writer).starts_with("direct create_edge") &&
                            (c.owner == Owner::Insert ? !committed : c.owner == Owner::Delete && committed);
      if (end_gone) {
        ASSERT_FALSE(after.ok());
        EXPECT_EQ(after.error().kind(), common::Error::Kind::NodeNotFound) << after.error().to_string();
      } else {
        EXPECT_TRUE(after.ok()) << "after T ended: " << after.error().to_string();
      }
      if (w.other_tx) {
        ASSERT_TRUE(w.other_tx->commit().ok());
      }
      if (persistent) {
        auto copy = w.fs->copy();
        EXPECT_EQ(canonical(*open_or_die(persistent_config("/db", copy.get()))), canonical(*w.db));
      }
    }
  }
}

// A claim is its owner's until the owner gives it back: another
// transaction's take reports the owner and changes nothing, and so does its
// release.
TEST(WriteClaims, OnlyTheOwnerHoldsAndReleasesAClaim) {
  WriteClaims claims;
  const EntityId n = EntityId::node(NodeId(5));
  const common::TxId t2(2), t3(3);
  EXPECT_EQ(claims.take(n, t2), std::nullopt);
  EXPECT_EQ(claims.take(n, t2), std::nullopt);  // taking again what it holds
  EXPECT_EQ(claims.take(n, t3), t2);
  claims.release(n, t3);
  EXPECT_EQ(claims.owner(n), t2);
  claims.release(n, t2);
  EXPECT_TRUE(claims.empty());
  EXPECT_EQ(claims.take(n, t3), std::nullopt);
  EXPECT_EQ(claims.owner(n), t3);
}

// A log written before edges had to end at nodes may hold an edge to a node
// id not handed out yet. A transaction that deletes that edge holds nothing
// of the missing end, so the node that later gets the id is its creator's
// alone, also after the deleting transaction ends.
TEST(FirstWriterWins, ANodeCreatedAtAnIdAnEdgeNamedBeforeIsItsCreators) {
  MemoryFileSystem fs;
  const NodeId a(0);
  const NodeId future(1);
  {
    wal::WalOptions options;
    options.file_system = &fs;
    auto log = wal::WalManager::open("/db/wal", options);
    ASSERT_TRUE(log.ok());
    const std::vector<wal::WalRecord> group = {wal::CreateNode{a, {"P"}}, wal::CreateEdge{EdgeId(0), a, future, "R"},
                                               wal::TxCommit{common::kSystemTx}};
    ASSERT_TRUE(log->writer->log_group(group).ok());
  }
  auto db = open_or_die(persistent_config("/db", &fs));
  ASSERT_EQ(db->store()->next_node_id(), future);
  auto deleting = db->begin_transaction();
  ASSERT_TRUE(deleting->execute("DELETE n").ok());  // a and its edge to the future id
  auto creating = db->begin_transaction();
  ASSERT_TRUE(creating->execute("INSERT (:T)").ok());
  ASSERT_TRUE(db->store()->get_node_versioned(future, db->current_epoch(), creating->id()));  // the id handed out now
  ASSERT_TRUE(deleting->rollback().ok());
  common::Status st = status_of(db->delete_node(future));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().to_string(), "Transaction error: Write conflict: Write-write conflict on entity Node(NodeId(" +
                                        std::to_string(future.value) + ")) held by transaction " +
                                        std::to_string(creating->id().value));
  ASSERT_TRUE(creating->commit().ok());
  auto copy = fs.copy();
  EXPECT_EQ(canonical(*open_or_die(persistent_config("/db", copy.get()))), canonical(*db));
}

}  // namespace
}  // namespace velmora::engine
