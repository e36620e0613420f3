// What a split statement answers where the copies could each answer
// otherwise: the error of a statement that fails at several rows, the
// minimum or maximum of values that tie, and the build side of a join
// that every copy reads. Each against the serial plan, on 2 and 8 threads,
// run after run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "parallel/split_options.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/execution/operator/join/join_build.h"
#include "velmora/execution/parallel/parallel_operator.h"

namespace velmora::engine {
namespace {

using common::EpochId;
using common::NodeId;
using common::Value;

using parallel_test::serial;
using parallel_test::split;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRuns = 4;
#else
constexpr int kRuns = 20;
#endif

// A cell as text, telling 1 from 1.0 and 0.0 from -0.0.
std::string cell(const Value& v) {
  if (v.is(Value::Kind::Float64)) {
    return (std::signbit(v.as_float64()) ? "-f" : "f") + std::to_string(std::fabs(v.as_float64()));
  }
  return v.debug_string();
}

// The rows of `text` in the order they came, or the error's text.
std::vector<std::string> rows_of(Session& session, const std::string& text) {
  auto result = session.execute(text);
  if (!result.ok()) return {"error: " + result.error().to_string()};
  std::vector<std::string> out;
  for (const auto& row : result->rows) {
    std::string line;
    for (const Value& v : row) line += cell(v) + " | ";
    out.push_back(std::move(line));
  }
  return out;
}

NodeId add_node(core::LpgStore& store, const char* label) {
  return store.create_node_versioned({label}, EpochId(0), common::kSystemTx);
}

// `text` split over 2 and 8 threads, with morsels of 1 to 16 nodes, kRuns
// times each, answers what the serial plan answers.
void expect_serial_answer(Session& session, const std::string& text, bool sorted) {
  SCOPED_TRACE(text);
  session.plan_options() = serial();
  std::vector<std::string> expected = rows_of(session, text);
  if (sorted) std::sort(expected.begin(), expected.end());
  std::mt19937_64 rng(17);
  for (size_t threads : {2, 8}) {
    for (int run = 0; run < kRuns; ++run) {
      const size_t morsel = 1 + rng() % 16;
      session.plan_options() = split(threads, morsel);
      const size_t before = execution::ParallelOperator::runs();
      std::vector<std::string> got = rows_of(session, text);
      if (sorted) std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expected) << threads << " threads, morsels of " << morsel << ", run " << run;
      EXPECT_GT(execution::ParallelOperator::runs(), before);
    }
  }
}

// Two overflows in one statement: `+` at one node, `*` at every node from a
// few after it. Whichever copy fails first, the statement fails as the
// serial plan does, at the earlier node.
TEST(SerialAgreementTest, ASplitStatementFailsWithTheSerialPlansError) {
  auto store = core::LpgStore::with_config({});
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < 6'000; ++i) {
    const NodeId n = add_node(*store, "N");
    store->set_node_property(n, "g", Value::int64(i % 7));
    store->set_node_property(n, "a", Value::int64(i == 2'990 ? kMax : i));
    store->set_node_property(n, "b", Value::int64(i >= 3'000 ? kMax : 1));
  }
  Session session(store, std::make_shared<TransactionManager>());
  for (const char* text : {"MATCH (n) WHERE n.a + 1 > 0 AND n.b * 2 > 0 RETURN count()",
                           "MATCH (n:N) WHERE n.a + 1 > 0 AND n.b * 2 > 0 RETURN n.g, count()",
                           "MATCH (n:N) WITH n, n.a + 1 AS a WHERE n.b * 2 > a RETURN count()"}) {
    session.plan_options() = serial();
    const std::vector<std::string> expected = rows_of(session, text);
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_EQ(expected[0].rfind("error: ", 0), 0u) << expected[0];
    expect_serial_answer(session, text, false);
  }
}

// Values that tie under ORDER BY but are not the same (1 and 1.0, 0.0 and
// -0.0), in every group in both kinds, in no order: a minimum or maximum
// is the one the serial plan holds, the first in the scan's order.
TEST(SerialAgreementTest, MinimaAndMaximaThatTieAreTheSerialPlans) {
  auto store = core::LpgStore::with_config({});
  std::mt19937_64 rng(5);
  for (int i = 0; i < 8'000; ++i) {
    const NodeId n = add_node(*store, "N");
    store->set_node_property(n, "g", Value::int64(static_cast<int64_t>(rng() % 50)));
    store->set_node_property(n, "v", rng() % 2 ? Value::int64(1) : Value::float64(1.0));
    store->set_node_property(n, "z", Value::float64(rng() % 2 ? 0.0 : -0.0));
  }
  Session session(store, std::make_shared<TransactionManager>());
  expect_serial_answer(session, "MATCH (n) RETURN n.g, min(n.v), max(n.v), min(n.z), max(n.z)", true);
  expect_serial_answer(session, "MATCH (n:N) RETURN min(n.v), max(n.v), min(n.z), max(n.z)", false);
}

// A join's build side does not depend on the rows probed: the copies of a
// split statement read one, built once per run as in the serial plan, and
// answer as it does.
TEST(SerialAgreementTest, CopiesShareAJoinsBuildSide) {
  auto store = core::LpgStore::with_config({});
  std::mt19937_64 rng(11);
  std::vector<NodeId> as, bs;
  for (int i = 0; i < 3'000; ++i) {
    as.push_back(add_node(*store, "A"));
    store->set_node_property(as.back(), "x", Value::int64(static_cast<int64_t>(rng() % 500)));
  }
  for (int i = 0; i < 400; ++i) {
    bs.push_back(add_node(*store, "B"));
    store->set_node_property(bs.back(), "x", Value::int64(static_cast<int64_t>(rng() % 500)));
  }
  for (int i = 0; i < 6'000; ++i) {
    store->create_edge_versioned(as[rng() % as.size()], bs[rng() % bs.size()], "R", EpochId(0), common::kSystemTx);
    store->create_edge_versioned(bs[rng() % bs.size()], bs[rng() % bs.size()], "S", EpochId(0), common::kSystemTx);
  }
  Session session(store, std::make_shared<TransactionManager>());
  for (const char* text : {
           "MATCH (a:A), (b:B) WHERE a.x = b.x RETURN count(), sum(b.x)",
           "MATCH (a:A), (b:B) WHERE a.x = b.x RETURN a.x, count()",
           "MATCH (a:A) WITH a OPTIONAL MATCH (a)-[:R]->(b)-[:S]->(c) RETURN count(c)",
           "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b:B)<-[:S]-(c) WHERE c.x > a.x RETURN a.x, count(c)",
           "MATCH (a:A), (b:B) WHERE a.x + b.x = 7 RETURN count()",
       }) {
    SCOPED_TRACE(text);
    session.plan_options() = serial();
    const size_t serial_before = execution::JoinBuild::builds();
    rows_of(session, text);
    const size_t serial_builds = execution::JoinBuild::builds() - serial_before;
    for (size_t threads : {2, 8}) {
      session.plan_options() = split(threads, 16);
      const size_t before = execution::JoinBuild::builds();
      rows_of(session, text);
      EXPECT_EQ(execution::JoinBuild::builds() - before, serial_builds) << threads << " threads";
    }
    expect_serial_answer(session, text, true);
  }
}

}  // namespace
}  // namespace velmora::engine
