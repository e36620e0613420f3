// The session: epochs and transactions, atomic statements, the change list
// handed to the caller, and parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "pipeline/failing_plan.h"
#include "velmora/query/logical_plan.h"

namespace velmora::pipeline_test {
namespace {

using common::EpochId;
using common::Value;
using query::LogicalExpression;
using query::LogicalOperator;

// Runs the query on the given session and returns its row texts unsorted. On failure the
// expectation records the query and its error and the result is an empty list, so a caller that
// expects no rows still sees the failure reported here.
std::vector<std::string> rows(const engine::Session& s, const std::string& q) {
  auto r = s.execute(q);
  EXPECT_TRUE(r.ok()) << q << ": " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? row_texts(*r) : std::vector<std::string>{};
}

// Begins and at once commits an empty transaction; as the check below shows, three calls take a
// fresh manager from epoch 0 to 3. Its ASSERT stops only this helper, not the calling test.
void commit_one(engine::TransactionManager& m) { ASSERT_TRUE(m.commit(m.begin()).ok()); }

// Every read of a query (scan, expansion, properties, labels, EXISTS) happens
// at its viewing epoch and transaction, whatever the store's own epoch is.
TEST(SessionTest, ReadsAtTheViewingEpochAndTransaction) {
  Pipeline p;
  for (int i = 0; i < 3; ++i) commit_one(*p.manager);
  ASSERT_EQ(p.manager->current_epoch(), EpochId(3));
  ASSERT_EQ(p.store->current_epoch(), EpochId(0));  // left behind on purpose
  // Every node and edge is created at epoch 3, ahead of the store's epoch 0, so the query finds
  // them only if it reads at the manager's epoch.
  const EpochId e3(3);
  auto a = p.store->create_node_versioned({"P"}, e3, common::kSystemTx);
  auto b = p.store->create_node_versioned({"Q"}, e3, common::kSystemTx);
  auto c = p.store->create_node_versioned({"Q"}, e3, common::kSystemTx);
  p.store->set_node_property(a, "name", Value::string("a"));
  p.store->set_node_property(b, "name", Value::string("b"));
  // The edges form a chain a, b, c, all R. Only a and b get names, so a and b are the only names
  // any row can carry.
  p.store->create_edge_versioned(a, b, "R", e3, common::kSystemTx);
  p.store->create_edge_versioned(b, c, "R", e3, common::kSystemTx);

  // Traced: a is the P named 'a', b is the Q it reaches by R, and EXISTS holds because b has an R
  // edge to c, which is a Q. This gives exactly one row.
  const std::string two_hops =
      "MATCH (a:P {name: 'a'})-[:R]->(b:Q) WHERE EXISTS { MATCH (b)-[:R]->(:Q) } RETURN a.name, b.name";
  EXPECT_EQ(rows(p.session, two_hops), std::vector<std::string>{"String(\"a\"), String(\"b\")"});

  // A transaction sees the graph as every reader sees it now, with its own
  // creations: also what others created after it began.
  const common::TxId tx = p.manager->begin();
  engine::Session in_tx(p.store, p.manager, tx);
  ASSERT_TRUE(in_tx.execute("INSERT (:P {name: 'own'})").ok());
  // Node d is created at epoch 4 while the transaction is open. The commit below takes the manager
  // to epoch 4, after which d is visible.
  auto d = p.store->create_node_versioned({"P"}, EpochId(4), common::kSystemTx);
  p.store->set_node_property(d, "name", Value::string("later"));
  commit_one(*p.manager);

  auto names = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // The transaction session and the plain session list the same three P names; b and c carry the
  // label Q, not P.
  EXPECT_EQ(names(rows(in_tx, "MATCH (n:P) RETURN n.name")),
            (std::vector<std::string>{"String(\"a\")", "String(\"later\")", "String(\"own\")"}));
  EXPECT_EQ(names(rows(p.session, "MATCH (n:P) RETURN n.name")),
            (std::vector<std::string>{"String(\"a\")", "String(\"later\")", "String(\"own\")"}));
  EXPECT_EQ(rows(in_tx, two_hops), std::vector<std::string>{"String(\"a\"), String(\"b\")"});

  // A node deleted after the transaction began is gone for it too.
  p.store->advance_epoch_to(EpochId(4));
  ASSERT_TRUE(p.store->delete_node_at_epoch(c, EpochId(4)));
  // Ids once c (id 2) is gone: 0 is a, 1 is b, 3 is the inserted 'own', 4 is d. They are sorted as
  // text.
  EXPECT_EQ(names(rows(in_tx, "MATCH (n) RETURN n")),
            (std::vector<std::string>{"Int64(0)", "Int64(1)", "Int64(3)", "Int64(4)"}));
  EXPECT_EQ(names(rows(p.session, "MATCH (n) RETURN n")),
            (std::vector<std::string>{"Int64(0)", "Int64(1)", "Int64(3)", "Int64(4)"}));

  // The result says where it read.
  auto r = in_tx.execute("MATCH (n:Q) RETURN n");
  ASSERT_TRUE(r.ok());
  // Both sessions view epoch 4; only the session bound to the transaction reports a transaction
  // id.
  EXPECT_EQ(r->viewing_epoch, EpochId(4));
  EXPECT_EQ(r->tx, std::optional<common::TxId>(tx));
  r = p.session.execute("MATCH (n:Q) RETURN n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->viewing_epoch, EpochId(4));
  EXPECT_EQ(r->tx, std::nullopt);
}

// EXISTS, in its one-hop form and as a join, follows only edges visible at the
// query's epoch, to nodes visible there.
TEST(SessionTest, ExistsSeesWhatTheQuerySees) {
  Pipeline p;
  commit_one(*p.manager);
  commit_one(*p.manager);
  // Two commits take the manager to epoch 2, and the store is moved to match.
  p.store->advance_epoch_to(EpochId(2));
  const common::EpochId e0(0);
  // What another transaction creates at a later epoch is not visible yet.
  const common::TxId other(7);
  // Nodes at epoch 0 belong to the system transaction. Nodes at later epochs belong to transaction
  // 7, which is never begun or committed through the manager.
  auto node = [&](const char* name, EpochId at) {
    auto id = p.store->create_node_versioned({"A"}, at, at == e0 ? common::kSystemTx : other);
    p.store->set_node_property(id, "name", Value::string(name));
    p.store->set_node_property(id, "x", Value::int64(1));
    return id;
  };
  auto to_deleted = node("to_deleted", e0);
  auto to_later = node("to_later", e0);
  auto later_edge = node("later_edge", e0);
  auto deleted = node("deleted", e0);
  auto later = node("later", EpochId(5));
  auto target = node("target", e0);
  // Each of the first three A nodes gets an R edge that must not count: one to a node deleted at
  // epoch 1, one to a node created at epoch 5, and one created itself at epoch 5. None of the
  // other A nodes has an outgoing edge.
  p.store->create_edge_versioned(to_deleted, deleted, "R", e0, common::kSystemTx);
  p.store->create_edge_versioned(to_later, later, "R", e0, common::kSystemTx);
  p.store->create_edge_versioned(later_edge, target, "R", EpochId(5), other);
  ASSERT_TRUE(p.store->delete_node_at_epoch(deleted, EpochId(1)));
  // The bare target and the target with a property filter must both give no rows at all.
  for (const char* q : {"MATCH (a:A) WHERE EXISTS { MATCH (a)-[:R]->() } RETURN a.name",
                        "MATCH (a:A) WHERE EXISTS { MATCH (a)-[:R]->(b {x: 1}) } RETURN a.name"}) {
    EXPECT_EQ(rows(p.session, q), std::vector<std::string>{}) << q;
  }
}

TEST(SessionTest, AFailedStatementUndoesItsChanges) {
  Pipeline p;
  load_people(*p.store);
  const common::TxId tx = p.manager->begin();
  engine::Session in_tx(p.store, p.manager, tx);
  // This node marks what must survive the failed plan.
  ASSERT_TRUE(in_tx.execute("INSERT (:T {x: 0})").ok());
  // The failing plan runs once from the plain session and once inside the transaction. Each time
  // the caller's change list must stay empty, and the count must stay at 7: the loaded nodes plus
  // the transaction's T node.
  for (const engine::Session* s : {&p.session, &in_tx}) {
    execution::ChangeList changes;
    auto r = s->execute_plan(create_then_fail(), nullptr, &changes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Type mismatch: expected Int64 (node ID), found String(\"x\")");
    EXPECT_TRUE(changes.empty());
    // Only the transaction's earlier node is there; it goes on working.
    EXPECT_EQ(rows(in_tx, "MATCH (t:T) RETURN t.x"), std::vector<std::string>{"Int64(0)"});
    EXPECT_EQ(rows(*s, "MATCH (n) RETURN count(n)"), std::vector<std::string>{"Int64(7)"});
  }
}

TEST(SessionTest, ChangesAreHandedToTheCallerInOrder) {
  Pipeline p;
  // The list starts with one entry, so the checks below show that execute appends after it rather
  // than clearing the list.
  execution::ChangeList changes(1, execution::change::LabelAdded{common::NodeId(99), "kept"});
  auto r = p.session.execute("INSERT (:A {x: 1}), (:B)", &changes);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(changes.size(), 3u);
  // The two created nodes follow the kept entry in the order the pattern lists them.
  const auto* first = std::get_if<execution::change::NodeCreated>(&changes[1]);
  const auto* second = std::get_if<execution::change::NodeCreated>(&changes[2]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->labels, std::vector<std::string>{"A"});
  ASSERT_EQ(first->properties.size(), 1u);
  EXPECT_EQ(first->properties[0].first, "x");
  EXPECT_EQ(second->labels, std::vector<std::string>{"B"});

  // A failing statement leaves the list alone; a read adds nothing.
  EXPECT_FALSE(p.session.execute("MATCH (n) RETURN m", &changes).ok());
  EXPECT_TRUE(p.session.execute("MATCH (n) RETURN n", &changes).ok());
  EXPECT_EQ(changes.size(), 3u);
  // This statement adds two entries, taking the list from 3 to 5; the last of them is a node
  // deletion.
  EXPECT_TRUE(p.session.execute("DELETE n", &changes).ok());
  EXPECT_EQ(changes.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<execution::change::NodeDeleted>(changes[4]));
}

// A parameter with no value is named in the error whether no map or an empty map is passed. LIMIT
// and SKIP have their own messages, and a bound value that is negative or not an integer is
// rejected.
TEST(SessionTest, AParameterWithoutAValueIsNamedWithOrWithoutAMap) {
  Pipeline p;
  load_people(*p.store);
  struct Case {
    std::string query;
    std::optional<engine::QueryParams> params;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"MATCH (n:Person) WHERE n.age > $a RETURN n", std::nullopt, "Internal error: Missing parameter: $a"},
      {"MATCH (n:Person) WHERE n.age > $a RETURN n", engine::QueryParams{}, "Internal error: Missing parameter: $a"},
      {"MATCH (n:Person {age: $a}) RETURN n", std::nullopt, "Internal error: Missing parameter: $a"},
      {"MATCH (n:Person) RETURN n.name, $x", std::nullopt, "Internal error: Missing parameter: $x"},
      {"MATCH (n:Person) RETURN n.name, $x", engine::QueryParams{}, "Internal error: Missing parameter: $x"},
      {"MATCH (n:Person) RETURN n LIMIT $l", std::nullopt, "Internal error: Missing parameter for LIMIT: $l"},
      {"MATCH (n:Person) RETURN n SKIP $s", engine::QueryParams{}, "Internal error: Missing parameter for SKIP: $s"},
      {"MATCH (n:Person) RETURN n LIMIT $l", engine::QueryParams{{"l", Value::int64(-2)}},
       "Internal error: LIMIT must be a non-negative integer, got Int64(-2)"},
      {"MATCH (n:Person) RETURN n SKIP $s", engine::QueryParams{{"s", Value::string("1")}},
       "Internal error: SKIP must be a non-negative integer, got String(\"1\")"},
      {"INSERT (:T {x: $v})", std::nullopt, "Internal error: Missing parameter: $v"},
      {"INSERT (:T {x: $v})", engine::QueryParams{}, "Internal error: Missing parameter: $v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = c.params ? p.session.execute_with_params(c.query, *c.params) : p.session.execute(c.query);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // None of the failed INSERT statements left a T node behind.
  EXPECT_EQ(rows(p.session, "MATCH (t:T) RETURN t"), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::pipeline_test
