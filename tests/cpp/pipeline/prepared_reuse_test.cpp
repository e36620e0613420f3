// A text run again starts from the plan its last run prepared: the answers
// (rows, columns, errors) must be those of a run that prepares it afresh,
// whatever values the parameters take and however the graph changes between
// the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"

namespace velmora::pipeline_test {
namespace {

using common::Value;

// What a run answered: the error, or the columns and the rows in order.
std::string answer(const common::Result<engine::QueryResult>& r, bool ordered) {
  if (!r.ok()) return "error: " + r.error().to_string();
  std::string out;
  for (const auto& c : r->columns) out += c + "|";
  std::vector<std::string> rows = row_texts(*r);
  if (!ordered) std::sort(rows.begin(), rows.end());
  for (const auto& row : rows) out += "\n" + row;
  return out;
}

// Sessions over one store: one reusing prepared plans, one preparing every time.
struct Pair {
  Pipeline p;
  engine::Session fresh{p.store, p.manager};
  Pair() { fresh.plan_options().reuse_prepared = false; }

  void expect_same(const std::string& q, const engine::QueryParams* params, bool ordered = false) {
    for (int round = 0; round < 2; ++round) {  // the second run reuses what the first kept
      auto reused = params ? p.session.execute_with_params(q, *params) : p.session.execute(q);
      auto afresh = params ? fresh.execute_with_params(q, *params) : fresh.execute(q);
      EXPECT_EQ(answer(reused, ordered), answer(afresh, ordered)) << q << " (round " << round << ")";
    }
  }
};

struct Case {
  const char* query;
  std::vector<engine::QueryParams> calls;  // run in this order
  bool ordered = false;
};

TEST(PreparedReuseTest, ParametersOfOtherValuesAndKinds) {
  const Value null;
  const std::vector<Case> cases = {
      // Numbers compare by the dialect's equality, and a text or null matches nothing.
      {"MATCH (n:Person) WHERE n.age = $v RETURN n.name",
       {{{"v", Value::int64(30)}}, {{"v", Value::int64(40)}}, {{"v", Value::float64(30.0)}},
        {{"v", Value::string("30")}}, {{"v", null}}, {}}},
      // An anchored hop through the equality index, from other starts.
      {"MATCH (a:Person)-[:KNOWS]->(b) WHERE a.name = $name RETURN b.name",
       {{{"name", Value::string("Alice")}}, {{"name", Value::string("Carol")}}, {{"name", Value::string("Nobody")}}}},
      {"MATCH (a:Person {name: $name})-[:KNOWS]->(b:Person)-[:KNOWS]->(c) RETURN count(c)",
       {{{"name", Value::string("Alice")}}, {{"name", Value::string("Bob")}}}},
      // Counted from the walk, with the condition in the rows.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c) WHERE b.age < $age RETURN count(c)",
       {{{"age", Value::int64(30)}}, {{"age", Value::int64(99)}}, {{"age", Value::float64(25.5)}}}},
      {"MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > $age RETURN a.name, count(b)",
       {{{"age", Value::int64(20)}}, {{"age", Value::int64(32)}}}},
      {"MATCH (a:Person)-[:KNOWS]->(b) WHERE b.name = $n OR a.name = $n RETURN a.name, b.name",
       {{{"n", Value::string("Carol")}}, {{"n", Value::string("Alice")}}, {{"n", Value::int64(1)}}}},
      // A bare parameter names its column by its value.
      {"MATCH (n:Person {name: 'Bob'}) RETURN $x", {{{"x", Value::int64(1)}}, {{"x", Value::int64(2)}}, {{"x", Value::string("a")}}}},
      {"MATCH (n:Person) WITH $x, n RETURN count(n)", {{{"x", Value::int64(1)}}, {{"x", Value::int64(7)}}}},
      {"MATCH (n:Person) RETURN n.name ORDER BY n.name LIMIT $k",
       {{{"k", Value::int64(1)}}, {{"k", Value::int64(3)}}, {{"k", Value::int64(-1)}}, {{"k", Value::string("x")}}},
       true},
      {"MATCH (n:Person) WHERE n.age > $lo AND n.age < $hi RETURN n.name",
       {{{"lo", Value::int64(20)}, {"hi", Value::int64(36)}}, {{"lo", Value::float64(29.5)}, {"hi", Value::int64(99)}},
        {{"lo", Value::int64(20)}}}},
      {"MATCH (c:City {name: 'Rome'}) RETURN $xs AS xs, c.name",
       {{{"xs", Value::list({Value::int64(1), Value::int64(2)})}}, {{"xs", Value::list({Value::string("a")})}},
        {{"xs", Value::int64(3)}}},
       true},
      {"MATCH (n:Person) WHERE n.age = $v OR n.name = $v RETURN n.name",
       {{{"v", Value::int64(25)}}, {{"v", Value::string("Bob")}}}},
  };
  for (const Case& c : cases) {
    Pair pair;
    load_people(*pair.p.store);
    for (const auto& params : c.calls) pair.expect_same(c.query, &params, c.ordered);
    pair.expect_same(c.query, nullptr, c.ordered);
  }
}

// Runs kept from an empty graph, then from a graph that grows, changes
// labels and types, and is read inside a transaction.
TEST(PreparedReuseTest, GraphChangesBetweenRuns) {
  Pair pair;
  const std::vector<std::string> queries = {
      "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.age > 20 RETURN a.name, b.name",
      "MATCH (c:City)<-[:LIVES_IN]-(a:Person)-[:KNOWS]->(b) RETURN c.name, count(b)",
      "MATCH (n:Admin) RETURN n.name",
  };
  auto all_same = [&] {
    for (const auto& q : queries) pair.expect_same(q, nullptr);
  };
  all_same();  // kept while no label or type exists
  load_people(*pair.p.store);
  all_same();
  // Many more people: the figures the order was chosen from no longer hold.
  core::LpgStore& store = *pair.p.store;
  for (int i = 0; i < 200; ++i) {
    auto a = store.create_node_versioned({"Person"}, common::EpochId(0), common::kSystemTx);
    auto b = store.create_node_versioned({"Person"}, common::EpochId(0), common::kSystemTx);
    store.set_node_property(a, "name", Value::string("x"));
    store.set_node_property(b, "age", Value::int64(21));
    store.create_edge_versioned(a, b, "KNOWS", common::EpochId(0), common::kSystemTx);
  }
  all_same();

  // Inside a transaction its own changes show, with a kept plan too.
  const common::TxId tx = pair.p.manager->begin();
  engine::Session in_tx(pair.p.store, pair.p.manager, tx);
  engine::Session in_tx_fresh(pair.p.store, pair.p.manager, tx);
  in_tx_fresh.plan_options().reuse_prepared = false;
  ASSERT_TRUE(in_tx.execute("INSERT (:Person:Admin {name: 'Eve', age: 33})").ok());
  for (const auto& q : queries) {
    EXPECT_EQ(answer(in_tx.execute(q), false), answer(in_tx_fresh.execute(q), false)) << q;
  }
  EXPECT_EQ(answer(in_tx.execute("MATCH (n:Admin) RETURN n.name"), false),
            "n.name|\nString(\"Dave\")\nString(\"Eve\")");
  for (const auto& q : queries) pair.expect_same(q, nullptr);
}

}  // namespace
}  // namespace velmora::pipeline_test
