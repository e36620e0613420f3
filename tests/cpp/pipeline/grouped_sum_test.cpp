// SUM, MIN and MAX of grouped rows against the same queries planned row by
// row (every plan switch off): random graphs whose values are integers near
// the 64-bit limits, floats that add up exactly in any order, texts, booleans
// and gaps, summed through every plan that makes parts of a group's sum
// (grouping by node first, sums along a hop, rows weighing their hop
// counts). The parts must give what the rows give, exactly: the integer
// total when it fits, a float once a float joins, the overflow error only
// when the true total does not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "random_graph.h"
#include "sqlite_mirror.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora::pipeline_test {
namespace {

using common::Value;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

template <class T>
const T& pick(std::mt19937_64& rng, const std::vector<T>& v) {
  return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
}

// The values of one graph: near the limits always, floats in some graphs.
std::vector<std::optional<Value>> value_pool(std::mt19937_64& rng) {
  std::vector<std::optional<Value>> pool = {
      std::nullopt,         Value::int64(kMax),    Value::int64(kMax - 7), Value::int64(kMin + 1),
      Value::int64(kMin),   Value::int64(3),       Value::int64(-4),       Value::string("s"),
      Value::boolean(true), Value::null()};
  if (std::bernoulli_distribution(0.5)(rng)) {
    for (double d : {0.5, -0.25, 1.5}) pool.push_back(Value::float64(d));
  }
  return pool;
}

std::shared_ptr<core::LpgStore> random_store(std::mt19937_64& rng) {
  RandomGraph shape = RandomGraph::generate(rng);
  auto store = shape.new_store(std::bernoulli_distribution(0.75)(rng));
  const auto pool = value_pool(rng);
  for (const auto& e : shape.edges) {
    if (auto v = pick(rng, pool)) store->set_edge_property(common::EdgeId(e.id), "q", *v);
  }
  for (const auto& n : shape.nodes) {
    if (auto v = pick(rng, pool)) store->set_node_property(common::NodeId(n.id), "v", *v);
  }
  return store;
}

struct Query {
  const char* text;
  size_t keys;  // the leading columns that group
};

// Each shape makes parts of a group's sum in some plan.
const Query kQueries[] = {
    // By a property of a node that stands in several rows: grouped by node first.
    {"MATCH (a)-[e:R|S]->(b) RETURN b.x AS g, sum(e.q), count(e.q), min(e.q), max(e.q)", 1},
    {"MATCH (a)-[e]->(b) RETURN b.x AS g, sum(b.v), sum(a.v), min(a.v), max(b.v)", 1},
    {"MATCH (a)-[e:R|S]->(b)-[f]->(c) RETURN c.x AS g, a.x AS h, sum(e.q), sum(c.v), max(f.q)", 2},
    // Through WITH.
    {"MATCH (a)-[e:R|S]->(b) WITH b, e.q AS v RETURN b.x AS g, sum(v), min(v)", 1},
    {"MATCH (a)-[e]->(b) WITH b.x AS g, e.q AS v RETURN g, sum(v), max(v)", 1},
    // Along a hop of one type: summed per node as the edges are walked.
    {"MATCH (a)-[e:R]->(b) RETURN b.x AS g, sum(e.q), count(e)", 1},
    {"MATCH (a)<-[e:S]-(b) RETURN a, sum(e.q)", 1},
    {"MATCH (a)-[e:S]->(b) RETURN sum(e.q), count(e)", 0},
    // Rows weighing the count of the hops hanging off them.
    {"MATCH (a)-[e:R]->(b) RETURN a.x AS g, sum(a.v), min(a.v), max(a.v), count(e)", 1},
    {"MATCH (a)-[e:R]->(b) RETURN sum(a.v), count(b)", 0},
};

struct Outcome {
  std::vector<std::string> rows;  // sorted texts of the rows
  std::string error;
};

Outcome run(engine::Session& session, const char* text, const query::PlanOptions& options) {
  session.plan_options() = options;
  auto result = session.execute(text);
  if (!result.ok()) return {{}, result.error().to_string()};
  Outcome out;
  for (const auto& row : result->rows) {
    std::string t;
    for (const auto& v : row) {
      // Floats in full: the parts must give the very same number.
      if (v.is(Value::Kind::Float64)) {
        char text[40];
        std::snprintf(text, sizeof text, "f:%.17g", v.as_float64());
        t += text;
      } else {
        t += cell_text(v);
      }
      t += " ";
    }
    out.rows.push_back(std::move(t));
  }
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

std::string show(const Outcome& o) {
  std::string t = o.error;
  for (const auto& r : o.rows) t += "\n  " + r;
  return t;
}

TEST(GroupedSumTest, PartsOfAGroupSumToWhatItsRowsSum) {
  std::vector<std::pair<const char*, query::PlanOptions>> variants = {{"default", {}}};
  auto with_off = [&](const char* name, bool query::PlanOptions::*off) {
    query::PlanOptions o;
    o.*off = false;
    variants.emplace_back(name, o);
  };
  with_off("not by node", &query::PlanOptions::group_by_node);
  with_off("not summed", &query::PlanOptions::summed_hops);
  with_off("not weighted", &query::PlanOptions::weighted_aggregates);
  with_off("not walked", &query::PlanOptions::count_from_walk);
  for (int seed = 1; seed <= 60; ++seed) {
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 104729);
    auto store = random_store(rng);
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    for (const Query& q : kQueries) {
      SCOPED_TRACE("graph " + std::to_string(seed) + ": " + q.text);
      const Outcome rows = run(session, q.text, query::PlanOptions::none());
      for (const auto& [name, options] : variants) {
        const Outcome got = run(session, q.text, options);
        EXPECT_TRUE(got.error == rows.error && got.rows == rows.rows)
            << name << ": " << show(got) << "\nrow by row: " << show(rows);
      }
    }
  }
}

// The cases of one node whose own part does not fit 64 bits.
TEST(GroupedSumTest, ANodesPartBeyond64BitsInAGroupThatFits) {
  struct Case {
    std::optional<Value> w;  // the weight of Y's loop; none: no such edge
    std::string sum;         // the group's sum, or the error
  };
  const std::vector<Case> cases = {
      {Value::int64(-10), "i:9223372036854775802"},
      {Value::float64(0.5), "f:9.2233720368547758e+18"},
      {Value::int64(5), "Query error: execution error: Integer overflow in SUM"},
      {std::nullopt, "Query error: execution error: Integer overflow in SUM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sum);
    auto store = core::LpgStore::with_config({});
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    const common::EpochId epoch(0);
    auto node = [&](std::vector<std::string> labels) {
      return common::NodeId(
          store->create_node_versioned(std::span<const std::string>(labels), epoch, common::kSystemTx).value);
    };
    auto edge = [&](common::NodeId from, common::NodeId to, const char* type, std::optional<Value> w) {
      const common::EdgeId id(store->create_edge_versioned(from, to, type, epoch, common::kSystemTx).value);
      if (w) store->set_edge_property(id, "w", *w);
    };
    const common::NodeId y = node({"A", "C"}), x = node({"C"}), z = node({"B"});
    edge(x, x, "S", Value::int64(5));
    edge(x, x, "S", Value::int64(kMax));
    edge(z, y, "R", std::nullopt);
    if (c.w) edge(y, y, "S", c.w);
    for (const char* text : {"MATCH (n0:C)-[h0:R|S]->(n1:C) RETURN n1.g AS g0, sum(h0.w) AS s",
                             "MATCH (n0:C)-[h0:R|S]->(n1:C) WITH n1, h0.w AS v RETURN n1.g AS g0, sum(v) AS s",
                             "MATCH (n0:C)-[h0:S]->(n1:C) RETURN n1.g AS g0, sum(h0.w) AS s"}) {
      SCOPED_TRACE(text);
      for (const auto& options : {query::PlanOptions{}, query::PlanOptions::none()}) {
        const Outcome got = run(session, text, options);
        EXPECT_EQ(got.error.empty() ? got.rows.at(0) : got.error,
                  got.error.empty() ? "null " + c.sum + " " : c.sum);
      }
    }
  }
}

}  // namespace
}  // namespace velmora::pipeline_test
