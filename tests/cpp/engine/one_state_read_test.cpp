// Readers racing writers that pass through known states: every answer, of
// every plan shape, is the answer on one of those states. Each reading
// statement checks its own answer; reads are counted, not timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "velmora/engine/transaction.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::Value;
using namespace testing;

// Reads per reader of a scenario whose reads cost a few microseconds: with
// the cycles' dearer ones, over a million reads in all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kReadsPerReader = 10'000;
#else
constexpr int kReadsPerReader = 104'000;
#endif
constexpr int kReaders = 3;

// What a check makes of an answer: nothing when it is one of the states.
using Verdict = std::optional<std::string>;

struct Reading {
  std::string query;
  QueryParams params;
  std::function<Verdict(const QueryResult&)> check;
  EntityLookup entities = EntityLookup::kNone;
};

struct Scenario {
  std::string name;
  std::function<void(VelmoraDB&)> setup;
  // Runs until `done`, passing the graph through the states the readings accept.
  std::function<void(VelmoraDB&, const std::atomic<bool>& done)> writer;
  std::vector<Reading> readings;
  // Whether the reader that reads in a transaction makes a change of its own first.
  bool reader_changes = true;
  int reads_per_reader = kReadsPerReader;
};

// A value as an integer: none for Null (an aggregate over no rows).
std::optional<int64_t> int_of(const Value& v) {
  if (v.is(Value::Kind::Int64)) return v.as_int64();
  if (v.is(Value::Kind::Float64)) return static_cast<int64_t>(v.as_float64());
  return std::nullopt;
}

int64_t int_or_zero(const Value& v) { return int_of(v).value_or(0); }

Verdict expect(bool ok, const QueryResult& r) {
  if (ok) return std::nullopt;
  return "answer " + row_text(r);
}

template <class T>
T ok_or_throw(common::Result<T> r) {
  if (!r.ok()) throw std::runtime_error(r.error().to_string());
  return std::move(r).value();
}

// ---- The triangle 0 -> 1 -> 2 -> 0, made edge by edge and taken down in the same order ----

Scenario cycle_scenario() {
  Scenario s;
  s.name = "cycle";
  s.reads_per_reader = kReadsPerReader / 4;  // cycle plans cost tens of microseconds
  s.setup = [](VelmoraDB& db) {
    for (int i = 0; i < 3; ++i) {
      ok_or_throw(db.create_node_with_props(std::vector<std::string>{"V"}, {{"i", Value::int64(i)}}));
    }
  };
  s.writer = [](VelmoraDB& db, const std::atomic<bool>& done) {
    while (!done.load(std::memory_order_acquire)) {
      const EdgeId a = ok_or_throw(db.create_edge(NodeId(0), NodeId(1), "R"));
      const EdgeId b = ok_or_throw(db.create_edge(NodeId(1), NodeId(2), "R"));
      const EdgeId c = ok_or_throw(db.create_edge(NodeId(2), NodeId(0), "R"));
      for (EdgeId e : {a, b, c}) ok_or_throw(db.delete_edge(e));
    }
  };
  auto zero_or_three = [](const QueryResult& r) {
    return expect(r.rows.size() == 1 && (r.rows[0][0] == Value::int64(0) || r.rows[0][0] == Value::int64(3)), r);
  };
  s.readings = {
      {"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) RETURN count(a) AS n", {}, zero_or_three},
      {"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(z) WHERE id(z) = id(a) RETURN count(a) AS n", {}, zero_or_three},
      {"MATCH (a)-[:R]->(b)-[:R]->(c)-[e:R]->(a) RETURN a, e",
       {},
       [](const QueryResult& r) {
         // The rows and the entities they name, from one state.
         return expect((r.rows.empty() && r.nodes.empty() && r.edges.empty()) ||
                           (r.rows.size() == 3 && r.nodes.size() == 3 && r.edges.size() == 3),
                       r);
       },
       EntityLookup::kInResult},
      {"MATCH (a)-[e:R]->(b) RETURN count(e) AS n, sum(a.i) AS s",
       {},
       [](const QueryResult& r) {
         // (edges, sum of their sources) of the six states: made 0->1, 1->2, 2->0, then gone in that order.
         static const std::vector<std::pair<int64_t, int64_t>> kStates = {{0, 0}, {1, 0}, {2, 1},
                                                                          {3, 3}, {2, 3}, {1, 2}};
         const std::pair<int64_t, int64_t> seen{int_or_zero(r.rows.at(0)[0]), int_or_zero(r.rows.at(0)[1])};
         return expect(std::find(kStates.begin(), kStates.end(), seen) != kStates.end(), r);
       }},
  };
  return s;
}

// ---- Eight nodes whose x is stepped one node at a time, y following x ----

constexpr int kPairNodes = 8;

Scenario pair_scenario() {
  Scenario s;
  s.name = "property pair";
  s.setup = [](VelmoraDB& db) {
    for (int i = 0; i < kPairNodes; ++i) {
      ok_or_throw(db.create_node_with_props(std::vector<std::string>{"P"}, {{"uid", Value::int64(i)},
                                                                            {"x", Value::int64(0)},
                                                                            {"y", Value::int64(0)}}));
    }
  };
  s.writer = [](VelmoraDB& db, const std::atomic<bool>& done) {
    for (int64_t k = 1; !done.load(std::memory_order_acquire); ++k) {
      for (int i = 0; i < kPairNodes; ++i) {
        ok_or_throw(db.set_node_property(NodeId(i), "x", Value::int64(k)));
        ok_or_throw(db.set_node_property(NodeId(i), "y", Value::int64(k)));
      }
    }
  };
  // One node: y is x, or x - 1 while the node is between its two steps.
  auto one_node = [](const QueryResult& r) {
    if (r.rows.size() != 1) return expect(false, r);
    const int64_t x = int_or_zero(r.rows[0][0]), y = int_or_zero(r.rows[0][1]);
    return expect(y == x || y == x - 1, r);
  };
  s.readings = {
      {"MATCH (n:P) RETURN sum(n.x) AS sx, sum(n.y) AS sy, min(n.x) AS lo, max(n.x) AS hi",
       {},
       [](const QueryResult& r) {
         const auto& row = r.rows.at(0);
         const int64_t gap = int_or_zero(row[0]) - int_or_zero(row[1]);
         const int64_t spread = int_or_zero(row[3]) - int_or_zero(row[2]);
         return expect((gap == 0 || gap == 1) && (spread == 0 || spread == 1), r);
       }},
      {"MATCH (n:P) WHERE n.x > n.y + 1 OR n.y > n.x RETURN count(n) AS bad", {},
       [](const QueryResult& r) { return expect(r.rows.at(0)[0] == Value::int64(0), r); }},
      {"MATCH (n:P) RETURN n, n.x AS x, n.y AS y",
       {},
       [](const QueryResult& r) {
         if (r.rows.size() != kPairNodes || r.nodes.size() != kPairNodes) return expect(false, r);
         std::map<int64_t, std::pair<int64_t, int64_t>> rows;
         int64_t lo = INT64_MAX, hi = INT64_MIN, gap = 0;
         for (const auto& row : r.rows) {
           const int64_t x = int_or_zero(row[1]), y = int_or_zero(row[2]);
           rows[row[0].as_int64()] = {x, y};
           lo = std::min(lo, x), hi = std::max(hi, x), gap += x - y;
         }
         // The nodes looked up with the rows carry the rows' values.
         for (const core::Node& n : r.nodes) {
           const Value* x = n.get_property("x");
           const Value* y = n.get_property("y");
           const auto& row = rows[static_cast<int64_t>(n.id.value)];
           if (!x || !y || int_or_zero(*x) != row.first || int_or_zero(*y) != row.second) {
             return Verdict("node " + std::to_string(n.id.value) + " differs from its row in " + row_text(r));
           }
         }
         return expect(hi - lo <= 1 && (gap == 0 || gap == 1), r);
       },
       EntityLookup::kInResult},
      // Looked up often enough that its index is built.
      {"MATCH (n:P) WHERE n.uid = 3 RETURN n.x AS x, n.y AS y", {}, one_node},
      {"MATCH (n) WHERE id(n) = $id RETURN n.x AS x, n.y AS y", {{"id", Value::int64(5)}}, one_node},
  };
  return s;
}

// ---- Four nodes made one by one, each followed by its edge from a hub, then deleted in order ----

constexpr int kLives = 4;

Scenario lives_scenario() {
  Scenario s;
  s.name = "nodes with edges";
  s.setup = [](VelmoraDB& db) { ok_or_throw(db.create_node(std::vector<std::string>{"Hub"})); };
  s.writer = [](VelmoraDB& db, const std::atomic<bool>& done) {
    const NodeId hub(0);
    while (!done.load(std::memory_order_acquire)) {
      std::vector<NodeId> made;
      for (int i = 0; i < kLives; ++i) {
        made.push_back(ok_or_throw(db.create_node_with_props(std::vector<std::string>{"L"}, {{"v", Value::int64(i)}})));
        ok_or_throw(db.create_edge(hub, made.back(), "T"));
      }
      for (NodeId n : made) ok_or_throw(db.delete_node(n));
    }
  };
  s.readings = {
      {"MATCH (n:L) RETURN count(n) AS c", {},
       [](const QueryResult& r) {
         const int64_t c = int_or_zero(r.rows.at(0)[0]);
         return expect(c >= 0 && c <= kLives, r);
       }},
      {"MATCH (n:L) OPTIONAL MATCH (h:Hub)-[e:T]->(n) RETURN count(n) AS c, count(e) AS d",
       {},
       [](const QueryResult& r) {
         const int64_t c = int_or_zero(r.rows.at(0)[0]), d = int_or_zero(r.rows.at(0)[1]);
         return expect(d == c || d == c - 1, r);
       }},
      {"MATCH (n:L) WHERE NOT EXISTS { MATCH (n)<-[:T]-() } RETURN count(n) AS lone", {},
       [](const QueryResult& r) {
         const int64_t lone = int_or_zero(r.rows.at(0)[0]);
         return expect(lone == 0 || lone == 1, r);
       }},
      {"MATCH (h:Hub)-[e:T]->(n:L) RETURN count(e) AS d, sum(n.v) AS s",
       {},
       [](const QueryResult& r) {
         // The live ends are v = 0..d-1 while they are made, v = kLives-d..kLives-1 while they go.
         const int64_t d = int_or_zero(r.rows.at(0)[0]), s = int_or_zero(r.rows.at(0)[1]);
         const int64_t made = d * (d - 1) / 2, left = d * (2 * kLives - d - 1) / 2;
         return expect(s == made || s == left, r);
       }},
  };
  return s;
}

// ---- Transactions inserting v = 1..6, committed or rolled back; DELETE n rolled back, then committed ----

constexpr int kInserted = 6;

Scenario transactions_scenario() {
  Scenario s;
  s.name = "transactions";
  s.setup = [](VelmoraDB&) {};
  s.writer = [](VelmoraDB& db, const std::atomic<bool>& done) {
    for (int round = 0; !done.load(std::memory_order_acquire); ++round) {
      auto tx = db.begin_transaction();
      for (int v = 1; v <= kInserted; ++v) {
        ok_or_throw(tx->execute("INSERT (:C {v: " + std::to_string(v) + "})"));
      }
      if (round % 2 == 1) {
        if (!tx->rollback().ok()) throw std::runtime_error("rollback failed");
        continue;
      }
      if (!tx->commit().ok()) throw std::runtime_error("commit failed");
      auto undone = db.begin_transaction();
      ok_or_throw(undone->execute("DELETE n"));
      if (!undone->rollback().ok()) throw std::runtime_error("rollback failed");
      auto gone = db.begin_transaction();
      ok_or_throw(gone->execute("DELETE n"));
      if (!gone->commit().ok()) throw std::runtime_error("commit failed");
    }
  };
  s.readings = {
      {"MATCH (n:C) RETURN count(n) AS c, sum(n.v) AS s",
       {},
       [](const QueryResult& r) {
         // The nodes are always v = 1..c.
         const int64_t c = int_or_zero(r.rows.at(0)[0]), s = int_or_zero(r.rows.at(0)[1]);
         return expect(c <= kInserted && s == c * (c + 1) / 2, r);
       }},
      {"MATCH (n:C) WHERE n.v > 0 RETURN n.v AS v ORDER BY v",
       {},
       [](const QueryResult& r) {
         for (size_t i = 0; i < r.rows.size(); ++i) {
           if (r.rows[i][0] != Value::int64(static_cast<int64_t>(i) + 1)) return expect(false, r);
         }
         return expect(r.rows.size() <= kInserted, r);
       }},
  };
  s.reader_changes = false;  // DELETE n would meet it
  return s;
}

// Keeps the entities a statement hands on as it reads them, as a caller that
// converts each at once would.
class CollectingSink final : public EntitySink {
 public:
  void start() override {
    nodes.clear();
    edges.clear();
  }
  void node(core::Node&& node) override { nodes.push_back(std::move(node)); }
  void edge(core::Edge&& edge) override { edges.push_back(std::move(edge)); }

  std::vector<core::Node> nodes;
  std::vector<core::Edge> edges;
};

void run_scenario(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  auto db = open_or_die(Config::defaults());
  scenario.setup(*db);
  std::atomic<bool> done{false};
  std::atomic<int> finished{0};
  std::atomic<int64_t> reads{0};
  std::mutex failure_mutex;
  std::vector<std::string> failures;
  std::thread writer([&] {
    try {
      scenario.writer(*db, done);
    } catch (const std::exception& e) {
      std::lock_guard lock(failure_mutex);
      failures.push_back(std::string("writer: ") + e.what());
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      // The last reader reads inside transactions, each with a change of its
      // own, a new one now and then: one snapshot held for the whole run
      // would keep every edge the writer deletes meanwhile, and the walks
      // over them would grow with the run.
      std::unique_ptr<Transaction> tx;
      for (int i = 0; i < scenario.reads_per_reader; ++i) {
        if (r == kReaders - 1 && i % 256 == 0) {
          if (tx) (void)tx->rollback();
          tx = db->begin_transaction();
          if (scenario.reader_changes) ok_or_throw(tx->execute("INSERT (:Own)"));
        }
        const Reading& reading = scenario.readings[(i + r) % scenario.readings.size()];
        // Every other read that looks its entities up hands them to a sink
        // (a run that met a write and ran again must not leave its own there).
        CollectingSink sink;
        const bool to_sink = reading.entities.wanted() && (i / scenario.readings.size()) % 2 == 1;
        const EntityLookup lookup = to_sink ? EntityLookup(sink) : reading.entities;
        auto result = tx ? tx->execute_with_params(reading.query, reading.params, lookup)
                         : db->execute_with_params(reading.query, reading.params, nullptr, lookup);
        if (result.ok() && to_sink) {
          if (!result->nodes.empty() || !result->edges.empty()) {
            std::lock_guard lock(failure_mutex);
            failures.push_back(reading.query + ": entities in the result as well as the sink");
          }
          result->nodes = std::move(sink.nodes);
          result->edges = std::move(sink.edges);
        }
        Verdict verdict = result.ok() ? reading.check(*result) : Verdict(result.error().to_string());
        if (verdict) {
          std::lock_guard lock(failure_mutex);
          if (failures.size() < 5) failures.push_back(reading.query + ": " + *verdict);
        }
        reads.fetch_add(1, std::memory_order_relaxed);
      }
      if (tx) (void)tx->rollback();
      finished.fetch_add(1);
    });
  }
  for (auto& t : readers) t.join();
  done.store(true, std::memory_order_release);
  writer.join();
  EXPECT_EQ(reads.load(), int64_t{kReaders} * scenario.reads_per_reader);
  EXPECT_TRUE(failures.empty()) << failures.size() << " wrong answers, the first:\n"
                                << [&] {
                                     std::string all;
                                     for (const auto& f : failures) all += "  " + f + "\n";
                                     return all;
                                   }();
}

// A case for each scenario, so that they run side by side.
class OneStateReads : public ::testing::TestWithParam<Scenario (*)()> {};

TEST_P(OneStateReads, EveryAnswerIsTheAnswerOnAStateTheWritersPassedThrough) { run_scenario(GetParam()()); }

INSTANTIATE_TEST_SUITE_P(Scenarios, OneStateReads,
                         ::testing::Values(&cycle_scenario, &pair_scenario, &lives_scenario, &transactions_scenario),
                         [](const ::testing::TestParamInfo<Scenario (*)()>& info) {
                           std::string name = info.param().name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace velmora::engine
