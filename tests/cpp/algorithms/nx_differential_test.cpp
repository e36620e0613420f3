// Random graphs built in a store (with deleted nodes, deleted edges and a
// rolled-back transaction), compared with what NetworkX gives on their
// visible part. The cases and expected results come from
// data/make_nx_cases.py.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/community.h"
#include "velmora/algorithms/components.h"
#include "velmora/algorithms/flow.h"
#include "velmora/algorithms/mst.h"
#include "velmora/algorithms/shortest_path.h"
#include "velmora/algorithms/store_snapshot.h"
#include "velmora/algorithms/structure.h"
#include "velmora/algorithms/traversal.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::algorithms {
namespace {

using common::Value;
using Fields = std::map<std::string, std::vector<std::string>>;

// Splits on sep and drops empty pieces, so doubled or trailing separators give no empty tokens;
// for example "a  b " split on ' ' yields {"a", "b"}.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Reads the gzip case file whole in 64 KiB chunks, then parses it line by line: the first word of
// a line is its key and the remaining words are its tokens. A "case" line opens a new Fields map.
// Lines before the first case and "end" lines are skipped. A key with nothing after it maps to an
// empty vector, and a key repeated within one case keeps only its last line. If the file does not
// open, the expectation fails and an empty list comes back, which the caller's size check then
// stops on.
std::vector<Fields> load_cases() {
  gzFile f = gzopen(VELMORA_SOURCE_DIR "/tests/cpp/algorithms/data/nx_cases.txt.gz", "rb");
  EXPECT_NE(f, nullptr);
  std::string text;
  char buf[1 << 16];
  // gzread returns 0 at the end and a negative count on error, and either one ends the loop; the f
  // test keeps a null handle from ever being read.
  for (int got; f && (got = gzread(f, buf, sizeof buf)) > 0;) text.append(buf, got);
  if (f) gzclose(f);
  std::vector<Fields> cases;
  for (const std::string& line : split(text, '\n')) {
    auto space = line.find(' ');
    std::string key = line.substr(0, space);
    if (key == "case") cases.emplace_back();
    if (cases.empty() || key == "end") continue;
    cases.back()[key] = space == std::string::npos ? std::vector<std::string>{} : split(line.substr(space + 1), ' ');
  }
  return cases;
}

// Joins with single spaces. The separator depends on whether out is still empty, so an empty first
// item would swallow the next separator; the callers pass only non-empty tokens and numbers.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Prints ids in the order given, so an algorithm's visiting order compares directly with the
// joined tokens of the expected line.
std::string id_list(const std::vector<NodeId>& ids) {
  std::vector<std::string> s;
  for (NodeId id : ids) s.push_back(std::to_string(id.value));
  return join(s);
}

// "a b | c" with each group sorted and groups ordered by their smallest member.
std::string group_text(std::vector<std::vector<uint64_t>> groups) {
  // Sorting the outer vector compares groups lexicographically, so once each group is sorted they
  // fall in order of their smallest member; for example {{3,1},{2}} becomes "1 3 | 2".
  for (auto& g : groups) std::sort(g.begin(), g.end());
  std::sort(groups.begin(), groups.end());
  std::string out;
  for (const auto& g : groups) {
    if (!out.empty()) out += " | ";
    for (size_t i = 0; i < g.size(); ++i) out += (i ? " " : "") + std::to_string(g[i]);
  }
  return out;
}

// Buckets node ids by the label each node was given, then formats the buckets. Only which nodes
// share a label matters, not the label values, so two labelings that split the nodes the same way
// print identically.
std::string partition_text(const NodeMap<uint64_t>& ids) {
  std::map<uint64_t, std::vector<uint64_t>> by;
  for (const auto& [id, c] : ids) by[c].push_back(id.value);
  std::vector<std::vector<uint64_t>> groups;
  for (auto& [c, g] : by) groups.push_back(g);
  return group_text(groups);
}

// Parses "id:value" tokens; strtod starts just past the colon, so "7:0.25" maps 7 to 0.25.
std::map<uint64_t, double> expected_map(const std::vector<std::string>& tokens) {
  std::map<uint64_t, double> out;
  for (const auto& t : tokens) {
    auto colon = t.find(':');
    out[std::stoull(t.substr(0, colon))] = std::strtod(t.c_str() + colon + 1, nullptr);
  }
  return out;
}

// Converts a result map of any numeric value type to a map keyed by the raw id, the same shape
// expected_map produces.
template <class T>
std::map<uint64_t, double> our_map(const NodeMap<T>& m) {
  std::map<uint64_t, double> out;
  for (const auto& [id, v] : m) out[id.value] = static_cast<double>(v);
  return out;
}

// The size check is fatal, so a result with extra or missing nodes stops here instead of producing
// per-key noise. The tolerance is the larger of abs and rel times |want|: with rel = abs = 0 the
// values must be equal, and for want 2.0 with rel 1e-9 and abs 1e-12 the allowed gap is 2e-9.
void expect_close(const std::map<uint64_t, double>& got, const std::map<uint64_t, double>& want, double rel,
                  double abs, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    ASSERT_NE(it, got.end()) << what << " lacks " << k;
    const double tol = std::max(abs, rel * std::fabs(v));
    EXPECT_LE(std::fabs(it->second - v), tol) << what << " at " << k << ": " << it->second << " vs " << v;
  }
}

// Builds the case's store: nodes 0..n-1, the edges with their properties,
// then the deletions and a rolled-back transaction.
void fill_store(core::LpgStore& s, const Fields& c) {
  // Every node and edge is made at epoch 0 under the system transaction. Edge tokens name their
  // endpoints by number as NodeIds, which presumes the n nodes receive ids 0..n-1 in creation
  // order.
  const common::EpochId e0{0};
  const uint64_t n = std::stoull(c.at("n").at(0));
  for (uint64_t i = 0; i < n; ++i) s.create_node_versioned({"N"}, e0, common::kSystemTx);
  // Edge tokens read from:to:kind:w:nw:cap:cost. Kind i or f sets an integer or float w, kind s
  // sets a text w, and any other kind leaves w unset. For example "0:1:i:3:-2:5:1" gives edge 0->1
  // with w 3, nw -2, cap 5 and cost 1.
  for (const auto& token : c.at("edges")) {
    auto f = split(token, ':');
    EdgeId id = s.create_edge_versioned(NodeId(std::stoull(f[0])), NodeId(std::stoull(f[1])), "E", e0,
                                        common::kSystemTx);
    if (f[2] == "i") s.set_edge_property(id, "w", Value::int64(std::stoll(f[3])));
    if (f[2] == "f") s.set_edge_property(id, "w", Value::float64(std::strtod(f[3].c_str(), nullptr)));
    if (f[2] == "s") s.set_edge_property(id, "w", Value::string("x"));
    s.set_edge_property(id, "nw", Value::int64(std::stoll(f[4])));
    s.set_edge_property(id, "cap", Value::int64(std::stoll(f[5])));
    s.set_edge_property(id, "cost", Value::int64(std::stoll(f[6])));
  }
  // Deletions are given as raw ids, so edge tokens also presume that edges receive ids in creation
  // order.
  for (const auto& t : c.at("deleted_edges")) s.delete_edge_at_epoch(EdgeId(std::stoull(t)), e0);
  for (const auto& t : c.at("deleted_nodes")) s.delete_node_at_epoch(NodeId(std::stoull(t)), e0);
  // The edges made under transaction 2 are discarded at once, so the visible graph must be exactly
  // what NetworkX was given.
  const common::TxId tx{2};
  for (const auto& token : c.at("rolled_back")) {
    auto f = split(token, ':');
    s.create_edge_versioned(NodeId(std::stoull(f[0])), NodeId(std::stoull(f[1])), "E", e0, tx);
  }
  s.discard_uncommitted_versions(tx);
}

// Builds the store and its snapshot, then checks each algorithm family against the case's expected
// lines. The keys bf_cycle, fw, btw0, core and flow occur only in some cases, and they gate the
// checks that apply to those cases alone. A case without a source is an empty graph, and only its
// node count is checked.
void check_case(const Fields& c) {
  core::LpgStore store;
  fill_store(store, c);
  GraphSnapshot g = build_snapshot(store);
  if (!c.count("source")) {
    EXPECT_EQ(g.node_count(), 0u);
    return;
  }
  // The expectations assume the store lists its nodes in ascending id order.
  ASSERT_TRUE(std::is_sorted(g.nodes->ids().begin(), g.nodes->ids().end()));
  const NodeId s(std::stoull(c.at("source")[0])), t(std::stoull(c.at("source")[1]));
  const bool floats = c.at("floats")[0] == "1";
  // Integer-weight cases must match exactly; float cases get 1e-9 relative with a 1e-12 absolute
  // floor.
  const double rel = floats ? 1e-9 : 0.0, abs = floats ? 1e-12 : 0.0;

  EXPECT_EQ(id_list(traversal::bfs(store, s)), join(c.at("bfs")));
  std::vector<std::string> layers;
  // The expected line holds "|" as separate tokens, so joining the layers with " | " reproduces
  // it; for example layers {0},{1,2} give "0 | 1 2".
  for (const auto& layer : traversal::bfs_layers(store, s)) layers.push_back(id_list(layer));
  std::string layer_text;
  for (const auto& l : layers) layer_text += (layer_text.empty() ? "" : " | ") + l;
  EXPECT_EQ(layer_text, join(c.at("layers")));
  EXPECT_EQ(id_list(traversal::dfs(store, s)), join(c.at("dfs")));
  EXPECT_EQ(id_list(traversal::dfs_all(store)), join(c.at("dfs_all")));

  EXPECT_EQ(partition_text(components::connected_components(store)), join(c.at("wcc")));
  EXPECT_EQ(partition_text(components::strongly_connected_components(store)), join(c.at("scc")));
  // The expectation only says whether the graph is acyclic, so the returned order is validated
  // instead of compared. Each node's index in the order is stored by snapshot position, and every
  // edge u->v must then have u placed before v.
  auto topo = components::topological_sort(store);
  EXPECT_EQ(topo.has_value(), c.at("is_dag")[0] == "1");
  if (topo) {
    std::vector<size_t> at(g.node_count());
    ASSERT_EQ(topo->size(), g.node_count());
    for (size_t i = 0; i < topo->size(); ++i) at[*g.position((*topo)[i])] = i;
    for (Pos u = 0; u < g.node_count(); ++u) {
      for (Pos v : g.out(u)) EXPECT_LT(at[u], at[v]);
    }
  }

  // The single-target path's cost must equal the full run's distance to t; the check runs only
  // when a path exists.
  auto dj = shortest_path::dijkstra(store, s, "w");
  ASSERT_TRUE(dj.ok());
  expect_close(our_map(dj->distances), expected_map(c.at("dijkstra")), rel, abs, "dijkstra");
  if (auto p = shortest_path::dijkstra_path(store, s, t, "w"); p.ok() && p->has_value()) {
    EXPECT_EQ((*p)->first, dj->distances.at(t));
  }
  // Edges without a numeric w read as 1.0. For each node with a predecessor, the lightest of the
  // parallel edges pred->v plus pred's distance must equal v's distance exactly, so each
  // predecessor link lies on a shortest path.
  const EdgeValues w = read_edge_values(store, g, "w", 1.0);
  for (Pos v = 0; v < g.node_count(); ++v) {  // predecessors lie on shortest paths
    const NodeId* pred = dj->predecessors.find(g.id(v));
    if (!pred) continue;
    Pos u = *g.position(*pred);
    double best = INFINITY;
    for (uint32_t k = g.out_begin(u); k < g.out_end(u); ++k) {
      if (g.out_targets[k] == v) best = std::min(best, w[k]);
    }
    EXPECT_EQ(dj->distances.at(*pred) + best, dj->distances.at(g.id(v)));
  }

  // nw may be negative. When the case says a negative cycle is reachable, Bellman-Ford must raise
  // its flag and Dijkstra must fail with the negative-cycle error. Otherwise both must match the
  // expected distances exactly, and every reached node must have a path.
  auto bf = shortest_path::bellman_ford(store, s, "nw");
  auto djn = shortest_path::dijkstra(store, s, "nw");
  if (c.count("bf_cycle")) {
    EXPECT_TRUE(bf.has_negative_cycle);
    ASSERT_FALSE(djn.ok());
    EXPECT_TRUE(shortest_path::is_negative_cycle(djn.error()));
  } else {
    EXPECT_FALSE(bf.has_negative_cycle);
    expect_close(our_map(bf.distances), expected_map(c.at("bf")), 0, 0, "bellman-ford");
    ASSERT_TRUE(djn.ok());
    expect_close(our_map(djn->distances), expected_map(c.at("bf")), 0, 0, "dijkstra, negative weights");
    for (const auto& [id, d] : bf.distances) EXPECT_TRUE(bf.path_to(id).has_value());
  }
  if (c.count("fw")) {
    auto fw = shortest_path::floyd_warshall(store, "w");
    ASSERT_TRUE(fw.ok());
    std::map<uint64_t, double> got, want;
    for (NodeId u : g.nodes->ids()) {
      for (NodeId v : g.nodes->ids()) {
        // Pairs are keyed u*1000+v, which stays unique while ids are below 1000. Only pairs with a
        // distance enter got, so the size check in expect_close also demands the same set of
        // reachable pairs as "fw".
        if (auto d = fw->distance(u, v)) got[u.value * 1000 + v.value] = *d;
      }
    }
    for (const auto& tok : c.at("fw")) {
      auto f = split(tok, ':');
      want[std::stoull(f[0]) * 1000 + std::stoull(f[1])] = std::strtod(f[2].c_str(), nullptr);
    }
    expect_close(got, want, rel, abs, "floyd-warshall");
  }

  // Raw degrees are exact; the normalised and closeness values get 1e-12 relative. The two
  // closeness runs differ only in the boolean passed, matched against close0 and close1.
  auto deg = centrality::degree_centrality(store);
  expect_close(our_map(deg.in_degree), expected_map(c.at("indeg")), 0, 0, "in-degree");
  expect_close(our_map(deg.out_degree), expected_map(c.at("outdeg")), 0, 0, "out-degree");
  expect_close(our_map(centrality::degree_centrality_normalized(store)), expected_map(c.at("degnorm")), 1e-12, 0,
               "normalised degree");
  expect_close(our_map(centrality::closeness_centrality(store, false)), expected_map(c.at("close0")), 1e-12, 0,
               "closeness");
  expect_close(our_map(centrality::closeness_centrality(store, true)), expected_map(c.at("close1")), 1e-12, 0,
               "closeness, wf");
  if (c.count("btw0")) {
    expect_close(our_map(centrality::betweenness_centrality(store, false)), expected_map(c.at("btw0")), 1e-9, 1e-12,
                 "betweenness");
    expect_close(our_map(centrality::betweenness_centrality(store, true)), expected_map(c.at("btw1")), 1e-9, 1e-12,
                 "betweenness, normalised");
  }
  // PageRank is called with 0.85, 10000 and 1e-13. It must match within 1e-9 absolute, and its
  // scores must also sum to 1 within 1e-9.
  auto pr = centrality::pagerank(store, 0.85, 10000, 1e-13);
  expect_close(our_map(pr), expected_map(c.at("pr")), 0, 1e-9, "pagerank");
  double sum = 0;
  for (const auto& [id, v] : pr) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-9);

  // Label propagation is compared as a partition only, so label numbering does not matter but the
  // grouping must match exactly.
  EXPECT_EQ(partition_text(community::label_propagation(store, 100)), join(c.at("lpa")));
  for (const char* key : {"louvain1", "louvain2"}) {
    const auto& line = c.at(key);
    // Each louvain line holds the number passed to louvain, then the expected modularity, then the
    // partition tokens; for example "1 0.42 0 1 | 2 3".
    ASSERT_GE(line.size(), 2u);
    auto lv = community::louvain(store, std::strtod(line[0].c_str(), nullptr));
    EXPECT_NEAR(lv.modularity, std::strtod(line[1].c_str(), nullptr), 1e-12) << key;
    EXPECT_EQ(partition_text(lv.communities), join({line.begin() + 2, line.end()})) << key;
  }

  if (c.count("core")) {
    expect_close(our_map(structure::kcore_decomposition(store).core_numbers), expected_map(c.at("core")), 0, 0,
                 "core numbers");
  }
  auto ap = structure::articulation_points(store);
  // The expected lines are sorted, so the articulation points are sorted first.
  std::sort(ap.begin(), ap.end());
  EXPECT_EQ(id_list(ap), join(c.at("ap")));
  std::vector<std::pair<uint64_t, uint64_t>> br;
  // Each bridge is stored as (min, max) and the list is sorted, so the direction and order the
  // algorithm reports do not matter; the pair (5,2) prints as "2:5".
  for (auto [a, b] : structure::bridges(store)) br.emplace_back(std::min(a.value, b.value), std::max(a.value, b.value));
  std::sort(br.begin(), br.end());
  std::vector<std::string> br_text;
  for (auto [a, b] : br) br_text.push_back(std::to_string(a) + ":" + std::to_string(b));
  EXPECT_EQ(join(br_text), join(c.at("bridges")));

  const double mst_total = std::strtod(c.at("mst")[0].c_str(), nullptr);
  const size_t mst_edges = std::stoull(c.at("mst")[1]);
  // Kruskal and Prim, with no start node given to Prim, must both produce the expected edge count
  // and total weight, the weight within 1e-9 relative plus 1e-12.
  for (const auto& tree : {mst::kruskal(store, "w"), mst::prim(store, "w", std::nullopt)}) {
    EXPECT_EQ(tree.edges.size(), mst_edges);
    EXPECT_NEAR(tree.total_weight, mst_total, 1e-9 * std::fabs(mst_total) + 1e-12);
  }

  if (c.count("flow")) {
    const double want_flow = std::strtod(c.at("flow")[0].c_str(), nullptr);
    const double want_cost = std::strtod(c.at("flow")[1].c_str(), nullptr);
    auto mf = flow::max_flow(store, s, t, "cap");
    ASSERT_TRUE(mf.has_value());
    EXPECT_EQ(mf->max_flow, want_flow);
    auto mc = flow::min_cost_max_flow(store, s, t, "cap", "cost");
    // Min-cost max-flow must reach the same flow value as max_flow, at the expected total cost.
    ASSERT_TRUE(mc.ok() && mc->has_value());
    EXPECT_EQ((*mc)->max_flow, want_flow);
    EXPECT_EQ((*mc)->total_cost, want_cost);
    std::map<uint64_t, double> balance;  // conservation at every other node
    // Net inflow per node is summed over the flow edges; every node other than s and t must
    // balance to zero. If t is on no flow edge, operator[] adds it at 0, which suits a zero
    // expected flow.
    for (const auto& e : mf->flow_edges) {
      balance[e.from.value] -= e.flow;
      balance[e.to.value] += e.flow;
    }
    for (const auto& [node, b] : balance) {
      if (node != s.value && node != t.value) {
        EXPECT_EQ(b, 0.0) << node;
      }
    }
    EXPECT_EQ(balance[t.value], want_flow);
  }
}

TEST(NetworkXDifferential, RandomGraphs) {
  const std::vector<Fields> cases = load_cases();
  // Requiring at least 300 cases catches an empty or truncated case file.
  ASSERT_GE(cases.size(), 300u);
  for (const Fields& c : cases) {
    SCOPED_TRACE("case " + join(c.at("case")));
    check_case(c);
    // A failed ASSERT inside a helper returns only from that helper, so the loop checks for a
    // fatal failure and stops at the first broken case instead of running on.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace velmora::algorithms
