// A statement's working memory held to the database's limit: statements
// that would hold far more end with the limit's error, serial and split
// alike, change nothing, and the next statement runs; a statement that
// would take gigabytes ends in bounded memory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "parallel/split_options.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/parallel/parallel_operator.h"
#include "velmora/query/logical_plan.h"

namespace velmora::engine {
namespace {

using common::Value;
using query::LogicalExpression;
using query::LogicalOperator;
using namespace testing;

constexpr uint64_t kLimit = uint64_t{4} << 20;

// `n` nodes :P {x: 0..n-1}.
std::shared_ptr<VelmoraDB> people(int n, std::optional<size_t> limit, size_t threads = 1) {
  Config config = Config::defaults();
  config.memory_limit = limit;
  config.threads = threads;
  auto db = open_or_die(config);
  for (int i = 0; i < n; ++i) {
    const common::NodeId id = *db->create_node(std::vector<std::string>{"P"});
    EXPECT_TRUE(db->set_node_property(id, "x", Value::int64(i)).ok());
  }
  return db;
}

std::string outcome(const common::Result<QueryResult>& r) {
  if (!r.ok()) return r.error().to_string();
  return "ok, " + std::to_string(r->rows.size()) + " rows";
}

// Each over 2,000 x 2,000 rows, holding far more than 4 MiB: groups, sorted
// rows, the rows an ORDER BY with a large LIMIT keeps, a collected list,
// DISTINCT rows, and the rows of the result.
const char* const kHungry[] = {
    "MATCH (a:P), (b:P) WITH a.x * 2000 + b.x AS k RETURN k, count() AS c",
    "MATCH (a:P), (b:P) RETURN a.x AS x, b.x AS y ORDER BY y, x",
    "MATCH (a:P), (b:P) RETURN a.x AS x, b.x AS y ORDER BY y LIMIT 3000000",
    "MATCH (a:P), (b:P) RETURN collect(b.x) AS l",
    "MATCH (a:P), (b:P) RETURN DISTINCT a.x * 2000 + b.x AS k",
    "MATCH (a:P), (b:P) RETURN a.x, b.x",
};

query::OperatorPtr scan(const char* variable) {
  query::NodeScanOp s;
  s.variable = variable;
  s.label = "P";
  return query::box(LogicalOperator(std::move(s)));
}

query::OperatorPtr cross(query::OperatorPtr left, query::OperatorPtr right) {
  query::JoinOp j;
  j.left = std::move(left);
  j.right = std::move(right);
  return query::box(LogicalOperator(std::move(j)));
}

query::LogicalPlan aggregate(query::AggregateExpr aggregate, query::OperatorPtr input) {
  query::AggregateOp op;
  op.aggregates.push_back(std::move(aggregate));
  op.input = std::move(input);
  return query::LogicalPlan{LogicalOperator(std::move(op))};
}

// Statements the text cannot say: a join of a x b with c x d on a = c (its
// build side 2,000 x 2,000 rows), and a count of distinct values.
std::vector<std::pair<std::string, std::function<query::LogicalPlan()>>> hungry_plans() {
  return {
      {"join",
       [] {
         query::JoinOp join;
         join.left = cross(scan("a"), scan("b"));
         join.right = cross(scan("c"), scan("d"));
         join.join_type = query::JoinType::Inner;
         join.conditions.push_back(query::JoinCondition{LogicalExpression::variable("a"), LogicalExpression::variable("c")});
         return aggregate(query::AggregateExpr{query::AggregateFunction::Count, std::nullopt, false, "n"},
                          query::box(LogicalOperator(std::move(join))));
       }},
      {"count distinct",
       [] {
         auto key = LogicalExpression::binary(
             LogicalExpression::binary(LogicalExpression::property("a", "x"), query::BinaryOp::Mul,
                                       LogicalExpression::literal(Value::int64(2000))),
             query::BinaryOp::Add, LogicalExpression::property("b", "x"));
         query::ProjectOp project;
         project.projections.push_back(query::Projection{std::move(key), "k"});
         project.input = cross(scan("a"), scan("b"));
         return aggregate(query::AggregateExpr{query::AggregateFunction::Count, LogicalExpression::variable("k"), true, "n"},
                          query::box(LogicalOperator(std::move(project))));
       }},
  };
}

TEST(MemoryLimit, HungryStatementsFailWithTheLimitAndTheNextOneRuns) {
  auto db = people(2000, kLimit);
  const std::string error = execution::memory_limit_error(kLimit).to_string();
  EXPECT_EQ(error, "Query error: execution error: Statement memory limit of 4194304 bytes exceeded");
  for (const char* text : kHungry) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(db->execute(text)), error);
    auto next = db->execute("MATCH (n:P) WHERE n.x < 10 RETURN count(n), sum(n.x)");
    ASSERT_TRUE(next.ok()) << next.error().to_string();
    EXPECT_EQ(next->rows.at(0).at(1), Value::int64(45));
  }
  for (const auto& [name, plan] : hungry_plans()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(db->execute_plan(plan())), error);
  }
}

TEST(MemoryLimit, SplitAndSerialPlansShareOneAccount) {
  auto store = core::LpgStore::with_config({});
  for (int64_t i = 0; i < 2000; ++i) {
    const common::NodeId id = store->create_node_versioned({"P"}, common::EpochId(0), common::kSystemTx);
    store->set_node_property(id, "x", Value::int64(i));
  }
  auto manager = std::make_shared<TransactionManager>();
  const query::PlanOptions plans[] = {parallel_test::serial(), parallel_test::split(4, 64)};
  const std::string error = execution::memory_limit_error(kLimit).to_string();
  const size_t runs_before = execution::ParallelOperator::runs();
  for (const query::PlanOptions& options : plans) {
    Session session(store, manager);
    session.plan_options() = options;
    session.set_memory_limit(kLimit);
    for (const char* text : kHungry) {
      SCOPED_TRACE(std::string(text) + (options.parallel ? ", split" : ", serial"));
      EXPECT_EQ(outcome(session.execute(text)), error);
    }
    for (const auto& [name, plan] : hungry_plans()) {
      SCOPED_TRACE(name + (options.parallel ? ", split" : ", serial"));
      EXPECT_EQ(outcome(session.execute_plan(plan())), error);
    }
    // Within the limit the same session answers.
    auto small = session.execute("MATCH (a:P), (b:P) WHERE a.x < 3 AND b.x < 3 RETURN collect(b.x) AS l");
    ASSERT_TRUE(small.ok()) << small.error().to_string();
    EXPECT_EQ(small->rows.at(0).at(0).as_list().size(), 9u);
  }
  // The split plans ran as copies, each charging the one account.
  EXPECT_GT(execution::ParallelOperator::runs(), runs_before);
  // Without a limit the session holds what it needs.
  Session unlimited(store, manager);
  auto all = unlimited.execute("MATCH (a:P), (b:P) WHERE a.x < 1000 RETURN DISTINCT a.x * 2000 + b.x AS k");
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_EQ(all->rows.size(), 2'000'000u);
}

// SET n.x = 1 for every row of n:P x a:P, the rows then collected: the
// writes are made before the collection passes the limit.
query::LogicalPlan writes_then_collects() {
  query::SetPropertyOp set;
  set.variable = "n";
  set.properties.emplace_back("x", LogicalExpression::literal(Value::int64(1)));
  set.input = cross(scan("n"), scan("a"));
  return aggregate(query::AggregateExpr{query::AggregateFunction::Collect, LogicalExpression::property("a", "x"), false, "l"},
                   query::box(LogicalOperator(std::move(set))));
}

TEST(MemoryLimit, AStatementPastTheLimitChangesNothing) {
  for (bool persistent : {false, true}) {
    for (bool in_tx : {false, true}) {
      SCOPED_TRACE(std::string(persistent ? "persistent" : "in memory") + (in_tx ? ", in a transaction" : ""));
      TempDir dir;
      Config config = persistent ? persistent_config(dir.path()) : Config::defaults();
      config.memory_limit = kLimit;
      auto db = open_or_die(config);
      for (int i = 0; i < 1500; ++i) {
        const common::NodeId id = *db->create_node(std::vector<std::string>{"P"});
        ASSERT_TRUE(db->set_node_property(id, "x", Value::int64(i)).ok());
      }
      auto tx = in_tx ? db->begin_transaction() : nullptr;
      if (tx) {
        ASSERT_TRUE(tx->execute("INSERT (:Earlier)").ok());
      }
      const std::string before = dump(*db);
      auto r = tx ? tx->execute_plan(writes_then_collects()) : db->execute_plan(writes_then_collects());
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(execution::is_memory_limit_error(r.error())) << r.error().to_string();
      EXPECT_EQ(dump(*db), before);
      if (tx) {
        ASSERT_TRUE(tx->execute("INSERT (:Later)").ok());
        ASSERT_TRUE(tx->commit().ok());
      }
      auto count = db->execute("MATCH (n:Later) RETURN count(n)");
      ASSERT_TRUE(count.ok());
      EXPECT_EQ(count->rows.at(0).at(0), Value::int64(in_tx ? 1 : 0));
    }
  }
}

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
uint64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// 8,000 x 8,000 values collected would take more than a gigabyte: under a
// limit of 64 MiB the statement ends with the error, and the process's peak
// stays within a few times the limit. Run in a child process, whose peak
// is its own.
TEST(MemoryLimit, AStatementOfGigabytesEndsInBoundedMemory) {
  constexpr uint64_t kBound = uint64_t{64} << 20;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    auto db = people(8000, kBound, 4);
    const uint64_t baseline = status_bytes("VmRSS");
    auto r = db->execute("MATCH (a:P), (b:P) RETURN collect(b.x) AS l");
    const uint64_t grown = status_bytes("VmHWM") - baseline;
    const std::string report = outcome(r) + ", grew by " + std::to_string(grown >> 20) + " MiB";
    ssize_t written = write(pipe_fds[1], report.data(), report.size());
    (void)written;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine and maps shadow
    // memory: the resident size then says little of the statement's own.
    constexpr bool kResidentSizeTells = false;
#else
    constexpr bool kResidentSizeTells = true;
#endif
    const bool bounded = !r.ok() && execution::is_memory_limit_error(r.error()) &&
                         (!kResidentSizeTells || grown < 4 * kBound);
    _exit(bounded ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
}

}  // namespace
}  // namespace velmora::engine
