// Random patterns written in every order of their parts: the rows, as a
// multiset, are the same whichever order the text gives and whichever order
// the planner chooses, and they equal the rows of the plain plans of the
// first writing. The graphs have deleted nodes whose edges are still there,
// and some stores keep no incoming edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "random_graph.h"
#include "sqlite_mirror.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora::pipeline_test {
namespace {

struct Hop {
  int from = 0;
  int to = 0;
  std::string type;  // empty: any type
  bool both = false;
};

// A connected pattern over nodes n0, n1, ...: a tree of hops, sometimes with
// one more hop closing a cycle; the first hop may be named e0.
struct Pattern {
  int nodes = 0;
  std::vector<std::string> labels;  // per node, "" for none
  std::vector<Hop> hops;
  bool named_edge = false;
  std::vector<std::string> conditions;
  std::string returns;
};

int between(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(std::mt19937_64& rng, double p) { return std::bernoulli_distribution(p)(rng); }

std::string node_name(int n) { return "n" + std::to_string(n); }

Pattern random_pattern(std::mt19937_64& rng, const RandomGraph& g) {
  Pattern p;
  p.nodes = between(rng, 2, 4);
  auto pick = [&](const std::vector<std::string>& v) { return v[static_cast<size_t>(between(rng, 0, int(v.size()) - 1))]; };
  auto hop = [&](int a, int b) {
    Hop h{a, b, chance(rng, 0.85) ? pick(g.edge_types) : "", chance(rng, 0.15)};
    if (chance(rng, 0.5)) std::swap(h.from, h.to);
    return h;
  };
  for (int n = 1; n < p.nodes; ++n) p.hops.push_back(hop(between(rng, 0, n - 1), n));
  if (p.nodes > 2 && chance(rng, 0.25)) p.hops.push_back(hop(0, p.nodes - 1));
  for (int n = 0; n < p.nodes; ++n) {
    p.labels.push_back(chance(rng, 0.5) ? pick(g.labels) : "");
    if (!chance(rng, 0.35)) continue;
    const std::string v = node_name(n);
    switch (between(rng, 0, 2)) {
      case 0: p.conditions.push_back(v + ".x > " + std::to_string(between(rng, 0, 8))); break;
      case 1: p.conditions.push_back(v + ".x = " + std::to_string(between(rng, 0, 9))); break;
      default: p.conditions.push_back(v + ".name = '" + pick({"a", "b", "c"}) + "'"); break;
    }
  }
  p.named_edge = chance(rng, 0.3);
  if (p.named_edge) p.conditions.push_back("e0.w > 2");
  if (p.nodes > 2 && chance(rng, 0.2)) p.conditions.push_back("n0.x < n2.x");
  const std::string a = node_name(between(rng, 0, p.nodes - 1));
  const std::string b = node_name(between(rng, 0, p.nodes - 1));
  switch (between(rng, 0, 3)) {
    case 0: {
      p.returns = "RETURN n0";
      for (int n = 1; n < p.nodes; ++n) p.returns += ", " + node_name(n);
      break;
    }
    case 1: p.returns = "RETURN count(" + a + ")"; break;
    case 2: p.returns = "RETURN " + a + ", count(" + b + ")"; break;
    default: p.returns = "RETURN count()"; break;
  }
  return p;
}

// One writing: the hops in the order `order`, each written from either end,
// in one MATCH or split into two clauses (the second after a WITH of every
// variable bound so far, or not); labels on a node's first mention.
std::string write(const Pattern& p, const std::vector<size_t>& order, std::mt19937_64& rng) {
  std::vector<bool> mentioned(static_cast<size_t>(p.nodes), false);
  auto node = [&](int n) {
    std::string out = "(" + node_name(n);
    if (!mentioned[static_cast<size_t>(n)] && !p.labels[static_cast<size_t>(n)].empty()) {
      out += ":" + p.labels[static_cast<size_t>(n)];
    }
    mentioned[static_cast<size_t>(n)] = true;
    return out + ")";
  };
  const size_t split = chance(rng, 0.5) ? static_cast<size_t>(between(rng, 1, int(order.size()))) : order.size();
  const bool with = chance(rng, 0.5) && split < order.size();
  // The variables bound so far, as a WITH passes them on.
  auto bound = [&](size_t hops) {
    std::string vars;
    for (int n = 0; n < p.nodes; ++n) {
      if (mentioned[static_cast<size_t>(n)]) vars += (vars.empty() ? "" : ", ") + node_name(n);
    }
    if (p.named_edge && std::find(order.begin(), order.begin() + long(hops), size_t{0}) != order.begin() + long(hops)) {
      vars += ", e0";
    }
    return vars;
  };
  std::string text = "MATCH ";
  int path_end = -1;  // the last node of the path being written
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == split) {
      text += with ? " WITH " + bound(i) + " MATCH " : " MATCH ";
      path_end = -1;
    }
    const Hop& h = p.hops[order[i]];
    const bool flip = chance(rng, 0.5);
    const int first = flip ? h.to : h.from;
    const int second = flip ? h.from : h.to;
    std::string edge = "[" + std::string(p.named_edge && order[i] == 0 ? "e0" : "") +
                       (h.type.empty() ? "" : ":" + h.type) + "]";
    std::string arrow = h.both ? "-" + edge + "-" : flip ? "<-" + edge + "-" : "-" + edge + "->";
    if (path_end == first) {
      text += arrow + node(second);
    } else {
      if (path_end >= 0) text += ", ";
      text += node(first) + arrow + node(second);
    }
    path_end = second;
  }
  if (!p.conditions.empty()) {
    // After a WITH only a WITH takes a WHERE.
    if (with) text += " WITH " + bound(order.size());
    std::vector<std::string> parts = p.conditions;
    std::shuffle(parts.begin(), parts.end(), rng);
    text += " WHERE " + parts[0];
    for (size_t i = 1; i < parts.size(); ++i) text += " AND " + parts[i];
  }
  return text + " " + p.returns;
}

using Rows = std::vector<std::vector<std::string>>;

std::optional<Rows> rows_of(engine::Session& session, const std::string& query, std::string& error) {
  auto result = session.execute(query);
  if (!result.ok()) {
    error = result.error().to_string();
    return std::nullopt;
  }
  Rows rows;
  for (const auto& row : result->rows) {
    std::vector<std::string> cells;
    for (const auto& v : row) cells.push_back(cell_text(v));
    rows.push_back(std::move(cells));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(WrittenOrderTest, EveryWritingGivesTheSameRows) {
  constexpr int kPatterns = 150;
  query::PlanOptions written;
  written.order_patterns = false;
  for (int seed = 1; seed <= kPatterns; ++seed) {
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 104729);
    RandomGraph graph = RandomGraph::generate(rng);
    // Every fourth store lists no incoming edges: there an edge must be walked as written.
    const bool incoming = seed % 4 != 0;
    auto store = graph.new_store(incoming);
    // Deleted nodes keep their edges: a scan must skip them as an expansion does.
    for (const auto& n : graph.nodes) {
      if (chance(rng, 0.1)) store->delete_node_at_epoch(common::NodeId(n.id), common::EpochId(0));
    }
    for (const auto& e : graph.edges) {
      if (chance(rng, 0.1)) store->delete_edge_at_epoch(common::EdgeId(e.id), common::EpochId(0));
    }
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    const Pattern pattern = random_pattern(rng, graph);

    std::vector<size_t> order(pattern.hops.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::vector<std::vector<size_t>> orders;
    do {
      orders.push_back(order);
    } while (std::next_permutation(order.begin(), order.end()));
    std::shuffle(orders.begin(), orders.end(), rng);
    if (orders.size() > 8) orders.resize(8);

    std::optional<Rows> want;
    std::string first;
    for (const auto& o : orders) {
      const std::string text = write(pattern, o, rng);
      std::string error;
      // Without incoming lists the rows depend on the direction each edge
      // is written in: each writing is held to its own plain plan.
      if (!want || !incoming) {
        first = text;
        session.plan_options() = query::PlanOptions::none();
        want = rows_of(session, text, error);
        ASSERT_TRUE(want) << text << "\n" << error;
      }
      for (const auto& [variant, options] :
           {std::pair<const char*, query::PlanOptions>{"chosen order", {}}, {"written order", written}}) {
        session.plan_options() = options;
        auto got = rows_of(session, text, error);
        ASSERT_TRUE(got) << text << "\n" << error;
        ASSERT_EQ(*got, *want) << "graph " << seed << ", " << variant << "\n  " << text << "\nagainst the plain plan of\n  "
                               << first;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::pipeline_test
