// Which statements split over threads: those whose driving scan lists many
// nodes, whatever the rows above it, or fewer nodes that lead to many rows; a kept tree serves again with its
// copies, and with as many as the statement may use at the time; a split
// statement's answer comes from one state of the graph while writers work.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/execution/parallel/parallel_operator.h"
#include "velmora/query/kept_trees.h"

namespace velmora::engine {
namespace {

using common::EpochId;
using common::NodeId;
using common::Value;

constexpr size_t kHubs = 20;
constexpr size_t kLeavesPerHub = 150;

// kHubs :Hub nodes, each with kLeavesPerHub R edges to :Leaf nodes of their own;
// every leaf's x is its number, every hub's 1.
std::shared_ptr<core::LpgStore> hubs_and_leaves() {
  auto store = core::LpgStore::with_config({});
  int64_t n = 0;
  for (size_t h = 0; h < kHubs; ++h) {
    const NodeId hub = store->create_node_versioned({"Hub"}, EpochId(0), common::kSystemTx);
    store->set_node_property(hub, "x", Value::int64(1));
    for (size_t l = 0; l < kLeavesPerHub; ++l) {
      const NodeId leaf = store->create_node_versioned({"Leaf"}, EpochId(0), common::kSystemTx);
      store->set_node_property(leaf, "x", Value::int64(n++));
      store->create_edge_versioned(hub, leaf, "R", EpochId(0), common::kSystemTx);
    }
  }
  return store;
}

// Splits over 8 threads, started at once, when the driving scan lists `rows` nodes or more.
query::PlanOptions split_from(double rows) {
  query::PlanOptions o;
  o.threads = 8;
  o.morsel_size = 16;
  o.parallel_rows = rows;
  o.parallel_after = std::chrono::nanoseconds(0);
  return o;
}

int64_t scalar(const common::Result<QueryResult>& r) {
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  if (!r.ok() || r->rows.size() != 1) return -1;
  return r->rows[0][0].as_int64();
}

// Sets VELMORA_THREADS for as long as it lives.
class ThreadCap {
 public:
  explicit ThreadCap(const char* value) {
    if (const char* old = std::getenv("VELMORA_THREADS")) saved_ = old;
    setenv("VELMORA_THREADS", value, 1);
  }
  ~ThreadCap() {
    if (saved_.empty()) {
      unsetenv("VELMORA_THREADS");
    } else {
      setenv("VELMORA_THREADS", saved_.c_str(), 1);
    }
  }

 private:
  std::string saved_;
};

TEST(SplitChoiceTest, OnlyScansOfManyNodesSplit) {
  auto store = hubs_and_leaves();
  Session session(store, std::make_shared<TransactionManager>());
  session.plan_options() = split_from(1000);
  const int64_t leaves = kHubs * kLeavesPerHub;
  struct Case {
    const char* query;
    int64_t answer;
    bool splits;
  };
  const Case cases[] = {
      // 3,000 leaves listed.
      {"MATCH (l:Leaf) RETURN count()", leaves, true},
      {"MATCH (l:Leaf) WHERE l.x >= 0 RETURN count(l)", leaves, true},
      // 20 hubs listed; the 3,000 rows above them are counted, or few.
      {"MATCH (h:Hub)-[:R]->(l) RETURN count()", leaves, false},
      {"MATCH (h:Hub)-[:R]->(l) RETURN h.x AS k, count() AS n", leaves, false},
      // Anchored: one node found by its id.
      {"MATCH (l:Leaf)<-[:R]-(h) WHERE id(l) = 30 RETURN count(h)", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const size_t before = execution::ParallelOperator::runs();
    const auto result = session.execute(c.query);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    ASSERT_FALSE(result->rows.empty());
    EXPECT_EQ(result->rows.back().back().as_int64(), c.answer);
    EXPECT_EQ(execution::ParallelOperator::runs() - before, c.splits ? 1u : 0u);
  }
}

// An equality over a label whose value many of its nodes hold splits as a
// scan (a seek lists them all on one thread); one that few hold is sought.
// DISTINCT splits, its copies' rows told apart again when merged.
TEST(SplitChoiceTest, CommonEqualitiesAndDistinctSplit) {
  auto store = core::LpgStore::with_config({});
  for (int64_t i = 0; i < 3'000; ++i) {
    const NodeId n = store->create_node_versioned({"N"}, EpochId(0), common::kSystemTx);
    store->set_node_property(n, "x", Value::int64(i % 2));
    store->set_node_property(n, "u", Value::int64(i));
    if (i % 3 != 0) store->set_node_property(n, "m", Value::int64(i % 5));  // some null
  }
  Session session(store, std::make_shared<TransactionManager>());
  struct Case {
    const char* query;
    bool splits;
  };
  const Case cases[] = {
      {"MATCH (n:N) WHERE n.x = 0 RETURN count(), sum(n.u)", true},
      {"MATCH (n:N) WHERE n.u = 7 RETURN count(), sum(n.u)", false},
      {"MATCH (n:N) RETURN DISTINCT n.x", true},
      {"MATCH (n:N) RETURN DISTINCT n.m, n.x", true},
      {"MATCH (n:N) WITH DISTINCT n.m AS m RETURN count(), sum(m)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    session.plan_options() = query::PlanOptions{};
    session.plan_options().parallel = false;
    auto serial = session.execute(c.query);
    ASSERT_TRUE(serial.ok()) << serial.error().to_string();
    session.plan_options() = split_from(1000);
    const size_t before = execution::ParallelOperator::runs();
    auto split = session.execute(c.query);
    ASSERT_TRUE(split.ok()) << split.error().to_string();
    EXPECT_EQ(execution::ParallelOperator::runs() - before, c.splits ? 1u : 0u);
    auto rows = [](const QueryResult& r) {
      std::vector<std::string> out;
      for (const auto& row : r.rows) {
        std::string line;
        for (const Value& v : row) line += v.debug_string() + " | ";
        out.push_back(std::move(line));
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(rows(*split), rows(*serial));
  }
}

// A grouping key or a DISTINCT value without a value (a property the node
// lacks) keeps none when the copies' groups merge: such rows make one group,
// which never compares, on one thread as split.
TEST(SplitChoiceTest, KeysWithoutAValueKeepNoneWhenCopiesMerge) {
  auto store = core::LpgStore::with_config({});
  for (int64_t i = 0; i < 3'000; ++i) {
    const NodeId n = store->create_node_versioned({"N"}, EpochId(0), common::kSystemTx);
    if (i % 3 != 0) store->set_node_property(n, "m", Value::int64(i % 5));  // 1,000 without
  }
  Session session(store, std::make_shared<TransactionManager>());
  struct Case {
    const char* query;
    std::vector<int64_t> answer;
  };
  const Case cases[] = {
      {"MATCH (n:N) WITH n.m AS m, count() AS c WHERE m <> 9 RETURN count(), sum(c)", {5, 2'000}},
      {"MATCH (n:N) WITH n.m AS m, count() AS c WHERE coalesce(m, 9) = 9 RETURN count(), sum(c)", {1, 1'000}},
      {"MATCH (n:N) WITH DISTINCT n.m AS m WHERE m <> 9 RETURN count()", {5}},
  };
  for (const bool split : {false, true}) {
    session.plan_options() = split ? split_from(1000) : query::PlanOptions{};
    session.plan_options().parallel = split;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.query) + (split ? " (split)" : ""));
      const size_t before = execution::ParallelOperator::runs();
      auto result = session.execute(c.query);
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      EXPECT_EQ(execution::ParallelOperator::runs() > before, split);
      ASSERT_EQ(result->rows.size(), 1u);
      std::vector<int64_t> row;
      for (const Value& v : result->rows[0]) row.push_back(v.is_null() ? -1 : v.as_int64());
      EXPECT_EQ(row, c.answer);
    }
  }
}

TEST(SplitChoiceTest, AScanOfFewNodesSplitsWhenItsRowsAreEstimatedMany) {
  auto store = hubs_and_leaves();
  Session session(store, std::make_shared<TransactionManager>());
  const int64_t leaves = kHubs * kLeavesPerHub;
  // 20 hubs listed, 3,000 rows estimated above them (150 edges from each).
  struct Case {
    double work;
    bool splits;
  };
  for (const Case c : {Case{2'000, true}, Case{4'000, false}}) {
    SCOPED_TRACE(c.work);
    session.plan_options() = split_from(1000);
    session.plan_options().morsel_size = 0;  // chosen from the 20 nodes: one or two each
    session.plan_options().parallel_work = c.work;
    const size_t before = execution::ParallelOperator::runs();
    const auto result = session.execute("MATCH (h:Hub)-[:R]->(l) RETURN h.x AS k, count() AS n");
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    ASSERT_EQ(result->rows.size(), 1u);
    EXPECT_EQ(result->rows[0][1].as_int64(), leaves);
    EXPECT_EQ(execution::ParallelOperator::runs() - before, c.splits ? 1u : 0u);
  }
}

TEST(SplitChoiceTest, AKeptTreeServesAgainWithItsCopies) {
  auto store = hubs_and_leaves();
  query::KeptTrees trees(std::chrono::hours(1));  // runs of any length kept
  Session session(store, std::make_shared<TransactionManager>(), std::nullopt, std::nullopt, &trees);
  session.plan_options() = split_from(1000);
  const char* query = "MATCH (l:Leaf) WHERE l.x >= 0 RETURN sum(l.x)";
  const int64_t leaves = kHubs * kLeavesPerHub;
  const int64_t leaf_sum = (leaves - 1) * leaves / 2;
  for (int call = 0; call < 3; ++call) {
    const size_t before = execution::ParallelOperator::runs();
    EXPECT_EQ(scalar(session.execute(query)), leaf_sum + 1000 * call) << "call " << call;
    EXPECT_EQ(execution::ParallelOperator::runs() - before, 1u) << "call " << call;
    EXPECT_EQ(trees.plans(), 1u);
    // Seen by the next call, whose tree is the one kept (the figures hold).
    store->set_node_property(store->create_node_versioned({"Leaf"}, EpochId(0), common::kSystemTx), "x",
                             Value::int64(1000));
  }
  {
    // Capped to one thread: the tree of eight copies does not serve.
    ThreadCap cap("1");
    const size_t before = execution::ParallelOperator::runs();
    EXPECT_EQ(scalar(session.execute(query)), leaf_sum + 3000);
    EXPECT_EQ(execution::ParallelOperator::runs(), before);
  }
  const size_t before = execution::ParallelOperator::runs();
  EXPECT_EQ(scalar(session.execute(query)), leaf_sum + 3000);
  EXPECT_EQ(execution::ParallelOperator::runs() - before, 1u);
}

}  // namespace
}  // namespace velmora::engine
