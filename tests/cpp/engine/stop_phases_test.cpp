// A stop at each phase of a write, placed exactly by hooks the write calls on
// its way: between the batches of a large deletion, after the operators and
// before the commit point (the entity lookup of the statement's rows), and
// after the commit point (the gate let go before the log append). Until the
// commit point a stop undoes the statement; after it the statement is done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/change_undo.h"
#include "velmora/engine/transaction.h"
#include "velmora/execution/operator/mutation/graph_writer.h"
#include "velmora/execution/operator/stop_request.h"
#include "velmora/query/run_gate.h"

namespace velmora::engine {
namespace {

using common::EpochId;
using common::NodeId;
using common::Value;
using namespace testing;

// Admits every write, and raises `flag` as the `nth` one (counted from 1) is admitted.
class StopAtWrite final : public execution::ChangeRecorder {
 public:
  StopAtWrite(execution::StopFlag& flag, size_t nth) : flag_(flag), nth_(nth) {}
  common::Status write(execution::TouchedEntities touched, bool creates,
                       absl::FunctionRef<execution::WriteOutcome()> apply) override {
    (void)touched;
    (void)creates;
    if (++writes == nth_) flag_.request();
    (void)apply();
    return {};
  }
  size_t writes = 0;

 private:
  execution::StopFlag& flag_;
  size_t nth_;
};

// A deletion of many nodes stops at the batch after the write that saw the
// stop raised: what the batches before did is recorded, and undoing it gives
// the graph back whole. A stop raised in the last batch finds no batch after
// it (the statement's own checks after its operators take it from there).
TEST(StopPhases, ADeletionStopsBetweenItsBatches) {
  constexpr size_t kNodes = 1000;  // four batches
  for (size_t nth : {size_t(1), size_t(255), size_t(256), size_t(257), size_t(700), size_t(768), size_t(769),
                     kNodes}) {
    SCOPED_TRACE("stop raised at write " + std::to_string(nth));
    std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
    std::vector<NodeId> ids;
    for (size_t i = 0; i < kNodes; ++i) {
      ids.push_back(store->create_node_versioned({"P"}, EpochId(0), common::kSystemTx));
      store->set_node_property(ids.back(), "i", Value::int64(int64_t(i)));
      if (i > 0) store->create_edge_versioned(ids[i - 1], ids[i], "R", EpochId(0), common::kSystemTx);
    }
    auto seen = [&] { return dump_store(*store, EpochId(1)) + dump_store(*store, EpochId(1000)); };
    const std::string before = seen();
    execution::StopFlag flag;
    StopAtWrite recorder(flag, nth);
    common::Result<int64_t> deleted = [&] {
      execution::WatchStop watch(&flag);
      execution::GraphWriter writer(*store, recorder, execution::WriteView{EpochId(1), common::kSystemTx});
      return writer.delete_nodes(ids, /*detach=*/true);
    }();
    const bool in_last_batch = nth > 768;
    if (in_last_batch) {
      ASSERT_TRUE(deleted.ok()) << deleted.error().to_string();
      EXPECT_EQ(*deleted, int64_t(kNodes));
    } else {
      ASSERT_FALSE(deleted.ok());
      EXPECT_TRUE(execution::is_stopped_error(deleted.error())) << deleted.error().to_string();
      // The batch that admitted the nth write was its last.
      EXPECT_EQ(recorder.writes, (nth + 255) / 256 * 256);
    }
    undo_changes(*store, recorder.changes);
    EXPECT_EQ(seen(), before);
  }
}

// Raises `flag` when the statement hands on the entities its rows name (after
// its operators, before its commit point), or when it lets its gate go after
// that (before the log append, after the commit point).
class StopHook final : public EntitySink, public query::RunGate {
 public:
  enum class At { Lookup, GateAfterLookup };
  StopHook(execution::StopFlag& flag, At at) : flag_(flag), at_(at) {}

  void start() override {
    looked_up = true;
    if (at_ == At::Lookup) flag_.request();
  }
  void node(core::Node&&) override {}
  void edge(core::Edge&&) override {}
  void release() override {
    if (looked_up && at_ == At::GateAfterLookup) {
      released_after_lookup = true;
      flag_.request();
    }
  }

  bool looked_up = false;
  bool released_after_lookup = false;

 private:
  execution::StopFlag& flag_;
  At at_;
};

const char* const kWrites[] = {"INSERT (:A {x: 1}), (:B)", "DELETE n"};

std::shared_ptr<VelmoraDB> stop_test_graph(const Config& config) {
  auto db = open_or_die(config);
  const NodeId a = *db->create_node_with_props(std::vector<std::string>{"P"}, {{"x", Value::int64(1)}});
  const NodeId b = *db->create_node(std::vector<std::string>{"P"});
  EXPECT_TRUE(db->create_edge(a, b, "R").ok());
  return db;
}

// A stop that comes after the operators' last check, up to the commit point,
// undoes the statement: in and out of a transaction (which goes on), in
// memory and on disk (nothing logged).
TEST(StopPhases, AStopBeforeTheCommitPointUndoesTheStatement) {
  for (const char* statement : kWrites) {
    for (bool persistent : {false, true}) {
      for (bool in_tx : {false, true}) {
        SCOPED_TRACE(std::string(statement) + (persistent ? ", persistent" : ", in memory") +
                     (in_tx ? ", in a transaction" : ""));
        TempDir dir;
        auto db = stop_test_graph(persistent ? persistent_config(dir.path()) : Config::defaults());
        auto tx = in_tx ? db->begin_transaction() : nullptr;
        if (tx) {
          ASSERT_TRUE(tx->execute("INSERT (:Earlier)").ok());
        }
        const std::string before = dump(*db);
        const size_t logged = persistent ? durable_records(dir.path()).size() : 0;
        execution::StopFlag flag;
        StopHook hook(flag, StopHook::At::Lookup);
        common::Result<QueryResult> r = [&] {
          execution::WatchStop watch(&flag);
          return tx ? tx->execute(statement, EntityLookup(hook)) : db->execute(statement, &hook, EntityLookup(hook));
        }();
        ASSERT_TRUE(hook.looked_up);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(execution::is_stopped_error(r.error())) << r.error().to_string();
        flag.clear();
        EXPECT_EQ(dump(*db), before);
        if (persistent) {
          EXPECT_EQ(durable_records(dir.path()).size(), logged);
        }
        if (tx) {
          // The transaction goes on with what it did before the statement.
          EXPECT_EQ(tx->execute("MATCH (n:Earlier) RETURN count(n)")->rows.at(0).at(0).as_int64(), 1);
          ASSERT_TRUE(tx->commit().ok());
        }
        if (persistent) {
          const std::string live = dump(*db);
          ASSERT_TRUE(db->close().ok());
          EXPECT_EQ(dump(*open_or_die(persistent_config(dir.path()))), live);
        }
      }
    }
  }
}

// A stop after the commit point (while the statement waits to append to the
// log) leaves it done, as it would a statement that had returned: kept in
// memory and in the log alike.
TEST(StopPhases, AStopAfterTheCommitPointLeavesTheStatementDone) {
  for (const char* statement : kWrites) {
    SCOPED_TRACE(statement);
    TempDir dir;
    auto db = stop_test_graph(persistent_config(dir.path()));
    const std::string before = dump(*db);
    execution::StopFlag flag;
    StopHook hook(flag, StopHook::At::GateAfterLookup);
    common::Result<QueryResult> r = [&] {
      execution::WatchStop watch(&flag);
      return db->execute(statement, &hook, EntityLookup(hook));
    }();
    ASSERT_TRUE(hook.released_after_lookup);
    EXPECT_TRUE(flag.clear());
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const std::string live = dump(*db);
    EXPECT_NE(live, before);
    ASSERT_TRUE(db->close().ok());
    EXPECT_EQ(dump(*open_or_die(persistent_config(dir.path()))), live);
  }
}

}  // namespace
}  // namespace velmora::engine
