/*
 * Builds the shared test graph and flattens query results into plain strings that tests can
 * compare. Every node and edge is created at epoch 0 under the system transaction, and properties
 * are then set on the returned ids.
 */
#include "fixture.h"

namespace velmora::pipeline_test {

using common::Value;

void load_people(core::LpgStore& store) {
  const common::EpochId epoch(0);
  auto person = [&](std::vector<std::string> labels, const char* name, int64_t age) {
    auto id = store.create_node_versioned(std::span<const std::string>(labels), epoch, common::kSystemTx);
    store.set_node_property(id, "name", Value::string(name));
    // An age of 0 stands for none, so the two cities get only a name.
    if (age) store.set_node_property(id, "age", Value::int64(age));
    return id;
  };
  auto alice = person({"Person"}, "Alice", 30);
  store.set_node_property(alice, "email", Value::string("alice@example.org"));
  auto bob = person({"Person"}, "Bob", 40);
  auto carol = person({"Person"}, "Carol", 25);
  auto dave = person({"Person", "Admin"}, "Dave", 35);
  auto paris = person({"City"}, "Paris", 0);
  auto rome = person({"City"}, "Rome", 0);
  auto edge = [&](common::NodeId a, common::NodeId b, const char* type) {
    return store.create_edge_versioned(a, b, type, epoch, common::kSystemTx);
  };
  // The helper returns the new edge id, so the Alice->Bob edge alone can take a since property.
  store.set_edge_property(edge(alice, bob, "KNOWS"), "since", Value::int64(2010));
  edge(bob, carol, "KNOWS");
  edge(alice, carol, "KNOWS");
  edge(carol, dave, "KNOWS");
  edge(alice, paris, "LIVES_IN");
  edge(bob, rome, "LIVES_IN");
  edge(carol, paris, "LIVES_IN");
  edge(dave, alice, "LIKES");
}

std::vector<std::string> row_texts(const engine::QueryResult& result) {
  std::vector<std::string> out;
  for (const auto& row : result.rows) {
    std::string text;
    // Only values after the first get the ", " prefix, so a three-value row has exactly two
    // separators.
    for (size_t i = 0; i < row.size(); ++i) text += (i ? ", " : "") + row[i].debug_string();
    out.push_back(std::move(text));
  }
  return out;
}

std::string type_text(const engine::QueryResult& result) {
  std::string out;
  for (const auto& t : result.column_types) out += (out.empty() ? "" : ",") + t.debug_string();
  return out;
}

}  // namespace velmora::pipeline_test
