// Statements run serially and split over several threads, against answers
// known beforehand: small graphs where a fault the serial and the split plan
// share would go unseen by comparing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "parallel/split_options.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/execution/parallel/parallel_operator.h"

namespace velmora::engine {
namespace {

using common::Value;

using parallel_test::serial;
using parallel_test::split;

// The rows of `text` as texts, sorted; or the error's.
std::vector<std::string> rows_of(Session& session, const std::string& text) {
  auto result = session.execute(text);
  if (!result.ok()) return {"error: " + result.error().to_string()};
  std::vector<std::string> out;
  for (const auto& row : result->rows) {
    std::string line;
    for (const Value& v : row) line += (line.empty() ? "" : " | ") + v.debug_string();
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The plans each case runs under: serial, and split with morsels of one or
// two nodes, so that several copies take part.
const query::PlanOptions kPlans[] = {serial(), split(4, 1), split(3, 2)};

// The label index lists every node that carries the label, also those
// written after a statement's view was fixed: the copies of a split scan
// pass on only the nodes the view sees, as the serial scan does.
TEST(SplitScanVisibilityTest, CopiesPassOnlyTheNodesTheViewSees) {
  auto store = core::LpgStore::with_config({});
  auto manager = std::make_shared<TransactionManager>();
  const common::TxId tx = manager->begin();
  const common::TxId other = manager->begin();
  auto add = [&](int64_t v, common::EpochId epoch, common::TxId by) {
    const auto id = store->create_node_versioned({"N"}, epoch, by);
    store->set_node_property(id, "v", Value::int64(v));
  };
  // The views are at epoch 0: 30 nodes {v: 0..29} were there; another
  // transaction wrote 6 at epoch 1, after the views were fixed; 2 more came
  // then from the transaction, whose own writes it sees whatever their epoch.
  for (int64_t v = 0; v < 30; ++v) add(v, common::EpochId(0), common::kSystemTx);
  for (int64_t v = 100; v < 106; ++v) add(v, common::EpochId(1), other);
  for (int64_t v = 50; v < 52; ++v) add(v, common::EpochId(1), tx);
  ASSERT_EQ(manager->current_epoch(), common::EpochId(0));

  Session outside(store, manager);
  Session in_tx(store, manager, tx);
  struct Case {
    Session* session;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {&outside, "MATCH (n:N) RETURN count(n), sum(n.v), max(n.v)", {"Int64(30) | Int64(435) | Int64(29)"}},
      {&in_tx, "MATCH (n:N) RETURN count(n), sum(n.v), max(n.v)", {"Int64(32) | Int64(536) | Int64(51)"}},
  };
  for (const Case& c : cases) {
    for (const query::PlanOptions& options : kPlans) {
      SCOPED_TRACE(c.text + (c.session == &in_tx ? " inside the transaction" : " outside it") +
                   (options.parallel ? ", split" : ", serial"));
      c.session->plan_options() = options;
      const size_t runs_before = execution::ParallelOperator::runs();
      EXPECT_EQ(rows_of(*c.session, c.text), c.expected);
      // The split plans ran as copies.
      if (options.parallel) {
        EXPECT_GT(execution::ParallelOperator::runs(), runs_before);
      }
    }
  }
}

// A count of nodes or edges counts the cells that hold one: an OPTIONAL
// MATCH's unmatched rows hold nulls. Each count differs from the rows' and
// from the nulls', also per group.
TEST(CountOfValuesTest, CountsTheNodesAndEdgesOfAnOptionalMatch) {
  // :A {v: 0..7}; :R edges to a :B node, two from v = 0 and one from each
  // of v = 1, 2, 3, 5.
  auto store = core::LpgStore::with_config({});
  std::vector<common::NodeId> a;
  for (int64_t v = 0; v < 8; ++v) {
    a.push_back(store->create_node_versioned({"A"}, common::EpochId(0), common::kSystemTx));
    store->set_node_property(a.back(), "v", Value::int64(v));
  }
  const auto b = store->create_node_versioned({"B"}, common::EpochId(0), common::kSystemTx);
  for (size_t from : {0, 0, 1, 2, 3, 5}) {
    store->create_edge_versioned(a[from], b, "R", common::EpochId(0), common::kSystemTx);
  }
  Session session(store, std::make_shared<TransactionManager>());
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // 9 rows, 6 with an edge; even v: 3 of 5, odd v: 3 of 4. The WITH makes
  // the counts read the columns (not count the hops as they are walked).
  const std::vector<Case> cases = {
      {"MATCH (a:A) OPTIONAL MATCH (a)-[e:R]->(b) WITH b, e RETURN count(b), count(e)", {"Int64(6) | Int64(6)"}},
      {"MATCH (a:A) OPTIONAL MATCH (a)-[e:R]->(b) WITH a.v % 2 AS g, b, e RETURN g, count(b), count(e)",
       {"Int64(0) | Int64(3) | Int64(3)", "Int64(1) | Int64(3) | Int64(3)"}},
  };
  for (const Case& c : cases) {
    for (const query::PlanOptions& options : kPlans) {
      SCOPED_TRACE(c.text + (options.parallel ? ", split" : ", serial"));
      session.plan_options() = options;
      const size_t runs_before = execution::ParallelOperator::runs();
      EXPECT_EQ(rows_of(session, c.text), c.expected);
      if (options.parallel) {
        EXPECT_GT(execution::ParallelOperator::runs(), runs_before);
      }
    }
  }
}

}  // namespace
}  // namespace velmora::engine
