// Patterns that close a cycle (triangles in every orientation, a triangle
// through an anchored node, two-cycles, diamonds, squares, self-loops)
// looked up in the adjacency of a bound end, against the same queries with
// the closing edge walked and tested row by row: random graphs with several
// edge types, parallel edges (also in runs listed together), self-loops and
// labels; conditions on the closing edge and on its ends; counts, counts
// grouped by a node or a value, and rows; after WITH and inside EXISTS.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "random_graph.h"
#include "sqlite_mirror.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora::pipeline_test {
namespace {

using common::Value;
using Row = std::vector<Value>;

int between(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(std::mt19937_64& rng, double p) { return std::bernoulli_distribution(p)(rng); }
template <class T>
const T& pick(std::mt19937_64& rng, const std::vector<T>& v) {
  return v[static_cast<size_t>(between(rng, 0, static_cast<int>(v.size()) - 1))];
}

// Draws the pieces of a query over one graph.
struct Draw {
  std::mt19937_64& rng;
  const RandomGraph& g;

  std::string node(const std::string& v) {
    return "(" + v + (chance(rng, 0.25) ? ":" + pick(rng, g.labels) : std::string()) + ")";
  }
  // An edge between two written nodes, in any direction, of one type (now
  // and then of any type, or named).
  std::string edge(const std::string& name = "") {
    std::string inner = name;
    if (!chance(rng, 0.1)) inner += ":" + pick(rng, g.edge_types);
    const std::string body = "[" + inner + "]";
    switch (between(rng, 0, 3)) {
      case 0: return "<-" + body + "-";
      case 1: return "-" + body + "-";
      default: return "-" + body + "->";
    }
  }
  std::string k() { return std::to_string(between(rng, -1, 6)); }
  // A condition on the closing edge e, on a node, or none.
  std::string where(const std::vector<std::string>& nodes) {
    switch (between(rng, 0, 5)) {
      case 0: return " WHERE e.w > " + k();
      case 1: return " WHERE " + pick(rng, nodes) + ".x < " + k();
      case 2: return " WHERE NOT " + nodes.front() + ".x = " + nodes.back() + ".x";
      case 3: return " WHERE e.w = " + k() + " OR " + pick(rng, nodes) + ".x = " + k();
      default: return "";
    }
  }
};

// MATCH part and the names of its nodes; the closing edge is named e.
struct Shape {
  std::string match;
  std::vector<std::string> nodes;
};

Shape shape(Draw& d) {
  switch (between(d.rng, 0, 7)) {
    case 0:  // a triangle, the closing edge a second pattern
      return {d.node("a") + d.edge() + d.node("b") + d.edge() + d.node("c") + ", (a)" + d.edge("e") + "(c)",
              {"a", "b", "c"}};
    case 1:  // a triangle written as one path back to its start
      return {d.node("a") + d.edge() + d.node("b") + d.edge() + d.node("c") + d.edge("e") + "(a)", {"a", "b", "c"}};
    case 2:  // through an anchored node
      return {"(a {x: " + d.k() + "})" + d.edge() + d.node("b") + d.edge() + d.node("c") + ", (c)" + d.edge("e") +
                  "(a)",
              {"a", "b", "c"}};
    case 3:  // a diamond
      return {d.node("a") + d.edge() + d.node("b") + d.edge() + d.node("d") + ", (a)" + d.edge() + d.node("c") +
                  d.edge("e") + "(d)",
              {"a", "b", "c", "d"}};
    case 4:  // a square
      return {d.node("a") + d.edge() + d.node("b") + d.edge() + d.node("c") + d.edge() + d.node("d") + d.edge("e") +
                  "(a)",
              {"a", "b", "c", "d"}};
    case 5:  // a two-cycle
      return {d.node("a") + d.edge() + d.node("b") + d.edge("e") + "(a)", {"a", "b"}};
    case 6:  // a self-loop
      return {d.node("a") + d.edge("e") + "(a)", {"a"}};
    default:  // the closing edge written first
      return {"(a)" + d.edge("e") + "(c), " + d.node("a") + d.edge() + d.node("b") + d.edge() + d.node("c"),
              {"a", "b", "c"}};
  }
}

std::string query(Draw& d) {
  Shape s = shape(d);
  const std::string where = d.where(s.nodes);
  const std::string& first = s.nodes.front();
  const std::string& last = s.nodes.back();
  switch (between(d.rng, 0, 8)) {
    case 0: return "MATCH " + s.match + where + " RETURN count()";
    case 1: return "MATCH " + s.match + where + " RETURN count(" + last + ") AS n, count(" + first + ") AS m";
    case 2: return "MATCH " + s.match + where + " RETURN " + first + ".x, count(e)";
    case 3: {
      std::string items;
      for (const auto& n : s.nodes) items += n + ", ";
      return "MATCH " + s.match + where + " RETURN " + items + "e";
    }
    case 4:
      // The cycle's first edge matched before a WITH (optionally: a row
      // without b closes nothing), the rest after it.
      return std::string(chance(d.rng, 0.3) ? "MATCH (a) OPTIONAL MATCH (a)" : "MATCH (a)") + d.edge() +
             "(b) WITH a, b MATCH (b)" + d.edge() + (chance(d.rng, 0.3) ? "(c {x: " + d.k() + "})" : d.node("c")) +
             ", (a)" + d.edge("e") + "(c) RETURN " + (chance(d.rng, 0.5) ? "count()" : "a, b, c");
    case 5:
      // A cycle through two nodes of the rows, asked inside EXISTS.
      return "MATCH (a)" + d.edge() + "(b) WHERE EXISTS { MATCH (a)" + d.edge() + d.node("c") + d.edge("e") +
             "(b) } RETURN a, b";
    case 6:
      return "MATCH (a)" + d.edge() + "(b) WHERE EXISTS { MATCH (b)" + d.edge() + d.node("c") + d.edge() +
             "(d), (d)" + d.edge("e") + "(b) } RETURN count()";
    case 7: return "MATCH " + s.match + where + " RETURN " + first + " AS k, count() AS n";
    default: return "MATCH " + s.match + where + " WITH " + first + ", count() AS n RETURN " + first + ".x, sum(n)";
  }
}

struct Outcome {
  std::vector<std::string> rows;  // sorted texts
  std::string error;
};

Outcome run(engine::Session& session, const std::string& text, const query::PlanOptions& options) {
  session.plan_options() = options;
  auto result = session.execute(text);
  if (!result.ok()) return {{}, result.error().to_string()};
  Outcome out;
  for (const Row& r : result->rows) {
    std::string t;
    for (const auto& v : r) t += cell_text(v) + "|";
    out.rows.push_back(std::move(t));
  }
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

TEST(ClosingEdgeTest, CyclesAgreeWithTheClosingEdgeTestedRowByRow) {
  query::PlanOptions row_by_row;
  row_by_row.close_by_adjacency = false;
  for (int seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 104729);
    RandomGraph graph = RandomGraph::generate(rng);
    if (seed % 2 == 0) {
      // Runs of parallel edges: copies created right after their edge, so
      // that both ends list them together.
      for (size_t i = 0; i < graph.edges.size(); ++i) {
        if (!chance(rng, 0.2)) continue;
        const RandomGraph::EdgeRec copy = graph.edges[i];
        const auto copies = static_cast<std::ptrdiff_t>(between(rng, 1, 4));
        graph.edges.insert(graph.edges.begin() + static_cast<std::ptrdiff_t>(i) + 1, copies, copy);
        i += static_cast<size_t>(copies);
      }
    }
    // Every fourth store lists no incoming edges: edges walk as written.
    auto store = graph.new_store(seed % 4 != 0);
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    Draw draw{rng, graph};
    for (int i = 0; i < 30; ++i) {
      const std::string text = query(draw);
      SCOPED_TRACE("graph " + std::to_string(seed) + "\n  " + text);
      const Outcome want = run(session, text, row_by_row);
      const Outcome plain = run(session, text, query::PlanOptions::none());
      ASSERT_EQ(want.error, plain.error);
      ASSERT_EQ(want.rows, plain.rows);
      for (int again = 0; again < 2; ++again) {  // planned, then kept
        const Outcome got = run(session, text, {});
        ASSERT_EQ(got.error, want.error);
        ASSERT_EQ(got.rows, want.rows);
      }
    }
  }
}

// Cycles, paths and diamonds on random multigraphs (runs of parallel edges,
// single ones, self-loops, labels, types, directions) counted whole and per node of
// the pattern, against a model that multiplies, for every placement of the
// pattern's nodes, the numbers of edges each of its edges can match. The
// counts grouped by the node a written cycle comes back to are counted
// without rows where the closing edge reaches that node under a name of its
// own.
struct Hop {
  int from = 0, to = 0;
  int dir = 0;  // 0: from -> to, 1: from <- to, 2: either way
  std::string type;
};
struct CyclePattern {
  std::vector<std::string> labels;  // per node, "" for none
  std::vector<Hop> hops;
  std::string text;  // the MATCH part, nodes named n0, n1, ...
};

// The edges each hop matches between two nodes (by position), once per way
// they can be walked: a self-loop walked either way matches twice.
using Matches = std::vector<std::vector<uint64_t>>;
Matches hop_matches(const RandomGraph& g, const Hop& h) {
  std::map<uint64_t, size_t> position;
  for (size_t i = 0; i < g.nodes.size(); ++i) position[g.nodes[i].id] = i;
  Matches m(g.nodes.size(), std::vector<uint64_t>(g.nodes.size(), 0));
  for (const auto& e : g.edges) {
    if (!h.type.empty() && e.type != h.type) continue;
    const size_t src = position[e.src], dst = position[e.dst];
    if (h.dir != 1) ++m[src][dst];
    if (h.dir != 0) ++m[dst][src];
  }
  return m;
}

// The count per node placed at `key` (-1: one total, keyed 0): the sum over
// every placement of the pattern's nodes of the product of its hops' matches.
std::map<uint64_t, uint64_t> model_counts(const RandomGraph& g, const CyclePattern& p, int key) {
  const size_t k = p.labels.size();
  std::vector<Matches> matches;
  for (const Hop& h : p.hops) matches.push_back(hop_matches(g, h));
  std::vector<size_t> at(k, 0);
  std::map<uint64_t, uint64_t> out;
  auto has = [&](size_t node, const std::string& label) {
    const auto& ls = g.nodes[node].labels;
    return label.empty() || std::find(ls.begin(), ls.end(), label) != ls.end();
  };
  // Hops are multiplied in as soon as both their ends are placed.
  auto place = [&](auto& self, size_t i, uint64_t n) -> void {
    if (i == k) {
      out[key < 0 ? 0 : g.nodes[at[static_cast<size_t>(key)]].id] += n;
      return;
    }
    for (size_t v = 0; v < g.nodes.size(); ++v) {
      if (!has(v, p.labels[i])) continue;
      at[i] = v;
      uint64_t more = n;
      for (size_t h = 0; h < p.hops.size() && more; ++h) {
        const auto f = static_cast<size_t>(p.hops[h].from), t = static_cast<size_t>(p.hops[h].to);
        if (std::max(f, t) == i) more *= matches[h][at[f]][at[t]];
      }
      if (more) self(self, i + 1, more);
    }
  };
  place(place, 0, 1);
  return out;
}

CyclePattern draw_cycle(std::mt19937_64& rng, const RandomGraph& g) {
  CyclePattern p;
  auto label = [&] { return chance(rng, 0.5) ? pick(rng, g.labels) : std::string(); };
  auto hop = [&](int from, int to) {
    return Hop{from, to, between(rng, 0, 2), chance(rng, 0.7) ? pick(rng, g.edge_types) : std::string()};
  };
  // Each node's labels are written where it first appears.
  std::vector<bool> written;
  auto node = [&](int n) {
    std::string t = "(n" + std::to_string(n);
    const auto at = static_cast<size_t>(n);
    if (!written[at] && !p.labels[at].empty()) t += ":" + p.labels[at];
    written[at] = true;
    return t + ")";
  };
  auto edge = [](const Hop& h) {
    const std::string body = "[" + (h.type.empty() ? std::string() : ":" + h.type) + "]";
    return h.dir == 0 ? "-" + body + "->" : h.dir == 1 ? "<-" + body + "-" : "-" + body + "-";
  };
  // A path through the nodes `path`, written as one chain.
  auto chain = [&](const std::vector<int>& path) {
    written.resize(p.labels.size(), false);
    std::string t = node(path[0]);
    for (size_t i = 1; i < path.size(); ++i) {
      p.hops.push_back(hop(path[i - 1], path[i]));
      t += edge(p.hops.back()) + node(path[i]);
    }
    return t;
  };
  switch (between(rng, 0, 3)) {
    case 0:  // a triangle written back to its start, its last new node labelled more often
      p.labels = {label(), label(), chance(rng, 0.7) ? pick(rng, g.labels) : label()};
      p.text = chain({0, 1, 2, 0});
      break;
    case 1:  // a square written back to its start
      p.labels = {label(), label(), label(), chance(rng, 0.7) ? pick(rng, g.labels) : label()};
      p.text = chain({0, 1, 2, 3, 0});
      break;
    case 2:  // a path of three hops, its last one counted from the walk
      p.labels = {label(), label(), label(), label()};
      p.text = chain({0, 1, 2, 3});
      break;
    default: {  // a diamond: two paths from n0 to n3
      p.labels = {label(), label(), label(), label()};
      p.text = chain({0, 1, 3});
      p.text += ", " + chain({0, 2, 3});
      break;
    }
  }
  return p;
}

TEST(ClosingEdgeTest, CyclePathAndDiamondCountsOnMultigraphsAgreeWithAModel) {
  for (int seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 7919);
    RandomGraph graph = RandomGraph::generate(rng);
    graph.nodes.resize(std::min<size_t>(graph.nodes.size(), 20));
    std::erase_if(graph.edges, [&](const RandomGraph::EdgeRec& e) {
      return e.src >= graph.nodes.size() || e.dst >= graph.nodes.size();
    });
    // Runs of parallel edges listed together, and self-loops.
    for (size_t i = 0; i < graph.edges.size(); ++i) {
      if (!chance(rng, 0.3)) continue;
      RandomGraph::EdgeRec copy = graph.edges[i];
      if (chance(rng, 0.2)) copy.dst = copy.src;
      const auto copies = static_cast<std::ptrdiff_t>(between(rng, 1, 5));
      graph.edges.insert(graph.edges.begin() + static_cast<std::ptrdiff_t>(i) + 1, copies, copy);
      i += static_cast<size_t>(copies);
    }
    const bool incoming = seed % 5 != 0;
    auto store = graph.new_store(incoming);
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    for (int i = 0; i < 12; ++i) {
      const CyclePattern p = draw_cycle(rng, graph);
      // Counted whole, per start node, per another node, and counting a node.
      const int other = between(rng, 1, static_cast<int>(p.labels.size()) - 1);
      const std::string key = chance(rng, 0.75) ? "n0" : "n" + std::to_string(other);
      const std::vector<std::pair<std::string, int>> forms = {
          {"RETURN count() AS n", -1},
          {"RETURN " + key + " AS k, count() AS n", key == "n0" ? 0 : other},
          {"RETURN n0 AS k, count(n" + std::to_string(p.labels.size() - 1) + ") AS n", 0},
      };
      for (const auto& [ret, keyed] : forms) {
        const std::string text = "MATCH " + p.text + " " + ret;
        SCOPED_TRACE("graph " + std::to_string(seed) + "\n  " + text);
        std::vector<std::string> want;
        for (const auto& [k, n] : model_counts(graph, p, keyed)) {
          want.push_back((keyed < 0 ? "" : "i:" + std::to_string(k) + "|") + "i:" + std::to_string(n) + "|");
        }
        if (keyed < 0 && want.empty()) want.push_back("i:0|");
        std::sort(want.begin(), want.end());
        // Without incoming lists an edge walked backwards finds nothing: the
        // rows of the plain plan are the answer there.
        if (!incoming) want = run(session, text, query::PlanOptions::none()).rows;
        for (int again = 0; again < 2; ++again) {  // planned, then kept
          const Outcome got = run(session, text, {});
          ASSERT_EQ(got.error, "");
          ASSERT_EQ(got.rows, want);
        }
      }
    }
  }
}

// Runs of parallel edges p->m (30), m->w (40) and w->p (5), with single
// edges and a self-loop beside them: counts of the runs' products, which the
// counts from the walk take from the runs' lengths, against the rows.
TEST(ClosingEdgeTest, CountsOverRunsOfParallelEdgesAgreeWithTheRows) {
  auto store = core::LpgStore::with_config({});
  const common::EpochId epoch(0);
  auto node = [&](std::vector<std::string> labels) {
    return store->create_node_versioned(std::span<const std::string>(labels), epoch, common::kSystemTx);
  };
  const auto p = node({}), m = node({"B"}), w = node({}), x = node({"B"});
  auto edges = [&](common::NodeId from, common::NodeId to, int n, const char* type = "R") {
    for (int i = 0; i < n; ++i) store->create_edge_versioned(from, to, type, epoch, common::kSystemTx);
  };
  edges(p, m, 30);
  edges(m, w, 40);
  edges(w, p, 5);
  edges(p, x, 1);
  edges(x, w, 2, "S");
  edges(m, m, 1);
  engine::Session session(store, std::make_shared<engine::TransactionManager>());
  query::PlanOptions rows;
  rows.close_by_adjacency = false;
  rows.count_from_walk = false;
  const std::vector<std::string> queries = {
      "MATCH (a)-[]->(b)-[]->(d), (a)-[]->(c)-[]->(d) RETURN count() AS n",
      "MATCH (a)-[]->(b)-[]->(d), (a)-[]->(c:B)-[]->(d) RETURN a AS k, count() AS n",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(a) RETURN count() AS n",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(a) RETURN a AS k, count() AS n",
      "MATCH (a)-[]-(b)<-[:S]-(c:B)<-[]-(a) RETURN a AS k, count() AS n",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d) RETURN count() AS n",
      "MATCH (a)-[]->(b)-[]->(c)-[:R]->(d) RETURN b AS k, count(d) AS n",
  };
  for (const auto& text : queries) {
    SCOPED_TRACE(text);
    const Outcome want = run(session, text, rows);
    ASSERT_EQ(want.error, "");
    ASSERT_FALSE(want.rows.empty());
    for (int again = 0; again < 2; ++again) {  // planned, then kept
      const Outcome got = run(session, text, {});
      ASSERT_EQ(got.error, want.error);
      ASSERT_EQ(got.rows, want.rows);
    }
  }
}

// Walks of more entries than a chunk holds, from rows of several nodes: of
// single edges only (R), and with runs of three parallel edges among single
// ones (S, to the first mids of each hub); from the mids, runs of two to the
// ends (from later mids) among single edges, so that a second hop walked
// either way meets rows that weigh 2 or 3 in walks of single edges only; and
// runs of four closing cycles. Counts against the rows.
TEST(ClosingEdgeTest, CountsOverLongWalksMixingSingleEdgesAndRunsAgreeWithTheRows) {
  auto store = core::LpgStore::with_config({});
  const common::EpochId epoch(0);
  auto node = [&](std::vector<std::string> labels) {
    return store->create_node_versioned(std::span<const std::string>(labels), epoch, common::kSystemTx);
  };
  auto edges = [&](common::NodeId from, common::NodeId to, int n, const char* type) {
    for (int i = 0; i < n; ++i) store->create_edge_versioned(from, to, type, epoch, common::kSystemTx);
  };
  std::vector<common::NodeId> hubs, ends;
  for (int i = 0; i < 3; ++i) hubs.push_back(node({"H"}));
  for (int i = 0; i < 10; ++i) ends.push_back(node({}));
  for (const char* type : {"R", "S"}) {
    for (const common::NodeId hub : hubs) {
      for (int i = 0; i < 700; ++i) {
        const auto mid = node({});
        edges(hub, mid, type[0] == 'S' && i < 100 && i % 7 == 3 ? 3 : 1, type);
        edges(mid, ends[static_cast<size_t>(i % 10)], i >= 100 && i < 200 && i % 5 == 0 ? 2 : 1, "R");
      }
    }
  }
  for (const common::NodeId end : ends) edges(end, hubs[0], 4, "C");
  engine::Session session(store, std::make_shared<engine::TransactionManager>());
  query::PlanOptions rows;
  rows.close_by_adjacency = false;
  rows.count_from_walk = false;
  const std::vector<std::string> queries = {
      "MATCH (a)-[:R]->(b)-[]->(c) RETURN count() AS n",
      "MATCH (a:H)-[:S]->(b)-[]->(c) RETURN a AS k, count() AS n",
      "MATCH (a)-[:S]->(b)-[:R]->(c)-[:C]->(d) RETURN a AS k, count() AS n",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(a) RETURN count() AS n",
      "MATCH (a)-[:S]->(b)-[]->(c)-[]->(a) RETURN a AS k, count() AS n",
  };
  for (const auto& text : queries) {
    SCOPED_TRACE(text);
    const Outcome want = run(session, text, rows);
    ASSERT_EQ(want.error, "");
    ASSERT_FALSE(want.rows.empty());
    const Outcome got = run(session, text, {});
    ASSERT_EQ(got.error, want.error);
    ASSERT_EQ(got.rows, want.rows);
  }
}

// A ring of nine nodes: six runs of k parallel edges from the labelled one,
// then three single edges back to it. The walk around it stands for k^6 rows
// by the time it takes the single edges, which fits an Int64 for k = 1448
// and not for k = 1449.
TEST(ClosingEdgeTest, CountsOverRunsThenSingleEdgesPastTheLargestInt64Fail) {
  const std::vector<std::string> queries = {
      "MATCH (a:S)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f)-[]->(g)-[]->(h)-[]->(i)-[]->(a) RETURN count() AS n",
      "MATCH (a:S)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f)-[]->(g)-[]->(h)-[]->(i) RETURN a AS k, count() AS n",
  };
  for (const int k : {1448, 1449}) {
    auto store = core::LpgStore::with_config({});
    const common::EpochId epoch(0);
    std::vector<common::NodeId> ring;
    for (int i = 0; i < 9; ++i) {
      const std::vector<std::string> labels = i == 0 ? std::vector<std::string>{"S"} : std::vector<std::string>{};
      ring.push_back(store->create_node_versioned(std::span<const std::string>(labels), epoch, common::kSystemTx));
    }
    for (size_t i = 0; i < ring.size(); ++i) {
      const int n = i < 6 ? k : 1;
      for (int e = 0; e < n; ++e) {
        store->create_edge_versioned(ring[i], ring[(i + 1) % ring.size()], "R", epoch, common::kSystemTx);
      }
    }
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    for (const auto& text : queries) {
      SCOPED_TRACE(std::to_string(k) + ": " + text);
      const Outcome got = run(session, text, {});
      if (k == 1448) {
        EXPECT_EQ(got.error, "");
        ASSERT_EQ(got.rows.size(), 1u);
        EXPECT_NE(got.rows[0].find("i:9217462324974321664|"), std::string::npos);
      } else {
        EXPECT_EQ(got.error, "Query error: execution error: Integer overflow in COUNT");
      }
    }
  }
}

// A ring of six nodes, each joined to the next by a run of k parallel edges:
// every walk once around it stands for k^6 rows, which fits an Int64 for
// k = 1448 and not for k = 1449, and six of them never fit. A count that
// does not fit fails; one that does comes back exact.
TEST(ClosingEdgeTest, CountsOverRunsPastTheLargestInt64Fail) {
  const std::vector<std::string> per_node = {
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f)-[]->(a) RETURN a AS k, count() AS n",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f)-[]->(g) RETURN a AS k, count() AS n",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f)-[]->(g) RETURN a AS k, count(a.x) AS n",
  };
  const std::vector<std::string> whole = {
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f)-[]->(a) RETURN count() AS n",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f)-[]->(g) RETURN count() AS n",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f)-[]->(g) RETURN count(a.x) AS n",
  };
  const std::string overflow = "Query error: execution error: Integer overflow in COUNT";
  for (const int k : {1448, 1449}) {
    auto store = core::LpgStore::with_config({});
    const common::EpochId epoch(0);
    std::vector<common::NodeId> ring;
    for (int i = 0; i < 6; ++i) {
      ring.push_back(store->create_node_versioned(std::span<const std::string>(), epoch, common::kSystemTx));
      store->set_node_property(ring.back(), "x", Value::int64(i));
    }
    for (size_t i = 0; i < ring.size(); ++i) {
      for (int e = 0; e < k; ++e) {
        store->create_edge_versioned(ring[i], ring[(i + 1) % ring.size()], "R", epoch, common::kSystemTx);
      }
    }
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    std::vector<std::string> fits;
    for (common::NodeId n : ring) fits.push_back("i:" + std::to_string(n.value) + "|i:9217462324974321664|");
    std::sort(fits.begin(), fits.end());
    for (const auto& text : per_node) {
      SCOPED_TRACE(std::to_string(k) + ": " + text);
      for (int again = 0; again < 2; ++again) {  // planned, then kept
        const Outcome got = run(session, text, {});
        if (k == 1448) {
          EXPECT_EQ(got.error, "");
          EXPECT_EQ(got.rows, fits);
        } else {
          EXPECT_EQ(got.error, overflow);
        }
      }
    }
    for (const auto& text : whole) {
      SCOPED_TRACE(std::to_string(k) + ": " + text);
      EXPECT_EQ(run(session, text, {}).error, overflow);
    }
  }
}

}  // namespace
}  // namespace velmora::pipeline_test
