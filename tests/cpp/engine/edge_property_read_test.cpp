// Edge properties read along walks of one type (a chunk of edges at a time,
// as values, sums and filters) agree with a plain model over edges of three
// types created in one random interleaved order, through property writes and
// removals, edge and node deletions, transactions committed and rolled back,
// and reopening.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "velmora/engine/transaction.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::Value;
using namespace testing;
using wal::testing::MemoryFileSystem;

const std::vector<std::string> kTypes{"A", "B", "C"};

struct ModelEdge {
  uint64_t src = 0;
  uint64_t dst = 0;
  std::string type;
  std::map<std::string, Value> props;
};

class EdgeModel {
 public:
  std::map<uint64_t, ModelEdge> edges;
  std::vector<uint64_t> nodes;

  std::string rows(const std::string& type) const {
    std::string out;
    for (const auto& [id, e] : edges) {
      if (e.type != type) continue;
      out += std::to_string(id) + " " + text(e, "q") + " " + text(e, "s") + "\n";
    }
    return out;
  }
  std::string totals(const std::string& type) const {
    int64_t sum = 0, count = 0, big = 0;
    for (const auto& [id, e] : edges) {
      if (e.type != type) continue;
      auto it = e.props.find("q");
      if (it == e.props.end()) continue;
      sum += it->second.as_int64();
      ++count;
      big += it->second.as_int64() > 50;
    }
    return std::to_string(sum) + " " + std::to_string(count) + " " + std::to_string(big);
  }
  uint64_t any_edge(std::mt19937_64& rng) const {
    auto it = edges.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(rng() % edges.size()));
    return it->first;
  }

 private:
  static std::string text(const ModelEdge& e, const std::string& key) {
    auto it = e.props.find(key);
    return it == e.props.end() ? "-" : it->second.debug_string();
  }
};

std::string cell(const Value& v) { return v.is_null() ? "-" : v.debug_string(); }

// The rows of a query whose first column is an edge, by edge id.
std::string rows_of(VelmoraDB& db, const std::string& query) {
  auto result = db.execute(query);
  if (!result.ok()) return "error: " + result.error().to_string();
  std::map<int64_t, std::string> sorted;
  for (const auto& row : result->rows) {
    std::string& line = sorted[row.at(0).as_int64()];
    for (size_t i = 1; i < row.size(); ++i) line += " " + cell(row[i]);
  }
  std::string out;
  for (const auto& [id, line] : sorted) out += std::to_string(id) + line + "\n";
  return out;
}

// The one row of an aggregate, its numbers plain (null: 0).
std::string totals_of(VelmoraDB& db, const std::string& query) {
  auto result = db.execute(query);
  if (!result.ok()) return "error: " + result.error().to_string();
  std::string out;
  for (const Value& v : result->rows.at(0)) {
    if (!out.empty()) out += " ";
    out += v.is_null() ? "0" : std::to_string(v.as_int64());
  }
  return out;
}

// Every read of the edges of each type, from both ends, against the model.
void expect_reads(VelmoraDB& db, const EdgeModel& model, const std::string& when) {
  for (const std::string& t : kTypes) {
    const std::string want = model.rows(t);
    EXPECT_EQ(rows_of(db, "MATCH (a)-[e:" + t + "]->(b) RETURN e, e.q, e.s"), want) << when << " out " << t;
    EXPECT_EQ(rows_of(db, "MATCH (b)<-[e:" + t + "]-(a) RETURN e, e.q, e.s"), want) << when << " in " << t;
    EXPECT_EQ(rows_of(db, "MATCH (a:N)-[e:" + t + "]->(b:N) RETURN e, e.q, e.s"), want) << when << " labelled " << t;
    const std::string got = totals_of(db, "MATCH (a)-[e:" + t + "]->(b) RETURN sum(e.q), count(e.q)") + " " +
                            totals_of(db, "MATCH (a)-[e:" + t + "]->(b) WHERE e.q > 50 RETURN count(e)");
    const std::string totals = model.totals(t);
    EXPECT_EQ(got, totals) << when << " totals " << t;
  }
}

// The values of `q` and `s` the store hands out beside a batched walk of
// each type from every node, all nodes at once (a walk long enough to have
// the values carried beside the adjacency) and a few at a time, in each
// direction, against the model: outgoing and incoming walks list every edge
// once, walks of both directions twice.
void expect_walk_values(const VelmoraDB& db, const EdgeModel& model, const std::string& when) {
  const core::LpgStore& store = *db.store();
  const std::vector<std::string_view> keys{"q", "s"};
  for (const std::string& t : kTypes) {
    const std::string want = model.rows(t);
    for (const auto direction :
         {common::EdgeDirection::Outgoing, common::EdgeDirection::Incoming, common::EdgeDirection::Both})
    for (const size_t batch : {model.nodes.size(), size_t{7}}) {
      core::AdjacencyFilter filter;
      filter.epoch = store.current_epoch();
      filter.type_id = store.find_edge_type_id(t);
      filter.edge_keys = keys;
      std::vector<core::AdjacentRun> runs;
      common::IdVector<NodeId> others;
      common::IdVector<EdgeId> edges;
      core::EdgeValueColumn q, s;
      core::EdgeValueColumn* columns[] = {&q, &s};
      for (size_t first = 0; first < model.nodes.size(); first += batch) {
        std::vector<NodeId> nodes;
        for (size_t i = first; i < std::min(first + batch, model.nodes.size()); ++i)
          nodes.push_back(NodeId(model.nodes[i]));
        store.filtered_edges_into(nodes, direction, filter, core::AdjacentColumns{runs, others, edges, columns});
        ASSERT_EQ(q.size(), edges.size());
        ASSERT_EQ(s.size(), edges.size());
      }
      std::multimap<uint64_t, std::string> lines;
      for (size_t k = 0; k < edges.size(); ++k) {
        // A stored null, as a query sets it, reads as none does.
        const auto text = [](const std::optional<Value>& v) { return v ? cell(*v) : std::string("-"); };
        lines.emplace(edges[k].value, std::to_string(edges[k].value) + " " + text(q[k]) + " " + text(s[k]) + "\n");
      }
      std::string got;
      for (const auto& [id, line] : lines) got += line;
      std::string expected;
      if (direction != common::EdgeDirection::Both) {
        expected = want;
      } else {
        for (size_t at = 0; at < want.size();) {
          const size_t end = want.find('\n', at) + 1;
          expected += want.substr(at, end - at) + want.substr(at, end - at);
          at = end;
        }
      }
      EXPECT_EQ(got, expected) << when << " type " << t << " direction " << int(direction) << " batch " << batch;
    }
  }
}

query::LogicalExpression id_of_e() {
  std::vector<query::LogicalExpression> args;
  args.push_back(query::LogicalExpression::variable("e"));
  return query::LogicalExpression::call("id", std::move(args));
}

// The edge of id `x`: its `q` set to `value`, or the edge deleted (none).
query::LogicalPlan edge_plan(uint64_t x, std::optional<Value> value) {
  using query::LogicalExpression;
  query::NodeScanOp scan;
  scan.variable = "a";
  query::ExpandOp expand;
  expand.from_variable = "a";
  expand.to_variable = "b";
  expand.edge_variable = "e";
  expand.input = query::box(query::LogicalOperator(std::move(scan)));
  query::FilterOp filter;
  filter.predicate = LogicalExpression::binary(id_of_e(),
                                               query::BinaryOp::Eq, LogicalExpression::literal(Value::int64(int64_t(x))));
  filter.input = query::box(query::LogicalOperator(std::move(expand)));
  auto input = query::box(query::LogicalOperator(std::move(filter)));
  if (!value) {
    query::DeleteEdgeOp del;
    del.variable = "e";
    del.input = std::move(input);
    return query::LogicalPlan{query::LogicalOperator(std::move(del))};
  }
  query::SetPropertyOp set;
  set.variable = "e";
  set.properties.emplace_back("q", LogicalExpression::literal(*value));
  set.input = std::move(input);
  return query::LogicalPlan{query::LogicalOperator(std::move(set))};
}

// Two new nodes and an edge of `type` between them, with values.
query::LogicalPlan new_edge_plan(const std::string& type) {
  using query::LogicalExpression;
  query::CreateNodeOp b;
  b.nodes.push_back({"a", {"N"}, {}});
  b.nodes.push_back({"b", {"N"}, {}});
  query::CreateEdgeOp edge;
  edge.from_variable = "a";
  edge.to_variable = "b";
  edge.edge_type = type;
  edge.properties.emplace_back("q", LogicalExpression::literal(Value::int64(99)));
  edge.properties.emplace_back("s", LogicalExpression::literal(Value::string("gone")));
  edge.input = query::box(query::LogicalOperator(std::move(b)));
  return query::LogicalPlan{query::LogicalOperator(std::move(edge))};
}

Value some_s(std::mt19937_64& rng) {
  switch (rng() % 3) {
    case 0: return Value::string("text " + std::to_string(rng() % 40));
    case 1: return Value::float64(double(rng() % 64) / 4.0);
    default: return Value::boolean(rng() % 2 == 0);
  }
}

// One random change, applied to the model when the database made it.
void random_change(VelmoraDB& db, EdgeModel& m, std::mt19937_64& rng) {
  const auto node = [&] { return m.nodes[rng() % m.nodes.size()]; };
  const int kind = static_cast<int>(rng() % 20);
  if (kind < 8 || m.edges.size() < 400) {
    const uint64_t a = node(), b = node();
    const std::string& type = kTypes[rng() % kTypes.size()];
    std::map<std::string, Value> props;
    if (rng() % 4 != 0) props["q"] = Value::int64(int64_t(rng() % 100));
    if (rng() % 3 == 0) props["s"] = some_s(rng);
    Properties given(props.begin(), props.end());
    auto id = db.create_edge_with_props(NodeId(a), NodeId(b), type, given);
    ASSERT_TRUE(id.ok()) << id.error().to_string();
    m.edges[id->value] = ModelEdge{a, b, type, props};
    return;
  }
  const uint64_t e = m.any_edge(rng);
  ModelEdge& edge = m.edges[e];
  switch (kind) {
    case 8:
    case 9:
    case 10: {
      const Value v = Value::int64(int64_t(rng() % 100));
      ASSERT_TRUE(db.set_edge_property(EdgeId(e), "q", v).ok());
      edge.props["q"] = v;
      return;
    }
    case 11: {
      const Value v = some_s(rng);
      ASSERT_TRUE(db.set_edge_property(EdgeId(e), "s", v).ok());
      edge.props["s"] = v;
      return;
    }
    case 12:
    case 13: {
      const std::string key = rng() % 2 ? "q" : "s";
      ASSERT_TRUE(db.remove_edge_property(EdgeId(e), key).ok());
      edge.props.erase(key);
      return;
    }
    case 14:
    case 15:
      ASSERT_TRUE(db.delete_edge(EdgeId(e)).ok());
      m.edges.erase(e);
      return;
    case 16: {
      if (rng() % 4 != 0) return;
      // A node goes with its edges; a fresh one takes its place among the ends.
      const size_t i = rng() % m.nodes.size();
      const uint64_t gone = m.nodes[i];
      ASSERT_TRUE(db.delete_node(NodeId(gone)).ok());
      std::erase_if(m.edges, [&](const auto& entry) { return entry.second.src == gone || entry.second.dst == gone; });
      auto fresh = db.create_node(std::vector<std::string>{"N"});
      ASSERT_TRUE(fresh.ok());
      m.nodes[i] = fresh->value;
      return;
    }
    default: {
      // A transaction of statements: sets, removals, deletions and
      // creations, committed or rolled back as a whole.
      auto tx = db.begin_transaction();
      const bool commit = rng() % 2 == 0;
      EdgeModel after = m;
      const int steps = 1 + static_cast<int>(rng() % 5);
      for (int k = 0; k < steps && !after.edges.empty(); ++k) {
        const uint64_t x = after.any_edge(rng);
        switch (rng() % 4) {
          case 0: {
            const Value v = Value::int64(int64_t(rng() % 100));
            auto r = tx->execute_plan(edge_plan(x, v));
            ASSERT_TRUE(r.ok()) << r.error().to_string();
            after.edges[x].props["q"] = v;
            break;
          }
          case 1:
            // A stored null reads as no value.
            ASSERT_TRUE(tx->execute_plan(edge_plan(x, Value::null())).ok());
            after.edges[x].props.erase("q");
            break;
          case 2:
            ASSERT_TRUE(tx->execute_plan(edge_plan(x, std::nullopt)).ok());
            after.edges.erase(x);
            break;
          default:
            // Creations only where the transaction rolls back: their ids are
            // not known here, and their values must leave nothing behind.
            if (!commit) {
              auto r = tx->execute_plan(new_edge_plan(kTypes[rng() % kTypes.size()]));
              ASSERT_TRUE(r.ok()) << r.error().to_string();
            }
        }
      }
      if (commit) {
        ASSERT_TRUE(tx->commit().ok());
        m = std::move(after);
      } else {
        ASSERT_TRUE(tx->rollback().ok());
      }
    }
  }
}

TEST(EdgePropertyReads, AgreeWithAModelOverInterleavedTypes) {
  MemoryFileSystem fs;
  Config config = persistent_config("/db", &fs);
  auto db = open_or_die(config);
  EdgeModel model;
  std::mt19937_64 rng(17);
  for (int i = 0; i < 60; ++i) model.nodes.push_back(db->create_node(std::vector<std::string>{"N"})->value);
  // Edges made in one random order of types, values of several kinds, then
  // a mix of every change.
  for (int step = 0; step < 6000; ++step) {
    random_change(*db, model, rng);
    if (HasFatalFailure()) return;
    if (step % 97 == 96) expect_walk_values(*db, model, "step " + std::to_string(step));
    if (step % 1500 == 1499) {
      expect_reads(*db, model, "step " + std::to_string(step));
      // The same graph through a reopen of the log, which goes on from there.
      auto copy = fs.copy();
      Config again = persistent_config("/db", copy.get());
      auto reopened = open_or_die(again);
      expect_reads(*reopened, model, "reopened at step " + std::to_string(step));
      expect_walk_values(*reopened, model, "reopened at step " + std::to_string(step));
    }
  }
  // Most edges gone, then new ones: ids and values left by the deleted.
  std::vector<uint64_t> ids;
  for (const auto& [id, e] : model.edges) ids.push_back(id);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i % 5 == 0) continue;
    ASSERT_TRUE(db->delete_edge(EdgeId(ids[i])).ok());
    model.edges.erase(ids[i]);
  }
  for (int step = 0; step < 800; ++step) {
    random_change(*db, model, rng);
    if (HasFatalFailure()) return;
  }
  expect_reads(*db, model, "after thinning");
  expect_walk_values(*db, model, "after thinning");
  // The walks read most values from the lists carried beside the adjacency.
  EXPECT_GT(db->store()->carried_values_footprint().entries, model.edges.size());
  db.reset();
  auto reopened = open_or_die(config);
  expect_reads(*reopened, model, "reopened at the end");
  expect_walk_values(*reopened, model, "reopened at the end");
}

}  // namespace
}  // namespace velmora::engine
