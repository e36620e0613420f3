// Counts taken from the adjacency walk against counts of the hop's rows, on
// random graphs seen at several epochs, from outside and from inside a
// transaction: records created later, deleted ones, and a transaction's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "random_graph.h"
#include "sqlite_mirror.h"
#include "velmora/query/query_processor.h"

namespace velmora::pipeline_test {
namespace {

using common::EpochId;
using common::NodeId;
using common::TxId;

// The second transaction: change creates records at epoch 5 under it, and the test reads under it
// and under common::kSystemTx, so both a transaction's own records and another transaction's are
// covered.
const TxId kWriter(9);

// Changes on top of a loaded graph: edges deleted at epoch 1, nodes deleted
// at 2 (their edges stay), and nodes and edges created at 1 by the system
// transaction and at 5 by kWriter, which sees its own at every epoch.
void change(core::LpgStore& store, const RandomGraph& g, std::mt19937_64& rng) {
  // Each call draws from the shared rng, so the changes depend on the order of the calls below;
  // reordering the loops changes which records a given seed touches.
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
  for (const auto& e : g.edges) {
    // These edges are deleted at epoch 1, so readers at epoch 0 and readers at later epochs can
    // see different edge sets for the same graph.
    if (chance(0.15)) store.delete_edge_at_epoch(common::EdgeId(e.id), EpochId(1));
  }
  for (const auto& n : g.nodes) {
    // Only the nodes are deleted, at epoch 2; their edges are left in the store, so hops may reach
    // a node that is gone at that epoch.
    if (chance(0.1)) store.delete_node_at_epoch(NodeId(n.id), EpochId(2));
  }
  // These are the endpoints for new edges: every loaded node, including ones deleted above, plus
  // each node created below, so new edges can touch deleted or later-created nodes.
  std::vector<NodeId> ends;
  for (const auto& n : g.nodes) ends.emplace_back(n.id);
  // There are two rounds: epoch 1 under the system transaction, then epoch 5 under kWriter.
  // Because ends keeps growing, the second round's edges may join nodes made in the first.
  for (auto [epoch, tx] : {std::pair{EpochId(1), common::kSystemTx}, std::pair{EpochId(5), kWriter}}) {
    for (int i = 0; i < 5; ++i) {
      std::vector<std::string> labels;
      // Each label is added with probability 0.5, so a new node gets A, B, both or neither.
      if (chance(0.5)) labels.push_back("A");
      if (chance(0.5)) labels.push_back("B");
      ends.push_back(store.create_node_versioned(std::span<const std::string>(labels), epoch, tx));
    }
    for (int i = 0; i < 40; ++i) {
      // This pick cannot underflow even for a graph with no nodes, because five nodes were pushed
      // just above; endpoints are drawn with replacement, so self-loops and parallel edges can
      // occur.
      auto pick = [&] { return ends[std::uniform_int_distribution<size_t>(0, ends.size() - 1)(rng)]; };
      store.create_edge_versioned(pick(), pick(), chance(0.5) ? "R" : "S", epoch, tx);
    }
  }
}

std::vector<std::string> rows_of(const query::QueryProcessor& processor, const std::string& query) {
  execution::ChangeRecorder changes;
  auto result = processor.process(query, nullptr, changes);
  // A failure becomes a one-line result holding its error text, so the comparison reports it
  // instead of stopping; two sides that fail the same way compare equal.
  if (!result.ok()) return {"error: " + result.error().to_string()};
  std::vector<std::string> out;
  for (const auto& row : result->rows) {
    std::string text;
    // Every cell is followed by a space, so a row of two cells x and y becomes "x y ".
    for (const auto& v : row) text += cell_text(v) + " ";
    out.push_back(std::move(text));
  }
  // The rows are sorted because only the set of rows is compared, not the order in which each plan
  // yields them.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CountViewTest, CountsAgreeWithRowsAtEveryEpochAndInATransaction) {
  const std::vector<std::string> queries = {
      "MATCH (a:A)-[:R]->(b) RETURN count(b)",
      "MATCH (a)-[e:S]-(b) RETURN a, count(e)",
      "MATCH (a:A)<-[:R]-(b:B) RETURN a.name, count()",
      "MATCH (a)-[:R]->(b:A:B) RETURN a.x, count(b)",
      "MATCH (a:A)-[:R]->(b)-[:S]->(c) RETURN a, count(c)",
      "MATCH (a)-[:R]->(b) WHERE a.x > 3 RETURN a.name, count(b)",
      "MATCH (a:A)-[:R]->(b) WITH a, count(b) AS n WHERE n > 1 RETURN a, n",
      "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) RETURN a, count(b)",
      "MATCH (a:B) OPTIONAL MATCH (a)-[e]-(b:A) RETURN a.name, count(e)",
      "MATCH (a)-[]->(b) RETURN count()",
      "MATCH (a)-[:Never]->(b) RETURN count(b)",
      "MATCH (a)-[:R]->(b:Never) RETURN a, count(b)",
      "MATCH (a:A)-[:R]->(b)-[:S]->(c:B) RETURN count(c)",
      "MATCH (a)-[:R]->(b:A)<-[:S]-(c) WHERE b.x > 2 RETURN b, count()",
      "MATCH (a:B)-[:R]->(b) WHERE b.x > 3 RETURN count(a)",
      "MATCH (a)-[:S]-(b)-[:R]-(c) RETURN b.name, count(c)",
      "MATCH (a)-[:R]->(b), (c:A)-[:S]->(b) RETURN b.x, count()",
      "MATCH (a:A) OPTIONAL MATCH (b:B)-[:R]->(a) RETURN a, count(b)",
  };
  // The rng seed is seed × 104729, and the same rng feeds generate and then change, so each of the
  // 30 graphs and its changes can be reproduced from its seed alone.
  for (int seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 104729);
    RandomGraph graph = RandomGraph::generate(rng);
    auto store = core::LpgStore::with_config({});
    graph.load_into(*store);
    change(*store, graph, rng);
    // Epoch 0 precedes every change, 1 adds the edge deletions and the system creations, 2 adds
    // the node deletions, and 5 adds kWriter's records.
    for (uint64_t epoch : {0, 1, 2, 5}) {
      // Each epoch is read as both transactions, so each graph gets 8 readings of 18 queries, or
      // 144 comparisons.
      for (TxId tx : {common::kSystemTx, kWriter}) {
        query::QueryProcessor counting(store, EpochId(epoch), tx);
        // walking is a copy that differs only in count_from_walk, so any mismatch in the rows
        // comes from counting through the adjacency walk.
        auto walking = counting;
        walking.options.count_from_walk = false;
        for (const auto& q : queries) {
          SCOPED_TRACE("graph " + std::to_string(seed) + ", epoch " + std::to_string(epoch) + ", tx " +
                       std::to_string(tx.value) + ": " + q);
          EXPECT_EQ(rows_of(counting, q), rows_of(walking, q));
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::pipeline_test
