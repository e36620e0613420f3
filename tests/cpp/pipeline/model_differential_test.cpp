// Random queries over random graphs against a small model of what they mean:
// patterns matched by brute force over the visible nodes and edges, counted,
// grouped, ordered and cut as the dialect says. The queries aim at the
// planner's own choices: patterns continued after WITH, counts along chains
// with labels and conditions on inner nodes, counts grouped by a node or a
// property, OPTIONAL MATCH counted per row, equality on a property that holds
// numbers of both kinds, NaN, texts and booleans, and ORDER BY with ties,
// SKIP and LIMIT. Every query runs under several sets of planning switches.
// A store without incoming lists, where what an edge walked backwards finds
// differs, holds each query to its own plain plan instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "random_graph.h"
#include "sqlite_mirror.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/execution/operator/sort/sort_order.h"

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

// The values the property y takes: numbers of both kinds equal to each other
// or nearly, zeros of both signs, NaN, a text and a boolean.
std::vector<Value> y_values() {
  return {Value::int64(1),   Value::float64(1.0),  Value::float64(0.9999999999999999),
          Value::int64(2),   Value::float64(2.5),  Value::int64(0),
          Value::float64(-0.0), Value::float64(std::nan("")), Value::string("1"),
          Value::boolean(true)};
}

// The dialect's equality: numbers of either kind within the machine epsilon,
// NaN equal to nothing, other kinds only to the same value of their kind.
bool dialect_equal(const Value& a, const Value& b) {
  auto number = [](const Value& v) -> std::optional<double> {
    if (v.is(Value::Kind::Int64)) return static_cast<double>(v.as_int64());
    if (v.is(Value::Kind::Float64)) return v.as_float64();
    return std::nullopt;
  };
  if (a.is(Value::Kind::Int64) && b.is(Value::Kind::Int64)) return a.as_int64() == b.as_int64();
  auto x = number(a), y = number(b);
  if (x && y) return std::fabs(*x - *y) < 2.220446049250313e-16;
  if (x || y) return false;
  if (a.kind() != b.kind() || a.is_null()) return false;
  if (a.is(Value::Kind::Bool)) return a.as_bool() == b.as_bool();
  if (a.is(Value::Kind::String)) return a.as_string() == b.as_string();
  return false;
}

// The visible graph.
struct Model {
  struct Node {
    uint64_t id = 0;
    std::vector<std::string> labels;
    std::optional<int64_t> x;
    std::optional<std::string> name;
    std::optional<Value> y;
    bool has(const std::string& label) const {
      return label.empty() || std::find(labels.begin(), labels.end(), label) != labels.end();
    }
  };
  struct Edge {
    size_t src = 0;  // positions in nodes
    size_t dst = 0;
    std::string type;
    std::optional<int64_t> w;
  };
  std::vector<Node> nodes;
  std::vector<uint64_t> gone;  // ids of deleted nodes
  std::vector<Edge> edges;
  std::vector<std::vector<size_t>> out, in;  // edges per node position
};

// A random graph in the store, some of it deleted, and the model of what stays.
Model load(std::mt19937_64& rng, const RandomGraph& g, core::LpgStore& store) {
  const auto ys = y_values();
  Model m;
  std::map<uint64_t, size_t> position;
  for (const auto& n : g.nodes) {
    std::optional<Value> y;
    if (chance(rng, 0.8)) y = pick(rng, ys);
    if (y) store.set_node_property(common::NodeId(n.id), "y", *y);
    if (chance(rng, 0.08)) {
      store.delete_node_at_epoch(common::NodeId(n.id), common::EpochId(0));
      m.gone.push_back(n.id);
      continue;
    }
    position[n.id] = m.nodes.size();
    m.nodes.push_back({n.id, n.labels, n.x, n.name, y});
  }
  for (const auto& e : g.edges) {
    if (chance(rng, 0.08)) {
      store.delete_edge_at_epoch(common::EdgeId(e.id), common::EpochId(0));
      continue;
    }
    auto s = position.find(e.src), d = position.find(e.dst);
    if (s == position.end() || d == position.end()) continue;  // an end is gone: so is the edge
    m.edges.push_back({s->second, d->second, e.type, e.w});
  }
  m.out.assign(m.nodes.size(), {});
  m.in.assign(m.nodes.size(), {});
  for (size_t i = 0; i < m.edges.size(); ++i) {
    m.out[m.edges[i].src].push_back(i);
    m.in[m.edges[i].dst].push_back(i);
  }
  return m;
}

// ---- Patterns ----------------------------------------------------------

struct Hop {
  int from = 0;
  int to = 0;
  std::string type;  // "" any; "R|S" either
  int dir = 0;       // 0 ->, 1 <-, 2 undirected
};

// Whether an edge of type `type` is one of `choice` ("R", "R|S" or "" for any).
bool type_matches(const std::string& choice, const std::string& type) {
  if (choice.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t bar = choice.find('|', start);
    if (choice.compare(start, bar == std::string::npos ? std::string::npos : bar - start, type) == 0) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}
struct Cond {
  int node = 0;
  // 0: x > c, 1: x = c, 2: name = s, 3: x < c, 4: y = (1, 1.0, 2.5 or '1' by c % 4),
  // 5: an edge of type s leaves it, 6: one of type s leads to a node whose x
  // is above that of the node `other`, 7: no edge of type s leads to a node
  // labelled `label` (written from that node), 8: a path of an edge of type
  // s then one of type `label` leads to a node whose x is above c, 9: one
  // hop of type s (a choice "R|S", or any when empty) to a node with
  // `label` (any when empty), as `hop` says.
  int kind = 0;
  int64_t c = 0;
  std::string s;
  int other = 0;
  std::string label;
  struct HopTest {
    bool negated = false;
    bool from_far = false;    // written from the node reached
    std::optional<int64_t> x_above;  // of the node reached
    std::optional<int64_t> w_above;  // of the edge
    std::string node_label;   // asked again of the node the hop starts from
  } hop;
};
struct Pattern {
  int nodes = 0;
  std::vector<std::string> labels;
  std::vector<Hop> hops;
  std::vector<Cond> conds;
};

std::string var(int n) { return "n" + std::to_string(n); }

Pattern random_pattern(std::mt19937_64& rng, const RandomGraph& g) {
  Pattern p;
  p.nodes = between(rng, 2, 4);
  auto hop = [&](int a, int b) {
    std::string type = chance(rng, 0.8) ? pick(rng, g.edge_types) : "";
    // A choice of types, now and then one type twice.
    if (!type.empty() && chance(rng, 0.2)) type += "|" + pick(rng, g.edge_types);
    return Hop{a, b, type, between(rng, 0, 9) < 2 ? 2 : between(rng, 0, 1)};
  };
  for (int n = 1; n < p.nodes; ++n) p.hops.push_back(hop(between(rng, 0, n - 1), n));
  if (p.nodes > 2 && chance(rng, 0.2)) p.hops.push_back(hop(0, p.nodes - 1));
  for (int n = 0; n < p.nodes; ++n) {
    p.labels.push_back(chance(rng, 0.5) ? pick(rng, g.labels) : "");
    if (!chance(rng, 0.3)) continue;
    Cond c{n, between(rng, 0, 9), between(rng, 0, 9), pick(rng, std::vector<std::string>{"a", "b", "c"}), 0, "", {}};
    if (c.kind >= 5) {
      c.s = pick(rng, g.edge_types);
      c.other = between(rng, 0, p.nodes - 1);
      c.label = c.kind == 7 ? pick(rng, g.labels) : pick(rng, g.edge_types);
    }
    if (c.kind == 9) {
      if (chance(rng, 0.2)) c.s += "|" + pick(rng, g.edge_types);
      if (chance(rng, 0.15)) c.s.clear();
      c.label = chance(rng, 0.5) ? pick(rng, g.labels) : "";
      c.hop.negated = chance(rng, 0.4);
      c.hop.from_far = chance(rng, 0.5);
      if (chance(rng, 0.6)) c.hop.x_above = between(rng, 0, 9);
      if (chance(rng, 0.3)) c.hop.w_above = between(rng, 0, 4);
      if (chance(rng, 0.2)) c.hop.node_label = pick(rng, g.labels);
    }
    p.conds.push_back(c);
  }
  return p;
}

std::pair<std::string, Value> y_literal(int64_t c) {
  switch (c % 4) {
    case 0: return {"1", Value::int64(1)};
    case 1: return {"1.0", Value::float64(1.0)};
    case 2: return {"2.5", Value::float64(2.5)};
    default: return {"'1'", Value::string("1")};
  }
}

// Whether the node at `at` passes `c`; `nodes`: the match's node positions.
bool passes(const Model& m, size_t at, const Cond& c, const std::vector<size_t>& nodes) {
  const Model::Node& n = m.nodes[at];
  if (c.kind == 9) {
    bool found = false;
    for (size_t e : m.out[at]) {
      const auto& edge = m.edges[e];
      const auto& z = m.nodes[edge.dst];
      found = found || (type_matches(c.s, edge.type) && z.has(c.label) && n.has(c.hop.node_label) &&
                        (!c.hop.x_above || (z.x && *z.x > *c.hop.x_above)) &&
                        (!c.hop.w_above || (edge.w && *edge.w > *c.hop.w_above)));
    }
    return found != c.hop.negated;
  }
  if (c.kind >= 5) {
    const auto& other = m.nodes[nodes[static_cast<size_t>(c.other)]];
    for (size_t e : m.out[at]) {
      if (m.edges[e].type != c.s) continue;
      if (c.kind == 5) return true;
      const auto& z = m.nodes[m.edges[e].dst];
      if (c.kind == 7) {
        if (z.has(c.label)) return false;
        continue;
      }
      if (c.kind == 8) {
        for (size_t f : m.out[m.edges[e].dst]) {
          const auto& w = m.nodes[m.edges[f].dst];
          if (m.edges[f].type == c.label && w.x && *w.x > c.c) return true;
        }
        continue;
      }
      if (z.x && other.x && *z.x > *other.x) return true;
    }
    return c.kind == 7;
  }
  switch (c.kind) {
    case 0: return n.x && *n.x > c.c;
    case 1: return n.x && *n.x == c.c;
    case 2: return n.name && *n.name == c.s;
    case 4: return n.y && dialect_equal(*n.y, y_literal(c.c).second);
    default: return n.x && *n.x < c.c;
  }
}

std::string cond_text(const Cond& c) {
  switch (c.kind) {
    case 0: return var(c.node) + ".x > " + std::to_string(c.c);
    case 1: return var(c.node) + ".x = " + std::to_string(c.c);
    case 2: return var(c.node) + ".name = '" + c.s + "'";
    case 4: return var(c.node) + ".y = " + y_literal(c.c).first;
    case 5: return "EXISTS { MATCH (" + var(c.node) + ")-[:" + c.s + "]->() }";
    case 6:
      return "EXISTS { MATCH (" + var(c.node) + ")-[:" + c.s + "]->(z) WHERE z.x > " + var(c.other) + ".x }";
    case 7: return "NOT EXISTS { MATCH (z:" + c.label + ")<-[:" + c.s + "]-(" + var(c.node) + ") }";
    case 8:
      return "EXISTS { MATCH (" + var(c.node) + ")-[:" + c.s + "]->(z)-[:" + c.label + "]->(w) WHERE w.x > " +
             std::to_string(c.c) + " }";
    case 9: {
      const std::string edge = "[e" + (c.s.empty() ? std::string() : ":" + c.s) + "]";
      const std::string z = "(z" + (c.label.empty() ? std::string() : ":" + c.label) + ")";
      const std::string n = "(" + var(c.node) + (c.hop.node_label.empty() ? "" : ":" + c.hop.node_label) + ")";
      std::string text = (c.hop.negated ? "NOT EXISTS { MATCH " : "EXISTS { MATCH ") +
                         (c.hop.from_far ? z + "<-" + edge + "-" + n : n + "-" + edge + "->" + z);
      std::vector<std::string> where;
      if (c.hop.x_above) where.push_back("z.x > " + std::to_string(*c.hop.x_above));
      if (c.hop.w_above) where.push_back(std::to_string(*c.hop.w_above) + " < e.w");
      for (size_t i = 0; i < where.size(); ++i) text += (i ? " AND " : " WHERE ") + where[i];
      return text + " }";
    }
    default: return var(c.node) + ".x < " + std::to_string(c.c);
  }
}

// Every match of the pattern: the node position of each variable, once per
// way its hops can be walked (a hop may walk any edge another hop walks).
std::vector<std::vector<size_t>> matches(const Model& m, const Pattern& p) {
  std::vector<std::vector<size_t>> out;
  std::vector<size_t> at(static_cast<size_t>(p.nodes), SIZE_MAX);
  // Conditions on one node are tested as it is placed, EXISTS once all are.
  auto node_ok = [&](int n) {
    const size_t u = at[static_cast<size_t>(n)];
    if (!m.nodes[u].has(p.labels[static_cast<size_t>(n)])) return false;
    for (const auto& c : p.conds) {
      if (c.node == n && c.kind < 5 && !passes(m, u, c, at)) return false;
    }
    return true;
  };
  auto exists_ok = [&] {
    for (const auto& c : p.conds) {
      if (c.kind >= 5 && !passes(m, at[static_cast<size_t>(c.node)], c, at)) return false;
    }
    return true;
  };
  // Hops in the order written, each from an end already placed (hop i's
  // `from` is placed before it by construction; the closing hop has both).
  auto step = [&](auto& self, size_t h) -> void {
    if (h == p.hops.size()) {
      if (exists_ok()) out.push_back(at);
      return;
    }
    const Hop& hop = p.hops[h];
    const size_t u = at[static_cast<size_t>(hop.from)];
    auto reach = [&](size_t w) {
      size_t& slot = at[static_cast<size_t>(hop.to)];
      if (slot != SIZE_MAX) {
        if (slot == w) self(self, h + 1);
        return;
      }
      slot = w;
      if (node_ok(hop.to)) self(self, h + 1);
      slot = SIZE_MAX;
    };
    auto typed = [&](size_t e) { return type_matches(hop.type, m.edges[e].type); };
    if (hop.dir != 1) {
      for (size_t e : m.out[u]) {
        if (typed(e)) reach(m.edges[e].dst);
      }
    }
    if (hop.dir != 0) {
      for (size_t e : m.in[u]) {
        if (typed(e)) reach(m.edges[e].src);
      }
    }
  };
  for (size_t s = 0; s < m.nodes.size(); ++s) {
    at[0] = s;
    if (node_ok(0)) step(step, 0);
    at[0] = SIZE_MAX;
  }
  return out;
}

std::string node_text(const Pattern& p, int n, std::vector<bool>& mentioned) {
  std::string out = "(" + var(n);
  if (!mentioned[static_cast<size_t>(n)] && !p.labels[static_cast<size_t>(n)].empty()) {
    out += ":" + p.labels[static_cast<size_t>(n)];
  }
  mentioned[static_cast<size_t>(n)] = true;
  return out + ")";
}

std::string hop_text(const Pattern& p, const Hop& h, std::vector<bool>& mentioned, bool flip) {
  std::string edge = "[" + (h.type.empty() ? std::string() : ":" + h.type) + "]";
  // Written from its far end, an arrow turns around.
  const int first = flip ? h.to : h.from;
  const int second = flip ? h.from : h.to;
  std::string arrow;
  if (h.dir == 2) {
    arrow = "-" + edge + "-";
  } else {
    arrow = (h.dir == 0) != flip ? "-" + edge + "->" : "<-" + edge + "-";
  }
  std::string a = node_text(p, first, mentioned);
  return a + arrow + node_text(p, second, mentioned);
}

struct Query {
  std::string text;
  std::optional<engine::QueryParams> params;
  std::vector<Row> rows;  // the model's
  bool ordered = false;
  // Ordered rows whose cells are compared by the order only (ties of
  // different kinds, such as 1 and 1.0, may come either way).
  bool by_order = false;
};

std::string mentioned_vars(const std::vector<bool>& mentioned) {
  std::string out;
  for (size_t n = 0; n < mentioned.size(); ++n) {
    if (mentioned[n]) out += (out.empty() ? "" : ", ") + var(static_cast<int>(n));
  }
  return out;
}

Value node_value(const Model& m, size_t at) { return Value::int64(static_cast<int64_t>(m.nodes[at].id)); }
Value x_value(const Model& m, size_t at) {
  return m.nodes[at].x ? Value::int64(*m.nodes[at].x) : Value::null();
}

// A pattern written in a random order of its hops, maybe continued after a
// WITH, and what it returns: counts, counts grouped by a node or a property,
// the top groups by count, or the rows.
Query pattern_query(std::mt19937_64& rng, const Model& m, const RandomGraph& g) {
  const Pattern p = random_pattern(rng, g);
  std::vector<size_t> order(p.hops.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<bool> mentioned(static_cast<size_t>(p.nodes), false);
  const size_t split = chance(rng, 0.5) ? static_cast<size_t>(between(rng, 1, static_cast<int>(order.size()))) : order.size();
  std::string text = "MATCH ";
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == split) text += " WITH " + mentioned_vars(mentioned) + " MATCH ";
    else if (i) text += ", ";
    text += hop_text(p, p.hops[order[i]], mentioned, chance(rng, 0.5));
  }
  if (!p.conds.empty()) {
    if (split < order.size()) text += " WITH " + mentioned_vars(mentioned);
    text += " WHERE ";
    for (size_t i = 0; i < p.conds.size(); ++i) text += (i ? " AND " : "") + cond_text(p.conds[i]);
  }

  const auto found = matches(m, p);
  const int a = between(rng, 0, p.nodes - 1);
  const int b = between(rng, 0, p.nodes - 1);
  const auto ua = static_cast<size_t>(a);
  Query q;
  switch (between(rng, 0, 10)) {
    case 9: {
      // Grouped by a node's name (two nodes may share one) or x, with
      // aggregates that take partial groups.
      const bool by_name = chance(rng, 0.5);
      const std::string ka = var(a), kb = var(b);
      text += " RETURN " + ka + (by_name ? ".name" : ".x") + ", count(), count(" + kb + "), sum(" + kb + ".x), min(" +
              kb + ".x), max(" + kb + ".name)";
      struct Group {
        Value key;
        int64_t rows = 0, sum = 0;
        std::optional<int64_t> min;
        std::optional<std::string> max;
      };
      std::map<std::string, Group> groups;
      for (const auto& f : found) {
        const auto& na = m.nodes[f[ua]];
        const auto& nb = m.nodes[f[static_cast<size_t>(b)]];
        Value k = by_name ? (na.name ? Value::string(*na.name) : Value::null()) : x_value(m, f[ua]);
        Group& g = groups[k.debug_string()];
        g.key = k;
        ++g.rows;
        if (nb.x) {
          g.sum += *nb.x;
          g.min = g.min ? std::min(*g.min, *nb.x) : *nb.x;
        }
        if (nb.name) g.max = g.max ? std::max(*g.max, *nb.name) : *nb.name;
      }
      for (const auto& [t, g] : groups) {
        q.rows.push_back({g.key, Value::int64(g.rows), Value::int64(g.rows), Value::int64(g.sum),
                          g.min ? Value::int64(*g.min) : Value::null(),
                          g.max ? Value::string(*g.max) : Value::null()});
      }
      break;
    }
    case 10: {
      // Grouped by a node and its name: one group per node.
      text += " RETURN " + var(a) + ".name, " + var(a) + ", count(" + var(b) + ")";
      std::map<size_t, int64_t> groups;
      for (const auto& f : found) ++groups[f[ua]];
      for (const auto& [at, c] : groups) {
        const auto& name = m.nodes[at].name;
        q.rows.push_back({name ? Value::string(*name) : Value::null(), node_value(m, at), Value::int64(c)});
      }
      break;
    }
    case 8: {
      // Sums, averages, minima and maxima beside counts, grouped by a
      // node, by its x or not at all.
      const int key = between(rng, 0, 2);
      const std::string ka = var(a), kb = var(b);
      text += " RETURN ";
      if (key == 1) text += ka + ", ";
      if (key == 2) text += ka + ".x, ";
      text += "count(), sum(" + ka + ".x), min(" + kb + ".x), max(" + kb + ".name), avg(" + ka + ".x), count(" + kb + ".x)";
      struct Group {
        Value key;
        int64_t rows = 0, sum = 0, xs = 0, bxs = 0, axs = 0;
        std::optional<int64_t> min;
        std::optional<std::string> max;
      };
      std::map<std::string, Group> groups;
      if (key == 0) groups[""];
      for (const auto& f : found) {
        const size_t at = f[ua], bt = f[static_cast<size_t>(b)];
        Value k = key == 1 ? node_value(m, at) : key == 2 ? x_value(m, at) : Value::null();
        Group& g = groups[key ? k.debug_string() : ""];
        g.key = k;
        ++g.rows;
        if (const auto& x = m.nodes[at].x) g.sum += *x, ++g.axs;
        if (const auto& x = m.nodes[bt].x) {
          ++g.bxs;
          g.min = g.min ? std::min(*g.min, *x) : *x;
        }
        if (const auto& name = m.nodes[bt].name) g.max = g.max ? std::max(*g.max, *name) : *name;
      }
      for (const auto& [text_key, g] : groups) {
        Row r;
        if (key) r.push_back(g.key);
        r.push_back(Value::int64(g.rows));
        r.push_back(Value::int64(g.sum));
        r.push_back(g.min ? Value::int64(*g.min) : Value::null());
        r.push_back(g.max ? Value::string(*g.max) : Value::null());
        r.push_back(g.axs ? Value::float64(static_cast<double>(g.sum) / static_cast<double>(g.axs)) : Value::null());
        r.push_back(Value::int64(g.bxs));
        q.rows.push_back(std::move(r));
      }
      break;
    }
    case 6: {
      // Two grouping keys: a node's x and another's name.
      text += " RETURN " + var(a) + ".x, " + var(b) + ".name, count()";
      std::map<std::string, std::pair<Row, int64_t>> groups;
      for (const auto& f : found) {
        const auto& nb = m.nodes[f[static_cast<size_t>(b)]];
        Row key = {x_value(m, f[ua]), nb.name ? Value::string(*nb.name) : Value::null()};
        ++groups.try_emplace(key[0].debug_string() + "|" + key[1].debug_string(), key, 0).first->second.second;
      }
      for (const auto& [k, v] : groups) q.rows.push_back({v.first[0], v.first[1], Value::int64(v.second)});
      break;
    }
    case 7: {
      // An optional hop off a node of the pattern, counted per node.
      const std::string type = pick(rng, g.edge_types);
      const bool out = chance(rng, 0.5);
      if (!p.conds.empty() || chance(rng, 0.3)) text += " WITH " + mentioned_vars(mentioned);
      text += " OPTIONAL MATCH (" + var(a) + ")" + (out ? "-[:" + type + "]->" : "<-[:" + type + "]-") + "(z)";
      const bool rows = chance(rng, 0.5);
      text += " RETURN " + var(a) + (rows ? ", count()" : ", count(z)");
      std::map<size_t, int64_t> groups;
      for (const auto& f : found) {
        int64_t k = 0;
        for (size_t e : out ? m.out[f[ua]] : m.in[f[ua]]) k += m.edges[e].type == type;
        groups[f[ua]] += rows ? std::max<int64_t>(k, 1) : k;
      }
      for (const auto& [at, c] : groups) q.rows.push_back({node_value(m, at), Value::int64(c)});
      break;
    }
    case 0:
      text += chance(rng, 0.5) ? " RETURN count()" : " RETURN count(" + var(b) + ")";
      q.rows.push_back({Value::int64(static_cast<int64_t>(found.size()))});
      break;
    case 1:
    case 2: {
      // Grouped by a node, or by its x.
      const bool by_node = chance(rng, 0.5);
      text += " RETURN " + var(a) + (by_node ? "" : ".x") + ", count(" + var(b) + ")";
      std::map<std::string, std::pair<Value, int64_t>> groups;
      for (const auto& f : found) {
        Value key = by_node ? node_value(m, f[ua]) : x_value(m, f[ua]);
        auto& slot = groups.try_emplace(key.debug_string(), key, 0).first->second;
        ++slot.second;
      }
      for (const auto& [k, v] : groups) q.rows.push_back({v.first, Value::int64(v.second)});
      break;
    }
    case 3: {
      // The top groups by count, ties broken by the key.
      const int skip = between(rng, 0, 2), limit = between(rng, 0, 4);
      text += " RETURN " + var(a) + " AS k, count() AS c ORDER BY c DESC, k";
      if (skip) text += " SKIP " + std::to_string(skip);
      text += " LIMIT " + std::to_string(limit);
      std::map<size_t, int64_t> groups;
      for (const auto& f : found) ++groups[f[ua]];
      std::vector<std::pair<int64_t, uint64_t>> sorted;
      for (const auto& [at, c] : groups) sorted.push_back({-c, m.nodes[at].id});
      std::sort(sorted.begin(), sorted.end());
      for (size_t i = static_cast<size_t>(skip); i < sorted.size() && i < static_cast<size_t>(skip + limit); ++i) {
        q.rows.push_back({Value::int64(static_cast<int64_t>(sorted[i].second)), Value::int64(-sorted[i].first)});
      }
      q.ordered = true;
      break;
    }
    default: {
      text += " RETURN ";
      for (int n = 0; n < p.nodes; ++n) text += (n ? ", " : "") + var(n);
      for (const auto& f : found) {
        Row r;
        for (size_t at : f) r.push_back(node_value(m, at));
        q.rows.push_back(std::move(r));
      }
      break;
    }
  }
  q.text = std::move(text);
  return q;
}

// ---- OPTIONAL MATCH counted per row ------------------------------------

Query optional_query(std::mt19937_64& rng, const Model& m, const RandomGraph& g) {
  const std::string la = chance(rng, 0.6) ? pick(rng, g.labels) : "";
  const std::string lb = chance(rng, 0.5) ? pick(rng, g.labels) : "";
  // A label the optional side asks of a as well.
  const std::string lk = chance(rng, 0.3) ? pick(rng, g.labels) : "";
  const std::string type = chance(rng, 0.8) ? pick(rng, g.edge_types) : "";
  const int dir = between(rng, 0, 2);
  const bool cond = chance(rng, 0.4);
  const int64_t c = between(rng, 0, 9);
  std::string text = "MATCH (a" + (la.empty() ? "" : ":" + la) + ")";
  // A WHERE ends the MATCH clauses unless a WITH follows.
  if (cond) text += " WHERE a.x > " + std::to_string(c);
  if (cond || chance(rng, 0.4)) text += " WITH a";
  // The hop from a to b, written from either end.
  const std::string edge = "[" + (type.empty() ? std::string() : ":" + type) + "]";
  const std::string b = "(b" + (lb.empty() ? "" : ":" + lb) + ")";
  const std::string a = "(a" + (lk.empty() ? "" : ":" + lk) + ")";
  std::string hop;
  if (chance(rng, 0.5)) {
    hop = a + std::string(dir == 1 ? "<-" : "-") + edge + (dir == 0 ? "->" : "-") + b;
  } else {
    hop = b + std::string(dir == 0 ? "<-" : "-") + edge + (dir == 1 ? "->" : "-") + a;
  }
  text += " OPTIONAL MATCH " + hop;

  // Per node a, the number of its matches.
  std::vector<std::pair<size_t, int64_t>> per;
  std::vector<std::pair<size_t, size_t>> pairs;  // (a, b), b SIZE_MAX where a has no match
  for (size_t s = 0; s < m.nodes.size(); ++s) {
    const auto& node = m.nodes[s];
    if (!node.has(la) || (cond && !(node.x && *node.x > c))) continue;
    int64_t k = 0;
    auto typed = [&](size_t e) { return type.empty() || m.edges[e].type == type; };
    auto reach = [&](size_t e, size_t other) {
      if (!typed(e) || !m.nodes[other].has(lb) || !node.has(lk)) return;
      ++k;
      pairs.push_back({s, other});
    };
    if (dir != 1) {
      for (size_t e : m.out[s]) reach(e, m.edges[e].dst);
    }
    if (dir != 0) {
      for (size_t e : m.in[s]) reach(e, m.edges[e].src);
    }
    if (k == 0) pairs.push_back({s, SIZE_MAX});
    per.push_back({s, k});
  }
  Query q;
  switch (between(rng, 0, 4)) {
    case 4: {
      // EXISTS after the optional match: from its node (a null node has no
      // edges), with a condition reading the outer a.
      const bool negated = chance(rng, 0.5);
      const std::string t2 = pick(rng, g.edge_types), lz = chance(rng, 0.5) ? pick(rng, g.labels) : "";
      const bool from_far = chance(rng, 0.5);
      const std::string z = "(z" + (lz.empty() ? "" : ":" + lz) + ")";
      text += " WITH a, b WHERE " + std::string(negated ? "NOT " : "") + "EXISTS { MATCH " +
              (from_far ? z + "<-[:" + t2 + "]-(b)" : "(b)-[:" + t2 + "]->" + z) + " WHERE z.x > a.x } RETURN a, b";
      for (const auto& [sa, sb] : pairs) {
        bool found = false;
        if (sb != SIZE_MAX) {
          for (size_t e : m.out[sb]) {
            const auto& zn = m.nodes[m.edges[e].dst];
            found = found || (m.edges[e].type == t2 && zn.has(lz) && zn.x && m.nodes[sa].x && *zn.x > *m.nodes[sa].x);
          }
        }
        if (found == negated) continue;
        q.rows.push_back({node_value(m, sa), sb == SIZE_MAX ? Value::null() : node_value(m, sb)});
      }
      break;
    }
    case 0:
      text += " RETURN a, count(b)";
      for (const auto& [s, k] : per) q.rows.push_back({node_value(m, s), Value::int64(k)});
      break;
    case 1:
      text += " RETURN a, count()";
      for (const auto& [s, k] : per) q.rows.push_back({node_value(m, s), Value::int64(std::max<int64_t>(k, 1))});
      break;
    case 2: {
      text += " RETURN a.x, count(b)";
      std::map<std::string, std::pair<Value, int64_t>> groups;
      for (const auto& [s, k] : per) {
        Value key = x_value(m, s);
        groups.try_emplace(key.debug_string(), key, 0).first->second.second += k;
      }
      for (const auto& [t, v] : groups) q.rows.push_back({v.first, Value::int64(v.second)});
      break;
    }
    default: {
      text += " RETURN count(b)";
      int64_t total = 0;
      for (const auto& [s, k] : per) total += k;
      q.rows.push_back({Value::int64(total)});
      break;
    }
  }
  q.text = std::move(text);
  return q;
}

// ---- Equality on y ------------------------------------------------------

Query seek_query(std::mt19937_64& rng, const Model& m, const RandomGraph& g) {
  struct Written {
    std::string text;  // empty: a parameter
    Value value;
  };
  const std::vector<Written> values = {
      {"1", Value::int64(1)},         {"1.0", Value::float64(1.0)},   {"2", Value::int64(2)},
      {"2.5", Value::float64(2.5)},   {"0", Value::int64(0)},         {"0.0", Value::float64(0.0)},
      {"'1'", Value::string("1")},    {"true", Value::boolean(true)}, {"null", Value::null()},
      {"", Value::float64(std::nan(""))}, {"", Value::float64(1.0)}, {"", Value::int64(2)},
      {"", Value::null()},            {"", Value::float64(-0.0)},
  };
  const Written& w = pick(rng, values);
  const std::string label = pick(rng, g.labels);
  const std::string v = w.text.empty() ? "$v" : w.text;
  const bool extra = chance(rng, 0.3);
  std::string text;
  switch (between(rng, 0, 2)) {
    case 0: text = "MATCH (a:" + label + ") WHERE a.y = " + v; break;
    case 1: text = "MATCH (a:" + label + ") WHERE " + v + " = a.y"; break;
    default: text = "MATCH (a:" + label + " {y: " + v + "})"; break;
  }
  if (extra) text += text.find("WHERE") == std::string::npos ? " WHERE a.x > 2" : " AND a.x > 2";
  text += " RETURN a";
  Query q;
  if (w.text.empty()) q.params = engine::QueryParams{{"v", w.value}};
  for (size_t s = 0; s < m.nodes.size(); ++s) {
    const auto& n = m.nodes[s];
    if (!n.has(label) || !n.y || !dialect_equal(*n.y, w.value)) continue;
    if (extra && !(n.x && *n.x > 2)) continue;
    q.rows.push_back({node_value(m, s)});
  }
  q.text = std::move(text);
  return q;
}

// ---- A node by its id ----------------------------------------------------

// id(a) equal to the id of a node that is there, one deleted, one never
// made, written as an integer, a float, a text or a parameter of any kind;
// from a scan, a hop, after WITH and inside EXISTS.
Query id_query(std::mt19937_64& rng, const Model& m, const RandomGraph& g) {
  uint64_t id = 0;
  switch (between(rng, 0, 3)) {
    case 0:
    case 1:
      if (!m.nodes.empty()) {
        id = pick(rng, m.nodes).id;
        break;
      }
      [[fallthrough]];
    case 2:
      if (!m.gone.empty()) {
        id = pick(rng, m.gone);
        break;
      }
      [[fallthrough]];
    default: id = g.nodes.size() + 1000; break;
  }
  const auto n = static_cast<int64_t>(id);
  struct Written {
    std::string text;  // empty: the parameter $id
    Value value;
  };
  const std::vector<Written> values = {
      {std::to_string(n), Value::int64(n)},
      {std::to_string(n) + ".0", Value::float64(static_cast<double>(n))},
      {"'" + std::to_string(n) + "'", Value::string(std::to_string(n))},
      {std::to_string(n) + " + 0", Value::int64(n)},
      {"", Value::int64(n)},
      {"", Value::float64(static_cast<double>(n) - 1e-17)},
      {"", Value::float64(static_cast<double>(n) + 0.5)},
      {"", Value::null()},
      {"", Value::string(std::to_string(n))},
  };
  const Written& w = pick(rng, values);
  const std::string v = w.text.empty() ? "$id" : w.text;
  const std::string label = chance(rng, 0.5) ? pick(rng, g.labels) : "";
  const std::string la = label.empty() ? "" : ":" + label;
  // The node the condition finds, if any.
  std::optional<size_t> hit;
  for (size_t s = 0; s < m.nodes.size(); ++s) {
    if (m.nodes[s].has(label) && dialect_equal(Value::int64(static_cast<int64_t>(m.nodes[s].id)), w.value)) hit = s;
  }
  const std::string cond = chance(rng, 0.5) ? "id(a) = " + v : v + " = ID(a)";
  const std::string type = pick(rng, g.edge_types);
  std::string text;
  Query q;
  if (w.text.empty()) q.params = engine::QueryParams{{"id", w.value}};
  switch (between(rng, 0, 4)) {
    case 0:
      text = "MATCH (a" + la + ") WHERE " + cond + " RETURN a";
      if (hit) q.rows.push_back({node_value(m, *hit)});
      break;
    case 1: {
      // A hop from it, written from either end.
      text = chance(rng, 0.5) ? "MATCH (a" + la + ")-[:" + type + "]->(b)" : "MATCH (b)<-[:" + type + "]-(a" + la + ")";
      text += " WHERE " + cond + " RETURN count(b)";
      int64_t count = 0;
      if (hit) {
        for (size_t e : m.out[*hit]) count += m.edges[e].type == type;
      }
      q.rows.push_back({Value::int64(count)});
      break;
    }
    case 2: {
      // After WITH, beside the rows before it.
      const std::string other = pick(rng, g.labels);
      text = "MATCH (c:" + other + ") WITH c MATCH (a" + la + ") WITH c, a WHERE " + cond + " RETURN c, a";
      for (size_t s = 0; hit && s < m.nodes.size(); ++s) {
        if (m.nodes[s].has(other)) q.rows.push_back({node_value(m, s), node_value(m, *hit)});
      }
      break;
    }
    case 3: {
      // Inside an EXISTS of its own, sharing nothing with the rows.
      const std::string other = pick(rng, g.labels);
      text = "MATCH (c:" + other + ") WHERE EXISTS { MATCH (a" + la + ")-[:" + type + "]->(b) WHERE " + cond +
             " } RETURN c";
      bool found = false;
      for (size_t e : hit ? m.out[*hit] : std::vector<size_t>{}) found = found || m.edges[e].type == type;
      for (size_t s = 0; found && s < m.nodes.size(); ++s) {
        if (m.nodes[s].has(other)) q.rows.push_back({node_value(m, s)});
      }
      break;
    }
    default: {
      // Inside EXISTS: the node the hop reaches.
      text = "MATCH (c) WHERE EXISTS { MATCH (c)-[:" + type + "]->(a" + la + ") WHERE " + cond + " } RETURN c";
      for (size_t s = 0; hit && s < m.nodes.size(); ++s) {
        bool found = false;
        for (size_t e : m.out[s]) found = found || (m.edges[e].type == type && m.edges[e].dst == *hit);
        if (found) q.rows.push_back({node_value(m, s)});
      }
      break;
    }
  }
  q.text = std::move(text);
  return q;
}

// ---- ORDER BY with ties, SKIP and LIMIT ---------------------------------

Query sort_query(std::mt19937_64& rng, const Model& m, const RandomGraph& g) {
  const std::string label = chance(rng, 0.6) ? pick(rng, g.labels) : "";
  const bool on_y = chance(rng, 0.5);
  const bool desc = chance(rng, 0.5);
  const int skip = chance(rng, 0.5) ? between(rng, 1, 8) : 0;
  const int limit = chance(rng, 0.8) ? between(rng, 0, 8) : -1;
  const std::string key = on_y ? "a.y" : "a.x";
  std::string text = "MATCH (a" + (label.empty() ? "" : ":" + label) + ") RETURN " + key + " ORDER BY " + key;
  if (desc) text += " DESC";
  if (skip) text += " SKIP " + std::to_string(skip);
  if (limit >= 0) text += " LIMIT " + std::to_string(limit);
  std::vector<Value> keys;
  for (const auto& n : m.nodes) {
    if (!n.has(label)) continue;
    if (on_y) keys.push_back(n.y ? *n.y : Value::null());
    else keys.push_back(n.x ? Value::int64(*n.x) : Value::null());
  }
  execution::SortColumn column{0, desc, 1};
  std::stable_sort(keys.begin(), keys.end(), [&](const Value& a, const Value& b) {
    return execution::compare_key_cells(a, b, column) < 0;
  });
  Query q;
  for (size_t i = static_cast<size_t>(skip); i < keys.size(); ++i) {
    if (limit >= 0 && i >= static_cast<size_t>(skip + limit)) break;
    q.rows.push_back({keys[i]});
  }
  q.ordered = true;
  q.by_order = true;
  q.text = std::move(text);
  return q;
}

// ---- Running -------------------------------------------------------------

std::vector<std::string> texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string line;
    for (const auto& v : r) line += cell_text(v) + " ";
    out.push_back(std::move(line));
  }
  return out;
}

std::optional<std::vector<Row>> run(engine::Session& session, const Query& q, std::string& error) {
  auto result = q.params ? session.execute_with_params(q.text, *q.params) : session.execute(q.text);
  if (!result.ok()) {
    error = result.error().to_string();
    return std::nullopt;
  }
  return result->rows;
}

// Whether `got` is what the model gives.
bool agrees(const Query& q, const std::vector<Row>& got) {
  if (q.by_order) {
    if (got.size() != q.rows.size()) return false;
    execution::SortColumn column{0, false, 1};
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].size() != 1 || execution::compare_key_cells(got[i][0], q.rows[i][0], column) != 0) return false;
    }
    return true;
  }
  auto a = texts(got), b = texts(q.rows);
  if (!q.ordered) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
  }
  return a == b;
}

std::string show(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& t : texts(rows)) out += "  " + t + "\n";
  return out;
}

std::vector<std::pair<std::string, query::PlanOptions>> variants(std::mt19937_64& rng) {
  std::vector<std::pair<std::string, query::PlanOptions>> out = {{"default plans", {}},
                                                                 {"plain plans", query::PlanOptions::none()}};
  const char* names[] = {"place_conjuncts", "label_ids",     "count_from_walk",     "bounded_sort",
                         "order_patterns",  "index_seek",    "weighted_aggregates", "exists_from_rows",
                         "edge_end_scans",  "share_exists_rows", "id_seek",         "exists_walk",
                         "group_by_node",   "reuse_prepared", "keep_operators",      "summed_hops",
                         "close_by_adjacency", "optional_from_rows"};
  auto switches = [](query::PlanOptions& o) {
    return std::vector<bool*>{&o.place_conjuncts, &o.label_ids,     &o.count_from_walk,     &o.bounded_sort,
                              &o.order_patterns,  &o.index_seek,    &o.weighted_aggregates, &o.exists_from_rows,
                              &o.edge_end_scans,  &o.share_exists_rows, &o.id_seek,         &o.exists_walk,
                              &o.group_by_node,   &o.reuse_prepared, &o.keep_operators,   &o.summed_hops,
                              &o.close_by_adjacency, &o.optional_from_rows};
  };
  const int n = static_cast<int>(std::size(names));
  for (int i = 0; i < n; ++i) {
    query::PlanOptions o;
    *switches(o)[static_cast<size_t>(i)] = false;
    out.push_back({std::string("without ") + names[i], o});
  }
  const int mask = between(rng, 0, (1 << n) - 1);
  query::PlanOptions o;
  for (int i = 0; i < n; ++i) *switches(o)[static_cast<size_t>(i)] = (mask >> i) & 1;
  out.push_back({"switches " + std::to_string(mask), o});
  return out;
}

// Graphs 1..30, five to a case so that the cases run side by side.
constexpr int kGraphs = 30;
constexpr int kGraphsPerCase = 5;

class ModelDifferentialTest : public ::testing::TestWithParam<int> {};

TEST_P(ModelDifferentialTest, QueriesAgreeWithTheModel) {
  constexpr int kQueries = 30;
  const int first_graph = GetParam() * kGraphsPerCase + 1;
  for (int seed = first_graph; seed < first_graph + kGraphsPerCase; ++seed) {
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 6151);
    RandomGraph graph = RandomGraph::generate(rng);
    const bool incoming = seed % 3 != 0;
    auto store = graph.new_store(incoming);
    const Model model = load(rng, graph, *store);
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    for (int i = 0; i < kQueries; ++i) {
      Query q;
      switch (between(rng, 0, 6)) {
        case 0:
        case 1:
        case 2: q = pattern_query(rng, model, graph); break;
        case 3: q = optional_query(rng, model, graph); break;
        case 4: q = seek_query(rng, model, graph); break;
        case 5: q = id_query(rng, model, graph); break;
        default: q = sort_query(rng, model, graph); break;
      }
      std::string error;
      std::optional<std::vector<Row>> plain;
      if (!incoming) {
        session.plan_options() = query::PlanOptions::none();
        plain = run(session, q, error);
        ASSERT_TRUE(plain) << q.text << "\n" << error;
      }
      for (const auto& [variant, options] : variants(rng)) {
        SCOPED_TRACE("graph " + std::to_string(seed) + ", " + variant + "\n  " + q.text);
        session.plan_options() = options;
        auto got = run(session, q, error);
        ASSERT_TRUE(got) << error;
        if (plain) {
          Query own = q;
          own.rows = *plain;
          own.by_order = false;
          ASSERT_TRUE(agrees(own, *got)) << "engine:\n" << show(*got) << "plain plan (no incoming lists):\n"
                                         << show(*plain);
        } else {
          ASSERT_TRUE(agrees(q, *got)) << "engine:\n" << show(*got) << "model:\n" << show(q.rows);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, ModelDifferentialTest, ::testing::Range(0, kGraphs / kGraphsPerCase),
                         [](const ::testing::TestParamInfo<int>& info) {
                           const int first = info.param * kGraphsPerCase + 1;
                           return "graphs_" + std::to_string(first) + "_to_" +
                                  std::to_string(first + kGraphsPerCase - 1);
                         });

}  // namespace
}  // namespace velmora::pipeline_test
