// Readers racing one writer that passes the graph through known states:
// every answer a reader gets, of every plan shape the planner has, split over
// threads and on one thread, and every direct read, is the answer on one
// committed state (a reader in a transaction: on the state its transaction
// began at, with its own changes). A transaction's reader also asks each
// question twice and must get the same answer. Reads are counted, not timed.
//
// The default form makes a few thousand reads per case; VELMORA_STRESS_READS
// sets the reads per case (the long form: 1000000 or more).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "velmora/engine/transaction.h"
#include "velmora/query/logical_plan.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::Value;
using query::LogicalExpression;
using query::LogicalOperator;
using namespace testing;

constexpr int kReaders = 4;  // the last two read in transactions

int64_t reads_per_case() {
  if (const char* env = std::getenv("VELMORA_STRESS_READS")) return std::max<int64_t>(std::atoll(env), kReaders);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 2'000;
#else
  return 12'000;
#endif
}

// ---- The graph ----
// V: nodes 0, 1, 2, joined by R edges 0->1, 1->2, 2->0 made in that order and
//    deleted in that order (direct calls).
// PS, PT, PD: four nodes each (also labelled P), properties uid, a, b. A round
//    steps a to k and b to k: PS in one statement for all four, PT in a
//    transaction of two statements (a, then b), PD by direct calls (a then b,
//    node by node). PS nodes also gain the label Q in one statement and lose it
//    in the next.
// Hub and L: four L nodes made one by one, each with its T edge from the hub,
//    then deleted in the same order with their edges (direct calls).
// C: six nodes v = 1..6 inserted by a transaction, committed or rolled back;
//    then deleted by a transaction rolled back, and by one committed (or by a
//    statement outside a transaction).
constexpr int kPerMode = 4;
constexpr int kLives = 4;
constexpr int kInserted = 6;
constexpr int64_t kBaseNodes = 3 + 3 * kPerMode + 1;

std::string node_label(char mode) { return std::string("P") + mode; }

template <class T>
T ok_or_throw(common::Result<T> r) {
  if (!r.ok()) throw std::runtime_error(r.error().to_string());
  return std::move(r).value();
}

void ok_or_throw(const common::Status& s) {
  if (!s.ok()) throw std::runtime_error(s.error().to_string());
}

query::OperatorPtr scan(const std::string& label) {
  query::NodeScanOp s;
  s.variable = "n";
  s.label = label;
  return query::box(LogicalOperator(std::move(s)));
}

// Sets `keys` of every node of `label` to `k`, in one statement.
query::LogicalPlan set_all(const std::string& label, std::vector<std::string> keys, int64_t k) {
  query::SetPropertyOp set;
  set.variable = "n";
  for (auto& key : keys) set.properties.emplace_back(std::move(key), LogicalExpression::literal(Value::int64(k)));
  set.input = scan(label);
  return query::LogicalPlan{LogicalOperator(std::move(set))};
}

query::LogicalPlan relabel_all(const std::string& label, bool add) {
  if (add) {
    query::AddLabelOp op;
    op.variable = "n";
    op.labels = {"Q"};
    op.input = scan(label);
    return query::LogicalPlan{LogicalOperator(std::move(op))};
  }
  query::RemoveLabelOp op;
  op.variable = "n";
  op.labels = {"Q"};
  op.input = scan(label);
  return query::LogicalPlan{LogicalOperator(std::move(op))};
}

// Deletes every node of `label`, in one statement.
query::LogicalPlan delete_all(const std::string& label) {
  query::DeleteNodeOp op;
  op.variable = "n";
  op.input = scan(label);
  return query::LogicalPlan{LogicalOperator(std::move(op))};
}

void setup(VelmoraDB& db) {
  for (int i = 0; i < 3; ++i) {
    ok_or_throw(db.create_node_with_props(std::vector<std::string>{"V"}, {{"i", Value::int64(i)}}));
  }
  for (char mode : {'S', 'T', 'D'}) {
    for (int u = 0; u < kPerMode; ++u) {
      ok_or_throw(db.create_node_with_props(std::vector<std::string>{"P", node_label(mode)},
                                            {{"uid", Value::int64(u)}, {"a", Value::int64(0)}, {"b", Value::int64(0)}}));
    }
  }
  ok_or_throw(db.create_node(std::vector<std::string>{"Hub"}));
}

NodeId pair_node(char mode, int u) {
  const int group = mode == 'S' ? 0 : mode == 'T' ? 1 : 2;
  return NodeId(3 + group * kPerMode + u);
}
const NodeId kHub(3 + 3 * kPerMode);

void write_rounds(VelmoraDB& db, const std::atomic<bool>& done) {
  for (int64_t k = 1; !done.load(std::memory_order_acquire); ++k) {
    // The cycle.
    std::vector<EdgeId> ring;
    for (int i = 0; i < 3; ++i) ring.push_back(ok_or_throw(db.create_edge(NodeId(i), NodeId((i + 1) % 3), "R")));
    for (EdgeId e : ring) ok_or_throw(db.delete_edge(e));
    // The pairs.
    ok_or_throw(db.execute_plan(set_all("PS", {"a", "b"}, k)));
    ok_or_throw(db.execute_plan(relabel_all("PS", k % 2 == 1)));
    {
      auto tx = db.begin_transaction();
      ok_or_throw(tx->execute_plan(set_all("PT", {"a"}, k)));
      ok_or_throw(tx->execute_plan(set_all("PT", {"b"}, k)));
      ok_or_throw(tx->commit());
    }
    {
      // Stepped further and rolled back: never seen.
      auto tx = db.begin_transaction();
      ok_or_throw(tx->execute_plan(set_all("PT", {"a", "b"}, -1)));
      ok_or_throw(tx->execute_plan(set_all("PS", {"b"}, -1)));
      ok_or_throw(tx->rollback());
    }
    for (int u = 0; u < kPerMode; ++u) {
      ok_or_throw(db.set_node_property(pair_node('D', u), "a", Value::int64(k)));
      ok_or_throw(db.set_node_property(pair_node('D', u), "b", Value::int64(k)));
    }
    // The lives.
    std::vector<NodeId> made;
    for (int i = 0; i < kLives; ++i) {
      made.push_back(ok_or_throw(db.create_node_with_props(std::vector<std::string>{"L"}, {{"v", Value::int64(i)}})));
      ok_or_throw(db.create_edge(kHub, made.back(), "T"));
    }
    for (NodeId n : made) ok_or_throw(db.delete_node(n));
    // The transactions.
    auto tx = db.begin_transaction();
    for (int v = 1; v <= kInserted; ++v) ok_or_throw(tx->execute("INSERT (:C {v: " + std::to_string(v) + "})"));
    if (k % 3 == 1) {
      ok_or_throw(tx->rollback());
      continue;
    }
    ok_or_throw(tx->commit());
    auto undone = db.begin_transaction();
    ok_or_throw(undone->execute_plan(delete_all("C")));
    ok_or_throw(undone->rollback());
    if (k % 3 == 2) {
      auto gone = db.begin_transaction();
      ok_or_throw(gone->execute_plan(delete_all("C")));
      ok_or_throw(gone->commit());
    } else {
      ok_or_throw(db.execute_plan(delete_all("C")));
    }
  }
}

// ---- The readings ----

int64_t int_of(const Value& v) {
  if (v.is(Value::Kind::Int64)) return v.as_int64();
  if (v.is(Value::Kind::Float64)) return static_cast<int64_t>(v.as_float64());
  return 0;  // Null: an aggregate over no rows
}

// The rows as a set where the query leaves their order open (a split plan
// may give them in another order each time).
std::string answer_text(const std::string& query, const QueryResult& r) {
  if (query.find("ORDER BY") != std::string::npos) return row_text(r);
  std::vector<std::string> rows;
  for (const auto& row : r.rows) rows.push_back(row_text(row));
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& row : rows) out += row;
  return out;
}

struct Reading {
  std::string query;
  // Whether `r` is the answer on a state the readers may see; `in_tx`: read
  // in a transaction that inserted one (:Own) node of its own.
  std::function<bool(const QueryResult& r, bool in_tx)> check;
  QueryParams params = {};
  EntityLookup entities = EntityLookup::kNone;
};

int64_t cell(const QueryResult& r, size_t col) { return r.rows.size() == 1 ? int_of(r.rows[0].at(col)) : -999; }

// (a, b) of the nodes of one mode, checked as that mode's writer promises.
bool pairs_fit(char mode, const std::vector<std::pair<int64_t, int64_t>>& ab) {
  if (ab.size() != kPerMode) return false;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (auto [a, b] : ab) {
    lo = std::min(lo, a), hi = std::max(hi, a);
    if (a < 0 || b < 0) return false;  // a rolled-back step
    if (mode == 'D' ? !(b == a || b == a - 1) : b != a) return false;
  }
  // A statement and a transaction step all four at once; direct calls one by one.
  return mode == 'D' ? hi - lo <= 1 : hi == lo;
}

std::vector<Reading> readings() {
  std::vector<Reading> out;
  auto zero_or_three = [](const QueryResult& r, bool) { return cell(r, 0) == 0 || cell(r, 0) == 3; };
  // Closing-edge and triangle shapes, counted and as rows.
  out.push_back({"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) RETURN count(a) AS n", zero_or_three});
  out.push_back({"MATCH (a:V)-[:R]->(b:V)-[:R]->(c:V)-[:R]->(z) WHERE id(z) = id(a) RETURN count(a) AS n",
                 zero_or_three});
  out.push_back({"MATCH (a)-[:R]->(b)-[:R]->(c)-[e:R]->(a) RETURN a, e",
                 [](const QueryResult& r, bool) {
                   return (r.rows.empty() && r.nodes.empty() && r.edges.empty()) ||
                          (r.rows.size() == 3 && r.nodes.size() == 3 && r.edges.size() == 3);
                 },
                 {},
                 EntityLookup::kInResult});
  // Edges counted from the store's counts, and walked.
  out.push_back({"MATCH ()-[e:R]->() RETURN count(e) AS n",
                 [](const QueryResult& r, bool) { return cell(r, 0) >= 0 && cell(r, 0) <= 3; }});
  out.push_back({"MATCH (a)-[e:R]->(b) RETURN count(e) AS n, sum(a.i) AS s",
                 [](const QueryResult& r, bool) {
                   // (edges, sum of their sources): made 0->1, 1->2, 2->0, then gone in that order.
                   static const std::set<std::pair<int64_t, int64_t>> kStates = {{0, 0}, {1, 0}, {2, 1},
                                                                                 {3, 3}, {2, 3}, {1, 2}};
                   return kStates.contains({cell(r, 0), cell(r, 1)});
                 }});
  // Property pairs: scans, aggregates, DISTINCT, ORDER BY, id and index seeks.
  for (char mode : {'S', 'T', 'D'}) {
    const std::string label = node_label(mode);
    out.push_back({"MATCH (n:" + label + ") RETURN n.a AS a, n.b AS b", [mode](const QueryResult& r, bool) {
                     std::vector<std::pair<int64_t, int64_t>> ab;
                     for (const auto& row : r.rows) ab.emplace_back(int_of(row.at(0)), int_of(row.at(1)));
                     return pairs_fit(mode, ab);
                   }});
    out.push_back({"MATCH (n:" + label + ") RETURN sum(n.a) AS sa, sum(n.b) AS sb, max(n.a) AS hi, min(n.a) AS lo, "
                   "count(n) AS c",
                   [mode](const QueryResult& r, bool) {
                     const int64_t gap = cell(r, 0) - cell(r, 1), spread = cell(r, 2) - cell(r, 3);
                     if (cell(r, 4) != kPerMode) return false;
                     return mode == 'D' ? gap >= 0 && gap <= kPerMode && spread <= 1 : gap == 0 && spread == 0;
                   }});
    out.push_back({"MATCH (n:" + label + ") RETURN DISTINCT n.a - n.b AS d ORDER BY d",
                   [mode](const QueryResult& r, bool) {
                     if (mode != 'D') return r.rows.size() == 1 && cell(r, 0) == 0;
                     for (const auto& row : r.rows) {
                       if (int_of(row.at(0)) != 0 && int_of(row.at(0)) != 1) return false;
                     }
                     return !r.rows.empty() && r.rows.size() <= 2;
                   }});
    // Looked up often enough that its equality index is built.
    out.push_back({"MATCH (n:" + label + ") WHERE n.uid = 2 RETURN n.a AS a, n.b AS b",
                   [mode](const QueryResult& r, bool) {
                     if (r.rows.size() != 1) return false;
                     const int64_t a = cell(r, 0), b = cell(r, 1);
                     return a >= 0 && (b == a || (mode == 'D' && b == a - 1));
                   }});
    out.push_back({"MATCH (n) WHERE id(n) = $id RETURN n.a AS a, n.b AS b",
                   [mode](const QueryResult& r, bool) {
                     if (r.rows.size() != 1) return false;
                     const int64_t a = cell(r, 0), b = cell(r, 1);
                     return a >= 0 && (b == a || (mode == 'D' && b == a - 1));
                   },
                   {{"id", Value::int64(static_cast<int64_t>(pair_node(mode, 1).value))}}});
  }
  out.push_back({"MATCH (n:P) RETURN n.a AS a, n.b AS b, n",
                 [](const QueryResult& r, bool) {
                   // The nodes looked up with the rows carry the rows' values.
                   if (r.rows.size() != 3 * kPerMode || r.nodes.size() != 3 * kPerMode) return false;
                   for (size_t i = 0; i < r.rows.size(); ++i) {
                     const core::Node& n = r.nodes[i];
                     const Value* a = n.get_property("a");
                     const Value* b = n.get_property("b");
                     if (!a || !b || *a != r.rows[i][0] || *b != r.rows[i][1]) return false;
                   }
                   return true;
                 },
                 {},
                 EntityLookup::kInResult});
  // Labels gained and lost by one statement, counted from the counts and scanned.
  out.push_back({"MATCH (n:Q) RETURN count(n) AS c",
                 [](const QueryResult& r, bool) { return cell(r, 0) == 0 || cell(r, 0) == kPerMode; }});
  out.push_back({"MATCH (n:Q) WHERE n.uid >= 0 RETURN count(n) AS c, sum(n.a) AS sa, sum(n.b) AS sb",
                 [](const QueryResult& r, bool) {
                   return (cell(r, 0) == 0 || cell(r, 0) == kPerMode) && cell(r, 1) == cell(r, 2);
                 }});
  // Nodes made with their edges and deleted: counts, expands, OPTIONAL MATCH, EXISTS.
  out.push_back({"MATCH (n:L) RETURN count(n) AS c",
                 [](const QueryResult& r, bool) { return cell(r, 0) >= 0 && cell(r, 0) <= kLives; }});
  out.push_back({"MATCH (n:L) OPTIONAL MATCH (h:Hub)-[e:T]->(n) RETURN count(n) AS c, count(e) AS d",
                 [](const QueryResult& r, bool) { return cell(r, 1) == cell(r, 0) || cell(r, 1) == cell(r, 0) - 1; }});
  out.push_back({"MATCH (n:L) WHERE NOT EXISTS { MATCH (n)<-[:T]-() } RETURN count(n) AS lone",
                 [](const QueryResult& r, bool) { return cell(r, 0) == 0 || cell(r, 0) == 1; }});
  out.push_back({"MATCH (h:Hub)-[e:T]->(n:L) RETURN count(e) AS d, sum(n.v) AS s",
                 [](const QueryResult& r, bool) {
                   // The live ends are v = 0..d-1 while they are made, v = kLives-d..kLives-1 while they go.
                   const int64_t d = cell(r, 0), s = cell(r, 1);
                   return s == d * (d - 1) / 2 || s == d * (2 * kLives - d - 1) / 2;
                 }});
  out.push_back({"MATCH (h:Hub)-[:T]->(n) RETURN count() AS d",
                 [](const QueryResult& r, bool) { return cell(r, 0) >= 0 && cell(r, 0) <= kLives; }});
  // Transactions that commit or roll back.
  out.push_back({"MATCH (n:C) RETURN count(n) AS c, sum(n.v) AS s",
                 [](const QueryResult& r, bool) { return (cell(r, 0) == 0 && cell(r, 1) == 0) ||
                                                         (cell(r, 0) == kInserted && cell(r, 1) == 21); }});
  out.push_back({"MATCH (n:C) RETURN n.v AS v ORDER BY v DESC",
                 [](const QueryResult& r, bool) {
                   if (!r.rows.empty() && r.rows.size() != kInserted) return false;
                   for (size_t i = 0; i < r.rows.size(); ++i) {
                     if (r.rows[i][0] != Value::int64(kInserted - static_cast<int64_t>(i))) return false;
                   }
                   return true;
                 }});
  out.push_back({"MATCH (n:Own) RETURN count(n) AS c",
                 [](const QueryResult& r, bool in_tx) { return cell(r, 0) == (in_tx ? 1 : 0); }});
  // The whole graph, counted from the counts and scanned.
  auto whole = [](const QueryResult& r, bool in_tx) {
    const int64_t extra = cell(r, 0) - kBaseNodes - (in_tx ? 1 : 0);
    return (extra >= 0 && extra <= kLives) || extra == kInserted;
  };
  out.push_back({"MATCH (n) RETURN count(n) AS c", whole});
  out.push_back({"MATCH (n) WHERE id(n) >= 0 RETURN count(n) AS c", whole});
  return out;
}

// ---- Direct reads ----

std::optional<std::string> check_direct(VelmoraDB& db, int i) {
  switch (i % 4) {
    case 0: {
      const char mode = "STD"[(i / 4) % 3];
      auto n = db.get_node(pair_node(mode, (i / 12) % kPerMode));
      const Value* a = n ? n->get_property("a") : nullptr;
      const Value* b = n ? n->get_property("b") : nullptr;
      if (!a || !b) return "get_node: no node or values";
      const int64_t av = int_of(*a), bv = int_of(*b);
      if (av < 0 || !(bv == av || (mode == 'D' && bv == av - 1))) {
        return "get_node of a P" + std::string(1, mode) + " node: a " + std::to_string(av) + " b " + std::to_string(bv);
      }
      const bool q = std::any_of(n->labels.begin(), n->labels.end(),
                                 [](const common::SharedString& l) { return l.view() == "Q"; });
      if (mode != 'S' && q) return "get_node: a label no writer gives";
      return std::nullopt;
    }
    case 1: {
      const int64_t extra = static_cast<int64_t>(db.node_count()) - kBaseNodes;
      if ((extra >= 0 && extra <= kLives) || extra == kInserted) return std::nullopt;
      return "node_count " + std::to_string(extra + kBaseNodes);
    }
    case 2: {
      const auto e = static_cast<int64_t>(db.edge_count());
      if (e >= 0 && e <= kLives) return std::nullopt;
      return "edge_count " + std::to_string(e);
    }
    default: {
      const DbStats s = db.stats();
      const int64_t extra = static_cast<int64_t>(s.node_count) - kBaseNodes;
      if (((extra >= 0 && extra <= kLives) || extra == kInserted) && s.edge_count <= kLives) return std::nullopt;
      return "stats " + std::to_string(s.node_count) + " nodes " + std::to_string(s.edge_count) + " edges";
    }
  }
}

// ---- The run ----

struct Tally {
  // Who got a wrong answer: a statement outside a transaction, one in a
  // transaction, a direct read, the writer.
  enum Kind { kStatement, kInTransaction, kDirect, kWriter };
  std::mutex mutex;
  int64_t reads = 0;
  int64_t wrong = 0;
  int64_t by_kind[4] = {0, 0, 0, 0};
  std::vector<std::string> first;
  void count(int64_t n) {
    std::lock_guard lock(mutex);
    reads += n;
  }
  void fail(Kind kind, std::string what) {
    std::lock_guard lock(mutex);
    ++wrong;
    ++by_kind[kind];
    if (first.size() < 8) first.push_back(std::move(what));
  }
};

void run_stress(size_t threads) {
  Config config = Config::defaults();
  config.threads = threads;
  if (threads > 1) {
    // Split every statement that can be split, however small the graph.
    query::PlanOptions options;
    options.parallel_rows = 0;
    options.parallel_work = 0;
    options.parallel_after = std::chrono::nanoseconds(0);
    options.morsel_size = 1;  // the copies interleave as much as they can
    config.plan_options = options;
  }
  auto db = open_or_die(config);
  setup(*db);
  const std::vector<Reading> all = readings();
  const int64_t per_reader = reads_per_case() / kReaders;
  Tally tally;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    try {
      write_rounds(*db, done);
    } catch (const std::exception& e) {
      tally.fail(Tally::kWriter, std::string("writer: ") + e.what());
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      const bool in_tx = r >= kReaders - 2;
      std::unique_ptr<Transaction> tx;
      int64_t made = 0;
      for (int64_t i = 0; i < per_reader; ++made) {
        if (in_tx && i % 64 == 0) {
          // A new transaction now and then, with a node of its own.
          if (tx) (void)tx->rollback();
          tx = db->begin_transaction();
          ok_or_throw(tx->execute("INSERT (:Own)"));
        }
        // Readers outside transactions also read directly, one read in eight.
        if (!in_tx && made % 8 == 7) {
          if (auto wrong = check_direct(*db, static_cast<int>(made / 8))) tally.fail(Tally::kDirect, *wrong);
          ++i;
          continue;
        }
        const Reading& reading = all[static_cast<size_t>(made + r) % all.size()];
        auto run = [&] {
          return tx ? tx->execute_with_params(reading.query, reading.params, reading.entities)
                    : db->execute_with_params(reading.query, reading.params, nullptr, reading.entities);
        };
        auto result = run();
        ++i;
        const Tally::Kind kind = tx ? Tally::kInTransaction : Tally::kStatement;
        if (!result.ok()) {
          tally.fail(kind, reading.query + ": " + result.error().to_string());
          continue;
        }
        if (!reading.check(*result, in_tx)) tally.fail(kind, reading.query + ": answer " + row_text(*result));
        if (tx) {
          // The same question in the same transaction: the same answer.
          auto again = run();
          ++i;
          if (!again.ok() || answer_text(reading.query, *again) != answer_text(reading.query, *result)) {
            tally.fail(kind, reading.query + ": in one transaction " + row_text(*result) + " then " +
                       (again.ok() ? row_text(*again) : again.error().to_string()));
          }
        }
      }
      if (tx) (void)tx->rollback();
      tally.count(per_reader);
    });
  }
  for (auto& t : readers) t.join();
  done.store(true, std::memory_order_release);
  writer.join();
  std::string first;
  for (const auto& f : tally.first) first += "  " + f + "\n";
  EXPECT_EQ(tally.wrong, 0) << tally.wrong << " wrong answers of " << tally.reads << ", the first:\n" << first;
  std::printf("[ stress ] threads %zu: %lld checked answers, %lld wrong (statements %lld, in transactions %lld, "
              "direct reads %lld, writer %lld)\n",
              threads, static_cast<long long>(tally.reads), static_cast<long long>(tally.wrong),
              static_cast<long long>(tally.by_kind[0]), static_cast<long long>(tally.by_kind[1]),
              static_cast<long long>(tally.by_kind[2]), static_cast<long long>(tally.by_kind[3]));
}

class SnapshotStress : public ::testing::TestWithParam<size_t> {};

TEST_P(SnapshotStress, EveryAnswerIsOnACommittedStateTheWriterPassedThrough) { run_stress(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Threads, SnapshotStress, ::testing::Values(size_t{1}, size_t{8}),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return info.param == 1 ? std::string("serial") : std::string("split");
                         });

}  // namespace
}  // namespace velmora::engine
