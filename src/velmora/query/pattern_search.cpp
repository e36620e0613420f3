#include "velmora/query/pattern_search.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "absl/container/inlined_vector.h"

namespace velmora::query {

namespace {

// Shares of the rows a condition keeps.
constexpr double kEquality = 1e-3;
constexpr double kRange = 0.3;
constexpr double kOther = 0.5;
// Work per row, relative to a row an expansion makes: a node listed by a
// scan, an edge walked, a count taken from the walk per input row.
constexpr double kListed = 0.2;
constexpr double kWalked = 0.3;
constexpr double kCountedRow = 0.1;
// States a search visits in full before it keeps to the most promising step.
constexpr int kBudget = 4000;
// Estimates stop growing here, far above any real count (and below infinity).
constexpr double kMost = 1e300;
constexpr size_t kMaxSize = 64;  // nodes and edges, each: one bit per item
// A chain keeps its written order unless another is estimated this much cheaper.
constexpr double kClearlyCheaper = 0.8;

using Mask = uint64_t;

Mask bit(uint32_t i) { return Mask{1} << i; }

// What a search knows of the pattern: its figures, per node and per condition.
class Model {
 public:
  Model(const PatternGraph& g, const GraphFigures& f, const CountedNames* counting, bool closing)
      : g_(g), f_(f), counting_(counting), closing_(closing) {
    nodes_.reserve(g.nodes.size());
    for (const auto& n : g.nodes) {
      double base = f.nodes();
      for (const auto& l : n.labels) base = std::min(base, f.nodes_with_label(l));
      nodes_.push_back(NodeFacts{base});
    }
    read_edges_ = 0;
    conds_.reserve(g.conditions.size());
    for (const auto& c : g.conditions) {
      if (c.kind == ConditionKind::Label || c.outside) continue;
      Cond k;
      for (uint32_t n : c.nodes) k.nodes |= bit(n);
      for (uint32_t e : c.edges) k.edges |= bit(e);
      switch (c.kind) {
        case ConditionKind::Equality:
          // An id names one node (or edge) at most.
          k.share = c.id && c.nodes.size() == 1 ? 1.0 / std::max(1.0, base(c.nodes[0])) : kEquality;
          break;
        case ConditionKind::Range: k.share = kRange; break;
        case ConditionKind::Same:
          k.share = 1.0 / std::max(1.0, std::max(base(c.nodes[0]), base(c.nodes[1])));
          break;
        default: k.share = kOther; break;
      }
      if (c.nodes.size() == 1 && c.edges.empty()) {
        nodes_[c.nodes[0]].filtered = true;
        if (c.seekable && !g.nodes[c.nodes[0]].labels.empty()) nodes_[c.nodes[0]].seek = true;
        if (c.id) nodes_[c.nodes[0]].seek = true;
      }
      conds_.push_back(k);
    }
    // Conditions naming a node or edge other than by a label test keep its
    // hop from being counted.
    for (const auto& c : g.conditions) {
      if (c.kind == ConditionKind::Label) continue;
      for (uint32_t n : c.nodes) nodes_[n].read = true;
      for (uint32_t e : c.edges) read_edges_ |= bit(e);
    }
  }

  struct State {
    Mask bound = 0;
    Mask done = 0;
    double rows = 0;
    double cost = 0;
    // The last step reached a node that the edge left to walk closes a
    // cycle at, and the two are counted together without rows.
    bool counted_pair = false;
  };

  // The rows of `s` after the conditions that its newly bound names satisfy.
  void filter(State& s, Mask bound_before, Mask done_before) const {
    for (const auto& k : conds_) {
      if (satisfied(k, s.bound, s.done) && !satisfied(k, bound_before, done_before)) s.rows *= k.share;
    }
  }

  State start_at(uint32_t n) const {
    State s;
    s.bound = bit(n);
    s.rows = base(n);
    filter(s, 0, 0);
    s.cost = nodes_[n].seek ? s.rows + 1 : base(n) * (nodes_[n].filtered ? 1.0 : kListed);
    return s;
  }

  State start_from_input(Mask bound) const {
    State s;
    s.bound = bound;
    s.rows = 1;
    filter(s, 0, 0);
    return s;
  }

  bool walkable(const PatternStep& step) const { return f_.lists_incoming() || !step.reversed; }

  // `s` after walking `step`; `last`: it is the pattern's last step;
  // `closing_last`: the pattern's one edge left after this step.
  State walk(const State& s, const PatternStep& step, bool last,
             std::optional<uint32_t> closing_last = std::nullopt) const {
    const PatternEdge& e = g_.edges[step.edge];
    const uint32_t u = step.reversed ? e.to : e.from;
    const uint32_t w = step.reversed ? e.from : e.to;
    const double edges = e.type ? f_.edges_with_type(*e.type) : f_.edges();
    double degree = edges / std::max(1.0, base(u));
    if (e.direction == ExpandDirection::Both) degree *= 2;
    const double walked = s.rows * degree;
    State next = s;
    next.done |= bit(step.edge);
    if (s.bound & bit(w)) {
      // Both ends bound: the walk reaches the node again, or (closing) the
      // node is looked up in the adjacency kept for the run of rows; a
      // closing edge counted with the hop before it costs nothing more.
      if (!(last && s.counted_pair)) next.cost += closing_ ? s.rows * kWalked : walked * (kWalked + 1);
      next.rows = walked / std::max(1.0, base(w));
    } else {
      next.bound |= bit(w);
      // A hop of a type leads to the nodes the pattern names; any other
      // edge to a labelled node reaches it in proportion to the label.
      const double kept = e.type || g_.nodes[w].labels.empty() ? walked : walked * base(w) / std::max(1.0, f_.nodes());
      next.rows = kept;
      if ((last && counted(step.edge, w)) || (closing_last && counted_pair(step.edge, w, *closing_last, s.bound))) {
        next.counted_pair = !last;
        next.cost += walked * kWalked + s.rows * kCountedRow;
      } else {
        next.cost += walked * kWalked + kept;
      }
    }
    filter(next, s.bound, s.done);
    next.rows = std::min(next.rows, kMost);
    next.cost = std::min(next.cost, kMost);
    return next;
  }

  bool closing() const { return closing_; }

  double degree_from(uint32_t edge, uint32_t node) const {
    const PatternEdge& e = g_.edges[edge];
    return (e.type ? f_.edges_with_type(*e.type) : f_.edges()) / std::max(1.0, base(node));
  }

 private:
  struct NodeFacts {
    double base = 0;        // nodes that may match it
    bool seek = false;      // found through an equality on a labelled node, or its id
    bool filtered = false;  // a condition of its own
    bool read = false;      // read by a condition other than a label test
  };

  double base(uint32_t n) const { return nodes_[n].base; }

  struct Cond {
    Mask nodes = 0;
    Mask edges = 0;
    double share = 1;
  };

  static bool satisfied(const Cond& k, Mask bound, Mask done) {
    return (k.nodes & ~bound) == 0 && (k.edges & ~done) == 0;
  }

  // Whether an aggregation counts the hop over `edge` to `node` from the walk.
  bool counted(uint32_t edge, uint32_t node) const {
    if (!counting_ || nodes_[node].read || (read_edges_ & bit(edge)) || g_.nodes[node].bound) return false;
    const auto& name = g_.nodes[node].name;
    const auto& var = g_.edges[edge].variable;
    if (counting_->keys.contains(name) || (var && counting_->keys.contains(*var))) return false;
    for (const auto& a : counting_->arguments) {
      if (a != name && (!var || a != *var)) return false;
    }
    return true;
  }

  // Whether an aggregation counts the hop over `edge` to the new node
  // `node` together with `closing`, the edge that then joins `node` to a
  // node of `bound`: the cycle's last new node, which nothing but the counts
  // and label tests reads, looked up from the closing edge's other end.
  bool counted_pair(uint32_t edge, uint32_t node, uint32_t closing, Mask bound) const {
    if (!closing_ || !counting_ || nodes_[node].read || g_.nodes[node].bound) return false;
    if ((read_edges_ & bit(edge)) || (read_edges_ & bit(closing))) return false;
    const PatternEdge& c = g_.edges[closing];
    const uint32_t other = c.from == node ? c.to : c.from;
    if (other == node || (c.from != node && c.to != node) || !(bound & bit(other))) return false;
    // Walked from the other end: against the edge's direction only where
    // the store lists incoming edges.
    if (c.from == node && !f_.lists_incoming()) return false;
    const auto& keys = counting_->keys;
    if (keys.contains(g_.nodes[node].name)) return false;
    for (const auto* var : {&g_.edges[edge].variable, &c.variable}) {
      if (*var && keys.contains(**var)) return false;
    }
    return true;
  }

  const PatternGraph& g_;
  const GraphFigures& f_;
  const CountedNames* counting_;
  bool closing_;
  std::vector<NodeFacts> nodes_;
  Mask read_edges_ = 0;
  std::vector<Cond> conds_;
};

// The best order of one connected part, by a search with pruning.
class PartSearch {
 public:
  PartSearch(const Model& model, const PatternGraph& g, std::vector<uint32_t> edges, bool only_part)
      : model_(model), g_(g), edges_(std::move(edges)), only_part_(only_part) {}

  void from(const Model::State& start, std::optional<uint32_t> node) {
    std::vector<PatternStep> steps;
    search(start, steps, node);
  }

  bool found() const { return best_cost_ < std::numeric_limits<double>::infinity(); }
  double cost() const { return best_cost_; }
  PatternPart best() const { return best_; }

 private:
  void search(const Model::State& s, std::vector<PatternStep>& steps, std::optional<uint32_t> start) {
    if (s.cost >= best_cost_) return;
    if (steps.size() == edges_.size()) {
      best_cost_ = s.cost;
      best_ = PatternPart{start, steps};
      return;
    }
    const bool last = only_part_ && steps.size() + 1 == edges_.size();
    // Before the step before the last, the two edges left.
    absl::InlinedVector<uint32_t, 2> left;
    if (only_part_ && steps.size() + 2 == edges_.size()) {
      for (uint32_t e : edges_) {
        if (!(s.done & bit(e))) left.push_back(e);
      }
    }
    absl::InlinedVector<std::pair<PatternStep, Model::State>, 8> next;
    for (uint32_t e : edges_) {
      if (s.done & bit(e)) continue;
      const PatternEdge& edge = g_.edges[e];
      const bool from = s.bound & bit(edge.from);
      const bool to = s.bound & bit(edge.to);
      if (from && to) {
        // Reaching a bound node again only drops rows: walk it at once,
        // from the end with fewer edges.
        PatternStep a{e, false};
        PatternStep b{e, true};
        bool pick_b = model_.walkable(b) &&
                      (!model_.walkable(a) || model_.degree_from(e, edge.to) < model_.degree_from(e, edge.from));
        if (model_.closing() && model_.walkable(a) && model_.walkable(b)) {
          // Rows come grouped by the nodes bound first: the adjacency kept
          // for such a node serves a long run of rows.
          const int from_at = bound_at(edge.from, steps, start);
          const int to_at = bound_at(edge.to, steps, start);
          if (from_at != to_at) pick_b = to_at < from_at;
        }
        PatternStep step = pick_b ? b : a;
        if (!model_.walkable(step)) return;
        next.clear();
        next.emplace_back(step, model_.walk(s, step, last));
        break;
      }
      if (from || to) {
        PatternStep step{e, !from};
        std::optional<uint32_t> closes;
        if (left.size() == 2) closes = left[0] == e ? left[1] : left[0];
        if (model_.walkable(step)) next.emplace_back(step, model_.walk(s, step, last, closes));
      }
    }
    std::stable_sort(next.begin(), next.end(), [](const auto& x, const auto& y) {
      return x.second.cost + x.second.rows < y.second.cost + y.second.rows;
    });
    for (size_t i = 0; i < next.size(); ++i) {
      if (i > 0 && budget_ <= 0) break;
      --budget_;
      steps.push_back(next[i].first);
      search(next[i].second, steps, start);
      steps.pop_back();
    }
  }

  // When `node` was bound: -1 for a node of the input's rows, 0 for the
  // start, i + 1 for the node step i reached.
  int bound_at(uint32_t node, const std::vector<PatternStep>& steps, std::optional<uint32_t> start) const {
    if (g_.nodes[node].bound) return -1;
    if (start && *start == node) return 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      const PatternEdge& e = g_.edges[steps[i].edge];
      if ((steps[i].reversed ? e.from : e.to) == node) return static_cast<int>(i) + 1;
    }
    return static_cast<int>(steps.size()) + 1;
  }

  const Model& model_;
  const PatternGraph& g_;
  std::vector<uint32_t> edges_;
  bool only_part_;
  int budget_ = kBudget;
  double best_cost_ = std::numeric_limits<double>::infinity();
  PatternPart best_;
};

// The connected parts: each node's part number, the input's nodes in one.
std::vector<uint32_t> parts_of(const PatternGraph& g) {
  std::vector<uint32_t> parent(g.nodes.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto unite = [&](uint32_t a, uint32_t b) { parent[find(a)] = find(b); };
  for (const auto& e : g.edges) unite(e.from, e.to);
  std::optional<uint32_t> first_bound;
  for (uint32_t n = 0; n < g.nodes.size(); ++n) {
    if (!g.nodes[n].bound) continue;
    if (first_bound) unite(n, *first_bound);
    first_bound = n;
  }
  std::vector<uint32_t> part(g.nodes.size());
  for (uint32_t n = 0; n < g.nodes.size(); ++n) part[n] = find(n);
  return part;
}

// The written order of a chain, costed by `model`.
double written_cost(const PatternGraph& g, const Model& model) {
  Model::State s;
  if (g.written_start) {
    s = model.start_at(*g.written_start);
  } else {
    Mask bound = 0;
    for (uint32_t n = 0; n < g.nodes.size(); ++n) {
      if (g.nodes[n].bound) bound |= bit(n);
    }
    s = model.start_from_input(bound);
  }
  const size_t n = g.written_edges.size();
  for (size_t i = 0; i < n; ++i) {
    std::optional<uint32_t> closes;
    if (i + 2 == n) closes = g.written_edges[n - 1];
    s = model.walk(s, PatternStep{g.written_edges[i], false}, i + 1 == n, closes);
  }
  return s.cost;
}

bool is_written(const PatternGraph& g, const PatternOrder& order) {
  if (order.parts.size() != 1 || order.parts[0].start != g.written_start) return false;
  const auto& steps = order.parts[0].steps;
  if (steps.size() != g.written_edges.size()) return false;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].reversed || steps[i].edge != g.written_edges[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<PatternOrder> better_order(const PatternGraph& g, const GraphFigures& figures,
                                         const CountedNames* counting, bool closing) {
  if (g.nodes.size() > kMaxSize || g.edges.size() > kMaxSize) return std::nullopt;
  const std::vector<uint32_t> part = parts_of(g);
  // Parts by their first node, which is the order they were written in; the
  // input's part first.
  std::vector<uint32_t> roots;
  std::optional<uint32_t> input_root;
  for (uint32_t n = 0; n < g.nodes.size(); ++n) {
    if (std::find(roots.begin(), roots.end(), part[n]) == roots.end()) roots.push_back(part[n]);
    if (g.nodes[n].bound) input_root = part[n];
  }
  if (input_root) {
    roots.erase(std::find(roots.begin(), roots.end(), *input_root));
    roots.insert(roots.begin(), *input_root);
  }
  // Only a pattern of one part ends with its own last hop (the others end
  // with a join).
  const bool only_part = roots.size() == 1 && !(g.input && !input_root);
  const Model model(g, figures, only_part ? counting : nullptr, closing);

  PatternOrder order;
  if (g.input && !input_root) order.parts.push_back(PatternPart{});  // the input alone, joined to the rest
  for (uint32_t root : roots) {
    std::vector<uint32_t> edges;
    for (uint32_t e = 0; e < g.edges.size(); ++e) {
      if (part[g.edges[e].from] == root) edges.push_back(e);
    }
    PartSearch search(model, g, std::move(edges), only_part);
    if (input_root && root == *input_root) {
      Mask bound = 0;
      for (uint32_t n = 0; n < g.nodes.size(); ++n) {
        if (g.nodes[n].bound) bound |= bit(n);
      }
      search.from(model.start_from_input(bound), std::nullopt);
    } else {
      for (uint32_t n = 0; n < g.nodes.size(); ++n) {
        if (part[n] == root) search.from(model.start_at(n), n);
      }
    }
    if (!search.found()) return std::nullopt;
    order.parts.push_back(search.best());
    order.cost += search.cost();
  }
  if (g.chain && (is_written(g, order) || order.cost >= kClearlyCheaper * written_cost(g, model))) {
    return std::nullopt;
  }
  return order;
}

}  // namespace velmora::query
