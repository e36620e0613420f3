// Statements and transactions through the database object: what reaches the
// log and when, what a rollback or a failed statement leaves behind, and the
// changes the log cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "engine_test_support.h"
#include "pipeline/failing_plan.h"
#include "velmora/engine/transaction.h"
#include "velmora/execution/operator/mutation/write_fault.h"
#include "velmora/execution/operator/stop_request.h"
#include "velmora/query/logical_plan.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::EpochId;
using common::NodeId;
using common::TxId;
using common::Value;
using query::LogicalExpression;
using query::LogicalOperator;
using namespace testing;
using pipeline_test::create_then_fail;

template <class Runner>
std::vector<std::string> rows(Runner& runner, const std::string& q) {
  auto r = runner.execute(q);
  EXPECT_TRUE(r.ok()) << q << ": " << (r.ok() ? "" : r.error().to_string());
  std::vector<std::string> out;
  if (!r.ok()) return out;
  for (const auto& row : r->rows) {
    std::string line;
    for (const auto& v : row) line += (line.empty() ? "" : ", ") + v.debug_string();
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

NodeId cell_node(const QueryResult& r, size_t column) { return NodeId(uint64_t(r.rows.at(0).at(column).as_int64())); }

std::vector<wal::WalRecord> tail_from(std::vector<wal::WalRecord> records, size_t from) {
  records.erase(records.begin(), records.begin() + std::min(from, records.size()));
  return records;
}

// Everything a reader sees, now and at any later epoch, and the statistics.
std::string snapshot(const VelmoraDB& db) {
  const DbStats s = db.stats();
  return dump(db) + dump_store(*db.store(), EpochId(1000)) + "stats " + std::to_string(s.node_count) + " " +
         std::to_string(s.edge_count) + " " + std::to_string(s.property_count) + "\n";
}

// Plans of the changes no statement text reaches.
query::LogicalPlan label_plan(bool add, std::vector<std::string> labels) {
  query::NodeScanOp scan;
  scan.variable = "n";
  if (add) return query::LogicalPlan{query::AddLabelOp{"n", std::move(labels), query::box(LogicalOperator(std::move(scan)))}};
  return query::LogicalPlan{query::RemoveLabelOp{"n", std::move(labels), query::box(LogicalOperator(std::move(scan)))}};
}

TEST(Statements, AutoCommitChangesAreOneGroupOfTheSystemTransaction) {
  TempDir dir;
  const TxId sys = common::kSystemTx;
  std::string before_reopen;
  {
    auto db = open_or_die(persistent_config(dir.path()));
    // A commit first, so that statements write at a later epoch.
    ASSERT_TRUE(db->begin_transaction()->commit().ok());
    auto r = db->execute("INSERT (:A {x: 1, y: 'a'}), (:B)");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const NodeId a = cell_node(*r, 0), b = cell_node(*r, 1);
    std::vector<wal::WalRecord> expected = {
        wal::CreateNode{a, {"A"}}, wal::SetNodeProperty{a, "x", Value::int64(1)},
        wal::SetNodeProperty{a, "y", Value::string("a")}, wal::CreateNode{b, {"B"}}, wal::TxCommit{sys}};
    EXPECT_EQ(durable_records(dir.path()), expected);
    EXPECT_EQ(db->store()->current_epoch(), db->current_epoch());
    EXPECT_EQ(r->viewing_epoch, db->current_epoch());
    EXPECT_EQ(db->node_count(), 2u);
    EXPECT_EQ(db->get_node(a)->properties.size(), 2u);

    // A read logs nothing.
    EXPECT_EQ(rows(*db, "MATCH (n:A) RETURN n.x"), std::vector<std::string>{"Int64(1)"});
    EXPECT_EQ(durable_records(dir.path()).size(), expected.size());

    ASSERT_TRUE(db->execute_plan(set_property_plan("x", Value::int64(5))).ok());
    for (NodeId n : {a, b}) expected.push_back(wal::SetNodeProperty{n, "x", Value::int64(5)});
    expected.push_back(wal::TxCommit{sys});
    EXPECT_EQ(durable_records(dir.path()), expected);

    // DELETE removes each node's edges first, and logs them so.
    const EdgeId ab = *db->create_edge(a, b, "T"), bb = *db->create_edge(b, b, "L");
    const size_t before_delete = durable_records(dir.path()).size();
    ASSERT_TRUE(db->execute("DELETE n").ok());
    EXPECT_EQ(tail_from(durable_records(dir.path()), before_delete),
              (std::vector<wal::WalRecord>{wal::DeleteEdge{ab}, wal::DeleteNode{a}, wal::DeleteEdge{bb},
                                           wal::DeleteNode{b}, wal::TxCommit{sys}}));
    EXPECT_EQ(db->node_count(), 0u);
    EXPECT_EQ(db->edge_count(), 0u);
    ASSERT_TRUE(db->execute("INSERT (:C {z: [1, 2]})").ok());
    before_reopen = dump(*db);
  }
  // A process that ends without closing keeps them all.
  auto db = open_or_die(persistent_config(dir.path()));
  EXPECT_EQ(dump(*db), before_reopen);
  EXPECT_EQ(rows(*db, "MATCH (c:C) RETURN c.z"), std::vector<std::string>{"List([Int64(1), Int64(2)])"});
  // Ids of the deleted nodes are not handed out again.
  EXPECT_EQ(*db->create_node({}), NodeId(3));
}

TEST(Transactions, ChangesReachTheLogAtCommitOnly) {
  TempDir dir;
  std::string committed;
  {
    auto db = open_or_die(persistent_config(dir.path()));
    const NodeId kept = *db->create_node_with_props(std::vector<std::string>{"K"}, {{"x", Value::int64(0)}});
    const size_t base = durable_records(dir.path()).size();

    auto tx = db->begin_transaction();
    auto r = tx->execute("INSERT (:T {x: 1})");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const NodeId t = cell_node(*r, 0);
    EXPECT_EQ(r->tx, std::optional<TxId>(tx->id()));
    ASSERT_TRUE(tx->execute_plan(set_property_plan("y", Value::int64(3))).ok());
    // Before the commit the log holds only the id counters the INSERT reached
    // (others may have seen t: a crash must not hand its id out again).
    const wal::WalRecord t_reserved = wal::ReserveIds{NodeId(t.value + 1), EdgeId(0)};
    EXPECT_EQ(tail_from(durable_records(dir.path()), base), std::vector<wal::WalRecord>{t_reserved});
    // Other readers do not see what it created; another transaction that
    // would write the same nodes fails, changing nothing, until this one ends.
    EXPECT_TRUE(rows(*db, "MATCH (n:T) RETURN n.x").empty());
    auto other = db->begin_transaction();
    auto refused = other->execute_plan(set_property_plan("z", Value::int64(4)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(),
              "Transaction error: Write conflict: Write-write conflict on entity Node(NodeId(0)) held by transaction " +
                  std::to_string(tx->id().value));
    EXPECT_FALSE(db->get_node(kept)->get_property("z"));

    const EpochId epoch = db->current_epoch();
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_EQ(db->current_epoch(), EpochId(epoch.value + 1));
    EXPECT_EQ(db->store()->current_epoch(), db->current_epoch());
    std::vector<wal::WalRecord> group = {t_reserved, wal::CreateNode{t, {"T"}}, wal::SetNodeProperty{t, "x", Value::int64(1)},
                                         wal::SetNodeProperty{kept, "y", Value::int64(3)},
                                         wal::SetNodeProperty{t, "y", Value::int64(3)}, wal::TxCommit{tx->id()}};
    EXPECT_EQ(tail_from(durable_records(dir.path()), base), group);
    // `other` began before that commit: what it changed, `other` cannot.
    refused = other->execute_plan(set_property_plan("z", Value::int64(4)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(),
              "Transaction error: Write conflict: Write-write conflict on entity Node(NodeId(0)) changed at epoch " +
                  std::to_string(db->current_epoch().value) + ", after the transaction began");
    ASSERT_TRUE(other->rollback().ok());
    auto later = db->begin_transaction();
    ASSERT_TRUE(later->execute_plan(set_property_plan("z", Value::int64(4))).ok());
    ASSERT_TRUE(later->commit().ok());
    group.push_back(wal::SetNodeProperty{kept, "z", Value::int64(4)});
    group.push_back(wal::SetNodeProperty{t, "z", Value::int64(4)});
    group.push_back(wal::TxCommit{later->id()});
    EXPECT_EQ(tail_from(durable_records(dir.path()), base), group);
    EXPECT_FALSE(tx->commit().ok());
    committed = dump(*db);

    // A rollback, explicit or by destruction, leaves nothing; none of its
    // changes is logged, only the id counters its INSERT reached (at the
    // INSERT), so that a reopened database never hands out those ids again.
    const size_t logged = durable_records(dir.path()).size();
    const size_t committed_nodes = db->node_count();
    std::vector<wal::WalRecord> reserved;
    for (bool explicit_rollback : {true, false}) {
      auto undone = db->begin_transaction();
      ASSERT_TRUE(undone->execute("INSERT (:U {x: 9})").ok());
      ASSERT_TRUE(undone->execute_plan(set_property_plan("x", Value::int64(8))).ok());
      ASSERT_TRUE(undone->execute("DELETE n").ok());
      EXPECT_EQ(db->node_count(), committed_nodes);  // its deletions are its own
      if (explicit_rollback) {
        ASSERT_TRUE(undone->rollback().ok());
        EXPECT_FALSE(undone->is_active());
      }
      undone.reset();
      EXPECT_EQ(dump(*db), committed);
      reserved.push_back(wal::ReserveIds{db->store()->next_node_id(), db->store()->next_edge_id()});
    }
    EXPECT_EQ(tail_from(durable_records(dir.path()), logged), reserved);
  }
  auto db = open_or_die(persistent_config(dir.path()));
  EXPECT_EQ(dump(*db), committed);
}

// One row per kind of change a transaction's statements make; each is rolled
// back and must leave everything a reader or the statistics show as before.
TEST(Rollback, EveryKindOfChangeLeavesNoTrace) {
  using Step = std::function<common::Result<QueryResult>(Transaction&)>;
  auto text = [](std::string q) { return Step([q](Transaction& tx) { return tx.execute(q); }); };
  auto plan = [](std::function<query::LogicalPlan()> make) {
    return Step([make](Transaction& tx) { return tx.execute_plan(make()); });
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    bool logged;           // whether a persistent database takes it
    bool last_fails = false;
  };
  const std::vector<Row> table = {
      {"insert", {text("INSERT (:P {x: 5, fresh: 'a'}), (:New)")}, true},
      {"delete with edges and properties", {text("DELETE n")}, true},
      {"property writes, old and new keys",
       {plan([] { return set_property_plan("x", Value::int64(7)); }),
        plan([] { return set_property_plan("fresh", Value::null()); })},
       true},
      {"insert, delete everything, insert", {text("INSERT (:P {x: 1})"), text("DELETE n"), text("INSERT (:Z {x: 2})")},
       true},
      {"statement that failed half-way", {text("INSERT (:M)"), plan(create_then_fail)}, true, true},
      {"labels added", {plan([] { return label_plan(true, {"Q", "Fresh"}); })}, false},
      {"labels removed", {plan([] { return label_plan(false, {"P", "Q"}); })}, false},
      {"labels removed, then everything deleted",
       {plan([] { return label_plan(false, {"Q"}); }), text("DELETE n")}, false},
  };
  for (const Row& row : table) {
    for (bool persistent : {false, true}) {
      if (persistent && !row.logged) continue;
      SCOPED_TRACE(std::string(row.name) + (persistent ? ", persistent" : ", in memory"));
      TempDir dir;
      Config config = persistent ? persistent_config(dir.path()) : Config::defaults();
      auto db = open_or_die(config);
      // a -T-> b -U-> c, a self-loop on c; then one committed transaction.
      const NodeId a = *db->create_node_with_props(std::vector<std::string>{"P"}, {{"x", Value::int64(1)}});
      const NodeId b = *db->create_node_with_props(std::vector<std::string>{"P", "Q"}, {{"name", Value::string("b")}});
      const NodeId c = *db->create_node(std::vector<std::string>{});
      ASSERT_TRUE(db->create_edge_with_props(a, b, "T", {{"w", Value::float64(0.5)}}).ok());
      ASSERT_TRUE(db->create_edge(b, c, "U").ok());
      ASSERT_TRUE(db->create_edge(c, c, "L").ok());
      ASSERT_TRUE(db->execute("INSERT (:P {x: 3})").ok());
      {
        auto tx = db->begin_transaction();
        ASSERT_TRUE(tx->execute_plan(set_property_plan("k", Value::int64(1))).ok());
        ASSERT_TRUE(tx->commit().ok());
      }
      const std::string before = snapshot(*db);
      const size_t logged = persistent ? durable_records(dir.path()).size() : 0;
      const uint64_t next_node = db->store()->next_node_id().value;

      auto tx = db->begin_transaction();
      for (size_t i = 0; i < row.steps.size(); ++i) {
        auto r = row.steps[i](*tx);
        const bool fails = row.last_fails && i + 1 == row.steps.size();
        ASSERT_EQ(r.ok(), !fails) << (r.ok() ? "" : r.error().to_string());
      }
      ASSERT_TRUE(tx->rollback().ok());
      EXPECT_EQ(snapshot(*db), before);
      if (persistent) {
        // Nothing of the changes; when it created nodes, the id counters: the
        // last record of the log names the counters the rollback left.
        const auto tail = tail_from(durable_records(dir.path()), logged);
        for (const wal::WalRecord& record : tail) {
          const auto* commit = std::get_if<wal::TxCommit>(&record);
          EXPECT_TRUE(std::holds_alternative<wal::ReserveIds>(record) || (commit && commit->tx_id == common::kSystemTx));
        }
        if (db->store()->next_node_id().value > next_node) {
          const auto last = std::find_if(tail.rbegin(), tail.rend(), [](const wal::WalRecord& r) {
            return std::holds_alternative<wal::ReserveIds>(r);
          });
          ASSERT_NE(last, tail.rend());
          EXPECT_EQ(*last, wal::WalRecord(wal::ReserveIds{db->store()->next_node_id(), db->store()->next_edge_id()}));
        } else {
          EXPECT_TRUE(tail.empty());
        }
      }
      EXPECT_EQ(db->store()->current_epoch(), db->current_epoch());
    }
  }
}

TEST(Statements, AFailedStatementLeavesNothing) {
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent);
    TempDir dir;
    auto db = open_or_die(persistent ? persistent_config(dir.path()) : Config::defaults());
    ASSERT_TRUE(db->execute("INSERT (:P {x: 1})").ok());
    const std::string before = snapshot(*db);
    const size_t logged = persistent ? durable_records(dir.path()).size() : 0;
    EXPECT_FALSE(db->execute_plan(create_then_fail()).ok());
    EXPECT_FALSE(db->execute("INSERT (:T {x: 1 / 0})").ok());
    EXPECT_EQ(snapshot(*db), before);
    auto tx = db->begin_transaction();
    ASSERT_TRUE(tx->execute("INSERT (:Q)").ok());
    const std::string with_q = snapshot(*db);
    EXPECT_FALSE(tx->execute_plan(create_then_fail()).ok());
    EXPECT_EQ(snapshot(*db), with_q);
    // The transaction goes on and commits what it did before.
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_EQ(rows(*db, "MATCH (q:Q) RETURN count(q)"), std::vector<std::string>{"Int64(1)"});
    if (persistent) {
      // The INSERT's id counters, then its node and the commit.
      EXPECT_EQ(durable_records(dir.path()).size(), logged + 3);
    }
  }
}

// An exception at any write of a multi-write statement (std::bad_alloc, from
// before the write or from right after it changed the store) undoes the
// statement, in and out of a transaction: nothing stays applied, nothing is
// logged, nothing it took stays held, and a transaction goes on with what it
// did before.
TEST(Statements, AnExceptionAtAnyWriteUndoesTheStatement) {
  using Run = std::function<common::Result<QueryResult>(VelmoraDB&, Transaction*)>;
  auto text = [](std::string q) {
    return Run([q](VelmoraDB& db, Transaction* tx) { return tx ? tx->execute(q) : db.execute(q); });
  };
  const std::vector<std::pair<const char*, Run>> statements = {
      {"insert", text("INSERT (:A {x: 1}), (:B {y: [1, 2]}), (:C)")},
      {"delete with edges", text("DELETE n")},
      {"property writes", Run([](VelmoraDB& db, Transaction* tx) {
         auto plan = set_property_plan("x", Value::string("new"));
         return tx ? tx->execute_plan(std::move(plan)) : db.execute_plan(std::move(plan));
       })},
  };
  using When = execution::WriteFault::When;
  for (const auto& [name, run] : statements) {
    for (bool persistent : {false, true}) {
      for (bool in_tx : {false, true}) {
        for (When when : {When::BeforeWrite, When::AfterWrite}) {
          size_t writes = 0;
          for (size_t nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(name) + (persistent ? ", persistent" : ", in memory") +
                         (in_tx ? ", in a transaction" : "") + (when == When::AfterWrite ? ", after" : ", before") +
                         " write " + std::to_string(nth));
            TempDir dir;
            auto db = open_or_die(persistent ? persistent_config(dir.path()) : Config::defaults());
            // a -T-> b -U-> c, a self-loop on c.
            const NodeId a = *db->create_node_with_props(std::vector<std::string>{"P"}, {{"x", Value::int64(1)}});
            const NodeId b = *db->create_node(std::vector<std::string>{"P", "Q"});
            const NodeId c = *db->create_node({});
            ASSERT_TRUE(db->create_edge_with_props(a, b, "T", {{"w", Value::float64(0.5)}}).ok());
            ASSERT_TRUE(db->create_edge(b, c, "U").ok());
            ASSERT_TRUE(db->create_edge(c, c, "L").ok());
            auto tx = in_tx ? db->begin_transaction() : nullptr;
            if (tx) {
              ASSERT_TRUE(tx->execute("INSERT (:Earlier)").ok());
            }
            const std::string before = snapshot(*db);
            const size_t logged = persistent ? durable_records(dir.path()).size() : 0;
            bool fired = false;
            {
              execution::WriteFault fault(nth, when);
              try {
                ASSERT_TRUE(run(*db, tx.get()).ok());
              } catch (const std::bad_alloc&) {
              }
              fired = fault.fired();
              writes = std::max(writes, fault.writes());
            }
            if (!fired) break;  // past the statement's last write: it went through
            EXPECT_EQ(snapshot(*db), before);
            if (persistent) {
              EXPECT_EQ(durable_records(dir.path()).size(), logged);
            }
            // Nothing the statement touched stays held.
            for (NodeId n : {a, b, c}) {
              auto set = db->set_node_property(n, "free", Value::boolean(true));
              EXPECT_TRUE(set.ok()) << set.error().to_string();
            }
            if (tx) {
              ASSERT_TRUE(tx->commit().ok());
              EXPECT_EQ(rows(*db, "MATCH (n:Earlier) RETURN count(n)"), std::vector<std::string>{"Int64(1)"});
            }
            if (persistent) {
              const std::string live = dump(*db);
              ASSERT_TRUE(db->close().ok());
              EXPECT_EQ(dump(*open_or_die(persistent_config(dir.path()))), live);
            }
          }
          EXPECT_GE(writes, 3u);
        }
      }
    }
  }
}

// Label changes have no record kind: a persistent database refuses them rather
// than lose them at the next open; an in-memory one makes them.
TEST(Statements, ChangesWithoutARecordKindFailOnAPersistentDatabase) {
  TempDir dir;
  auto db = open_or_die(persistent_config(dir.path()));
  ASSERT_TRUE(db->execute("INSERT (:P {x: 1})").ok());
  const std::string before = snapshot(*db);
  const size_t logged = durable_records(dir.path()).size();
  auto r = db->execute_plan(label_plan(true, {"Q"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), unlogged_change_error().to_string());
  EXPECT_EQ(snapshot(*db), before);

  auto tx = db->begin_transaction();
  ASSERT_TRUE(tx->execute("INSERT (:R)").ok());
  EXPECT_FALSE(tx->execute_plan(label_plan(false, {"P"})).ok());
  EXPECT_TRUE(tx->is_active());
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(rows(*db, "MATCH (n:P) RETURN n.x"), std::vector<std::string>{"Int64(1)"});
  EXPECT_EQ(durable_records(dir.path()).size(), logged + 3);  // the INSERT's id counters, its node, the commit

  auto mem = open_or_die(Config::defaults());
  ASSERT_TRUE(mem->execute("INSERT (:P {x: 1})").ok());
  ASSERT_TRUE(mem->execute_plan(label_plan(true, {"Q"})).ok());
  EXPECT_EQ(rows(*mem, "MATCH (n:Q) RETURN n.x"), std::vector<std::string>{"Int64(1)"});
}

// A statement asked to stop (the flag its thread watches raised while it
// writes) ends with the stopped error and is undone as on any error, logs
// nothing, and leaves a transaction usable.
TEST(Statements, AStatementAskedToStopLeavesNothing) {
  // SET n.x = 1 for every row of n:P x a:P x b:P: far more writes than
  // run before the flag is raised.
  auto scan = [](const char* v) {
    query::NodeScanOp s;
    s.variable = v;
    s.label = "P";
    return query::box(LogicalOperator(std::move(s)));
  };
  auto cross = [](query::OperatorPtr l, query::OperatorPtr r) {
    query::JoinOp j;
    j.left = std::move(l);
    j.right = std::move(r);
    return query::box(LogicalOperator(std::move(j)));
  };
  auto endless_writes = [&] {
    query::SetPropertyOp set;
    set.variable = "n";
    set.properties.emplace_back("x", LogicalExpression::literal(Value::int64(1)));
    set.input = cross(scan("n"), cross(scan("a"), scan("b")));
    return query::LogicalPlan{LogicalOperator(std::move(set))};
  };
  for (bool persistent : {false, true}) {
    for (bool in_tx : {false, true}) {
      SCOPED_TRACE(std::string(persistent ? "persistent" : "in memory") + (in_tx ? ", in a transaction" : ""));
      TempDir dir;
      auto db = open_or_die(persistent ? persistent_config(dir.path()) : Config::defaults());
      std::vector<NodeId> people;
      for (int i = 0; i < 200; ++i) people.push_back(*db->create_node(std::vector<std::string>{"P"}));
      auto tx = in_tx ? db->begin_transaction() : nullptr;
      if (tx) {
        ASSERT_TRUE(tx->execute("INSERT (:Earlier)").ok());
      }
      const std::string before = snapshot(*db);
      const size_t logged = persistent ? durable_records(dir.path()).size() : 0;
      execution::StopFlag flag;
      // Raised once the statement has written (its values stand in the store,
      // though no reader sees them before the statement ends).
      std::thread raiser([&] {
        for (;;) {
          for (NodeId n : people) {
            if (db->store()->get_node_property(n, "x")) {
              flag.request();
              return;
            }
          }
        }
      });
      common::Result<QueryResult> r = [&] {
        execution::WatchStop watch(&flag);
        return tx ? tx->execute_plan(endless_writes()) : db->execute_plan(endless_writes());
      }();
      raiser.join();
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(execution::is_stopped_error(r.error())) << r.error().to_string();
      EXPECT_EQ(snapshot(*db), before);
      if (persistent) {
        EXPECT_EQ(durable_records(dir.path()).size(), logged);
      }
      // Nothing stays held, and a transaction goes on.
      EXPECT_TRUE(db->set_node_property(people[0], "free", Value::boolean(true)).ok());
      if (tx) {
        ASSERT_TRUE(tx->execute("INSERT (:Later)").ok());
        ASSERT_TRUE(tx->commit().ok());
        EXPECT_EQ(rows(*db, "MATCH (n:Later) RETURN count(n)"), std::vector<std::string>{"Int64(1)"});
      }
    }
  }
}

TEST(Closed, StatementsThatChangeTheGraphFailAfterClose) {
  TempDir dir;
  auto db = open_or_die(persistent_config(dir.path()));
  ASSERT_TRUE(db->execute("INSERT (:P {x: 1})").ok());
  auto tx = db->begin_transaction();
  ASSERT_TRUE(tx->execute("INSERT (:Q)").ok());
  auto empty_tx = db->begin_transaction();
  ASSERT_TRUE(db->close().ok());
  EXPECT_TRUE(rows(*db, "MATCH (q:Q) RETURN q").empty());  // uncommitted: its own
  auto commit = tx->commit();
  ASSERT_FALSE(commit.ok());
  EXPECT_TRUE(is_database_closed_error(commit.error())) << commit.error().to_string();
  EXPECT_FALSE(tx->is_active());
  const std::string after = snapshot(*db);
  for (auto r : {db->execute("INSERT (:R)"), db->execute_plan(set_property_plan("x", Value::int64(2))),
                 db->execute("DELETE n")}) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_database_closed_error(r.error())) << r.error().to_string();
  }
  EXPECT_EQ(snapshot(*db), after);
  EXPECT_EQ(rows(*db, "MATCH (n) RETURN n.x"), std::vector<std::string>{"Int64(1)"});
  EXPECT_TRUE(empty_tx->commit().ok());
  auto again = open_or_die(persistent_config(dir.path()));
  EXPECT_EQ(dump(*again), dump(*db));
}

}  // namespace
}  // namespace velmora::engine
