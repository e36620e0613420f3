// The algorithms over a real store: only visible nodes and visible edges
// between them enter any result.
#include "velmora/algorithms/store_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <set>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/community.h"
#include "velmora/algorithms/components.h"
#include "velmora/algorithms/flow.h"
#include "velmora/algorithms/mst.h"
#include "velmora/algorithms/shortest_path.h"
#include "velmora/algorithms/structure.h"
#include "velmora/algorithms/traversal.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::algorithms {
namespace {

using common::Value;
using core::LpgStore;

// Every committed write here is stamped with epoch 0, so a snapshot read at epoch 0 sees them all;
// only the open transaction in the fixture writes at epoch 1.
constexpr common::EpochId kEpoch{0};
// Writes under the system transaction are the ones the tests expect to see: a and c, made this
// way, are visible, while the nodes of transactions 2 and 3 are not.
constexpr common::TxId kSystem = common::kSystemTx;

NodeId node(LpgStore& s) { return s.create_node_versioned({"N"}, kEpoch, kSystem); }
// Edges made here carry no weight property, so every weight reader falls back to its default.
EdgeId edge(LpgStore& s, NodeId a, NodeId b) { return s.create_edge_versioned(a, b, "E", kEpoch, kSystem); }

// a->b, a->c, c->a, a->c2 (deleted), then b deleted directly (its edge stays
// in the adjacency), d and a->d, c->d made by a rolled-back transaction, and
// e with a->e made by a transaction that has not committed.
struct Fixture {
  LpgStore store;
  NodeId a, b, c, d, e;
  EdgeId ab, ac, ca;

  Fixture() {
    a = node(store);
    b = node(store);
    c = node(store);
    ab = edge(store, a, b);
    ac = edge(store, a, c);
    ca = edge(store, c, a);
    // This second a->c edge is parallel to ac. Deleting it shows that edges are dropped one by one
    // by id, since ac joins the same endpoints and must survive.
    EdgeId gone = edge(store, a, c);
    EXPECT_TRUE(store.delete_edge_at_epoch(gone, kEpoch));
    // Only b is deleted, not ab, yet ab must stay out of every snapshot because one of its ends is
    // hidden.
    EXPECT_TRUE(store.delete_node_at_epoch(b, kEpoch));
    const common::TxId rolled_back{2};
    d = store.create_node_versioned({"N"}, kEpoch, rolled_back);
    store.create_edge_versioned(a, d, "E", kEpoch, rolled_back);
    store.create_edge_versioned(c, d, "E", kEpoch, rolled_back);
    // Discarding transaction 2 drops d and both of its edges; otherwise c->d would be an edge
    // leaving a visible node.
    store.discard_uncommitted_versions(rolled_back);
    const common::TxId open{3};
    // Transaction 3 never commits, so e and a->e must stay hidden even from build_snapshot.
    e = store.create_node_versioned({"N"}, common::EpochId(1), open);
    store.create_edge_versioned(a, e, "E", common::EpochId(1), open);
  }
};

// Of five nodes only a and c survive, and of the edges made only ac and ca do: ab loses b, the
// parallel edge is deleted, and the edges of d and e are never visible.
TEST(StoreSnapshot, KeepsOnlyVisibleNodesAndEdges) {
  Fixture f;
  GraphSnapshot g = build_snapshot(f.store);
  ASSERT_EQ(g.node_count(), 2u);
  EXPECT_TRUE(g.position(f.a) && g.position(f.c));
  EXPECT_FALSE(g.position(f.b) || g.position(f.d) || g.position(f.e));
  std::set<uint64_t> kept;
  // Edges are compared as a set of raw ids, so the snapshot's edge order is not checked.
  for (EdgeId id : g.edge_ids) kept.insert(id.value);
  EXPECT_EQ(kept, (std::set<uint64_t>{f.ac.value, f.ca.value}));
}

// A deletion at a later epoch (a write under way, or a reader's older view)
// hides the edge's entries in the lists; the snapshot at the earlier epoch
// still holds the edge.
TEST(StoreSnapshot, AnEdgeDeletedAfterTheEpochIsKept) {
  Fixture f;
  ASSERT_TRUE(f.store.delete_edge_at_epoch(f.ac, common::EpochId(5)));
  std::set<uint64_t> kept;
  // Read at epoch 0 the epoch-5 deletion has not happened yet, so ac is still listed; read at
  // epoch 5 it is gone while ca stays.
  for (EdgeId id : build_snapshot_at(f.store, kEpoch).edge_ids) kept.insert(id.value);
  EXPECT_EQ(kept, (std::set<uint64_t>{f.ac.value, f.ca.value}));
  kept.clear();
  for (EdgeId id : build_snapshot_at(f.store, common::EpochId(5)).edge_ids) kept.insert(id.value);
  EXPECT_FALSE(kept.contains(f.ac.value));
  EXPECT_TRUE(kept.contains(f.ca.value));
}

// Every algorithm runs straight on the store. Each node id that any result mentions goes into seen
// and is checked against the three hidden nodes at the end, with a few exact results asserted
// along the way.
TEST(StoreSnapshot, NoResultMentionsAnInvisibleNode) {
  Fixture f;
  LpgStore& s = f.store;
  const std::set<uint64_t> hidden{f.b.value, f.d.value, f.e.value};
  std::vector<NodeId> seen;
  auto add = [&](const auto& list) { seen.insert(seen.end(), list.begin(), list.end()); };
  auto add_keys = [&](const auto& map) {
    for (const auto& [id, v] : map) seen.push_back(id);
  };

  add(traversal::bfs(s, f.a));
  // The only visible out-edge of a is ac, so ab to the hidden b is never followed.
  EXPECT_EQ(traversal::bfs(s, f.a), (std::vector<NodeId>{f.a, f.c}));
  for (const auto& layer : traversal::bfs_layers(s, f.a)) add(layer);
  add(traversal::dfs(s, f.a));
  add(traversal::dfs_all(s));
  EXPECT_EQ(traversal::dfs_all(s).size(), 2u);
  // Starting from a hidden node gives an empty result, not a list holding just that node.
  EXPECT_TRUE(traversal::bfs(s, f.b).empty());

  // a <-> c is a cycle; the deleted b does not hide it or add to it.
  EXPECT_FALSE(components::topological_sort(s).has_value());
  add_keys(components::connected_components(s));
  EXPECT_EQ(components::connected_component_count(s), 1u);
  add_keys(components::strongly_connected_components(s));

  auto dj = shortest_path::dijkstra(s, f.a, std::nullopt);
  ASSERT_TRUE(dj.ok());
  add_keys(dj->distances);
  EXPECT_EQ(dj->distances.size(), 2u);
  // The call succeeds but finds no path, since b has no place in the snapshot.
  EXPECT_EQ(*shortest_path::dijkstra_path(s, f.a, f.b, std::nullopt), std::nullopt);
  auto bf = shortest_path::bellman_ford(s, f.a, std::nullopt);
  add_keys(bf.distances);
  add_keys(bf.predecessors);
  EXPECT_FALSE(bf.has_negative_cycle);
  auto fw = shortest_path::floyd_warshall(s, std::nullopt);
  ASSERT_TRUE(fw.ok());
  add(fw->node_ids());

  auto deg = centrality::degree_centrality(s);
  add_keys(deg.in_degree);
  // Of a's five out-edges only ac counts: ab has a hidden end, the parallel edge is deleted, a->d
  // was rolled back and a->e is uncommitted.
  EXPECT_EQ(deg.out_degree.at(f.a), 1u);
  add_keys(centrality::closeness_centrality(s, false));
  add_keys(centrality::betweenness_centrality(s, true));
  auto pr = centrality::pagerank(s, 0.85, 100, 1e-6);
  add_keys(pr);
  // The scores of a and c alone sum to 1, so no hidden node holds any share.
  EXPECT_NEAR(pr.at(f.a) + pr.at(f.c), 1.0, 1e-12);
  add_keys(community::label_propagation(s, 100));
  add_keys(community::louvain(s, 1.0).communities);

  auto prim = mst::prim(s, std::nullopt, std::nullopt);
  auto kruskal = mst::kruskal(s, std::nullopt);
  // Two visible nodes are spanned by exactly one edge, even though both ac and ca join them.
  EXPECT_EQ(prim.edges.size(), 1u);
  EXPECT_EQ(kruskal.edges.size(), 1u);
  for (const auto& x : prim.edges) add(std::vector<NodeId>{x.from, x.to});
  EXPECT_FALSE(flow::max_flow(s, f.a, f.b, std::nullopt).has_value());
  // From a to c only ac can carry flow, and with no property named it carries 1.0.
  auto mf = flow::max_flow(s, f.a, f.c, std::nullopt);
  ASSERT_TRUE(mf.has_value());
  EXPECT_EQ(mf->max_flow, 1.0);

  add(structure::articulation_points(s));
  for (const auto& [x, y] : structure::bridges(s)) add(std::vector<NodeId>{x, y});
  // ac and ca form one link, and removing it separates a from c, so it is the single bridge.
  EXPECT_EQ(structure::bridges(s).size(), 1u);
  add_keys(structure::kcore_decomposition(s).core_numbers);

  for (NodeId id : seen) EXPECT_EQ(hidden.count(id.value), 0u) << id.value;
}

// Each value maps to a number by one rule: int and float values pass through, including negatives,
// infinity and NaN, while a string, a bool or a missing property takes the default. The
// shortest-path and MST readers use 1.0 as their default.
TEST(StoreSnapshot, WeightRule) {
  LpgStore s;
  NodeId a = node(s), b = node(s);
  struct Case {
    const char* name;
    std::optional<Value> value;
    double weight;
    double cost;
  };
  // NaN never equals itself, so expectations are compared with same rather than with ==.
  const double nan = std::nan("");
  const Case cases[] = {
      {"int", Value::int64(7), 7.0, 7.0},
      {"negative float", Value::float64(-2.5), -2.5, -2.5},
      {"infinity", Value::float64(INFINITY), INFINITY, INFINITY},
      {"NaN", Value::float64(nan), nan, nan},
      {"string", Value::string("3"), 1.0, 0.0},
      {"bool", Value::boolean(true), 1.0, 0.0},
      {"missing", std::nullopt, 1.0, 0.0},
  };
  std::vector<EdgeId> edges;
  // One parallel a->b edge is made per case, in table order; the index check below relies on the
  // snapshot keeping that order.
  for (const Case& c : cases) {
    EdgeId e = edge(s, a, b);
    if (c.value) s.set_edge_property(e, "weight", *c.value);
    edges.push_back(e);
  }
  GraphSnapshot g = build_snapshot(s);
  EdgeValues w = read_edge_values(s, g, "weight", 1.0);
  // Reading with two defaults shows which values come from the default: the string "3" reads 1.0
  // here and 0.0 here, never 3.
  EdgeValues k = read_edge_values(s, g, "weight", 0.0);
  auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(g.edge_ids[i], edges[i]);
    EXPECT_TRUE(same(w[i], cases[i].weight));
    EXPECT_TRUE(same(k[i], cases[i].cost));
    EXPECT_TRUE(same(shortest_path::extract_weight(s, edges[i], "weight"), cases[i].weight));
    EXPECT_TRUE(same(mst::extract_weight(s, edges[i], "weight"), cases[i].weight));
  }
  // With no property named, the reader returns 1.0 even though edge 0 holds 7; names also match
  // exactly, so "Weight" finds nothing.
  EXPECT_EQ(shortest_path::extract_weight(s, edges[0], std::nullopt), 1.0);
  EXPECT_EQ(shortest_path::extract_weight(s, edges[0], "Weight"), 1.0);
  EXPECT_EQ(read_edge_values(s, g, std::nullopt, 0.0)[0], 0.0);
  // Never created, and deleted: the default.
  EXPECT_EQ(mst::extract_weight(s, EdgeId(999), "weight"), 1.0);
  // Once deleted, edge 0 reads 1.0 instead of its stored 7.
  ASSERT_TRUE(s.delete_edge_at_epoch(edges[0], kEpoch));
  EXPECT_EQ(mst::extract_weight(s, edges[0], "weight"), 1.0);
  // A later property update is what the next call reads.
  s.set_edge_property(edges[1], "weight", Value::int64(4));
  auto p = shortest_path::dijkstra_path(s, a, b, "weight");
  ASSERT_TRUE(p.ok() && p->has_value());
  EXPECT_EQ((*p)->first, 1.0);  // the string-valued edge weighs 1.0, less than 4
}

// Values are the per-edge rule's whichever way they are read: a large
// snapshot of counter ids, one listing its edges in another order, one
// listing an edge twice, and a store holding an edge under a far id.
TEST(StoreSnapshot, EdgeValuesOfEverySnapshotShape) {
  LpgStore s;
  std::vector<NodeId> nodes;
  for (int i = 0; i < 300; ++i) nodes.push_back(node(s));
  // 300 nodes and 6000 edges with random endpoints; the fixed seed makes the graph the same on
  // every run.
  std::mt19937_64 rng(9);
  for (int i = 0; i < 6000; ++i) {
    EdgeId e = edge(s, nodes[rng() % nodes.size()], nodes[rng() % nodes.size()]);
    // Values cycle by i mod 5 through none, i, i/4 as a float, the string "3" and -i, so every
    // case of the rule appears many times.
    const std::optional<Value> values[] = {std::nullopt, Value::int64(i), Value::float64(i / 4.0),
                                           Value::string("3"), Value::int64(-i)};
    if (const auto& v = values[i % 5]) s.set_edge_property(e, "w", *v);
    // Every seventh edge is deleted: 858 of the 6000 (i = 0, 7, ..., 5999), which leaves 5142 for
    // the check below.
    if (i % 7 == 0) {
      ASSERT_TRUE(s.delete_edge_at_epoch(e, kEpoch));
    }
  }
  // The bulk read must match, slot by slot, a read of that slot's edge id alone with the same
  // default.
  auto expect_rule = [&](const GraphSnapshot& g) {
    const EdgeValues w = read_edge_values(s, g, "w", 0.5);
    for (uint32_t k = 0; k < g.edge_count(); ++k) ASSERT_EQ(w[k], read_edge_value(s, g.edge_ids[k], "w", 0.5)) << k;
  };
  const GraphSnapshot g = build_snapshot(s);
  ASSERT_GT(g.edge_count(), 5000u);
  {
    SCOPED_TRACE("as built");
    expect_rule(g);
  }
  // Rebuilds g from its own nodes and edges. With twice set, a middle edge id is also added from
  // the last node to node 0, so that id fills two slots.
  auto rebuilt = [&](bool twice) {
    SnapshotBuilder b(g.nodes->ids());
    for (Pos u = 0; u < g.node_count(); ++u) {
      // k-- > begin tests before it decrements, so k runs from end-1 down to begin and never wraps
      // when begin is 0.
      for (uint32_t k = g.out_end(u); k-- > g.out_begin(u);) b.add_edge(u, g.out_targets[k], g.edge_ids[k]);
    }
    if (twice) b.add_edge(static_cast<Pos>(g.node_count() - 1), 0, g.edge_ids[g.edge_count() / 2]);
    return std::move(b).finish();
  };
  {
    SCOPED_TRACE("each node's edges reversed");
    expect_rule(rebuilt(false));
  }
  {
    SCOPED_TRACE("an edge listed twice");
    expect_rule(rebuilt(true));
  }
  // 2^40 lies far beyond the ids the store handed out above.
  const EdgeId far(uint64_t{1} << 40);
  ASSERT_TRUE(s.create_edge_with_id(far, nodes[0], nodes[1], "E"));
  s.set_edge_property(far, "w", Value::int64(77));
  {
    SCOPED_TRACE("a far id");
    const GraphSnapshot with_far = build_snapshot(s);
    expect_rule(with_far);
    const EdgeValues w = read_edge_values(s, with_far, "w", 0.5);
    const auto slot = std::find(with_far.edge_ids.begin(), with_far.edge_ids.end(), far) - with_far.edge_ids.begin();
    // The slot holding the far id, found by search, must read 77.
    EXPECT_EQ(w[static_cast<uint32_t>(slot)], 77.0);
  }
}

// Each algorithm on a store with no nodes gives empty results or zero counts. The topological sort
// returns an empty order rather than no value, which above signals a cycle.
TEST(StoreSnapshot, EmptyStore) {
  LpgStore s;
  EXPECT_TRUE(traversal::dfs_all(s).empty());
  EXPECT_EQ(components::topological_sort(s), std::vector<NodeId>{});
  EXPECT_EQ(components::connected_component_count(s), 0u);
  EXPECT_EQ(shortest_path::floyd_warshall(s, std::nullopt)->size(), 0u);
  EXPECT_EQ(structure::kcore_decomposition(s).max_core, 0u);
  auto lv = community::louvain(s, 1.0);
  EXPECT_EQ(lv.num_communities, 0u);
  EXPECT_EQ(lv.modularity, 0.0);
  EXPECT_TRUE(centrality::pagerank(s, 0.85, 100, 1e-6).empty());
  EXPECT_TRUE(mst::prim(s, std::nullopt, NodeId(0)).edges.empty());
}

}  // namespace
}  // namespace velmora::algorithms
