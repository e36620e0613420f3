/*
 * Reads a plan region of scans, one-hop expansions, filters and inner joins on shared names into a
 * PatternGraph of nodes, edges and split filter conditions. Reader::read recurses to the bottom
 * first, so nodes, edges and conditions are recorded bottom-up. Any other operator becomes the
 * region's single input and is also kept in `below`. finish then marks the nodes the input binds,
 * rejects edge variables that clash, and classifies each condition. Any shape whose order cannot
 * be chosen clears ok_ and yields no graph, but `below` is always returned. read_pattern calls
 * read once and then finish.
 */
#include "velmora/query/pattern_graph.h"

#include <algorithm>
#include <utility>

#include "velmora/query/conjuncts.h"
#include "velmora/query/id_condition.h"
#include "velmora/query/logical_plan_names.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;
using Kind = LogicalOperator::Kind;

bool is_value(const E& e) { return e.is(E::Kind::Literal) || e.is(E::Kind::Parameter); }
bool is_attribute(const E& e) { return e.is(E::Kind::Property) || id_argument(e); }

// The kind of a condition that is no label test; `id`: it equates an id
// with a value.
ConditionKind classify(const E& e, bool& seekable, bool& id) {
  const auto* b = std::get_if<E::Binary>(&e.data);
  // A condition that is not binary, or lacks an operand, is Other.
  if (!b || !b->left || !b->right) return ConditionKind::Other;
  const E& l = *b->left;
  const E& r = *b->right;
  switch (b->op) {
    case BinaryOp::Eq:
      // Reported as Same here; condition() downgrades it unless it reads exactly two nodes and no
      // edge.
      if (l.is(E::Kind::Variable) && r.is(E::Kind::Variable)) return ConditionKind::Same;
      if ((is_attribute(l) && is_value(r)) || (is_value(l) && is_attribute(r))) {
        // Seekable only for a property against a literal: `n.age = 3` is seekable, while `n.age =
        // $p` or an id equality is an Equality that is not seekable.
        seekable = (l.is(E::Kind::Property) && r.is(E::Kind::Literal)) ||
                   (l.is(E::Kind::Literal) && r.is(E::Kind::Property));
        id = id_argument(l) || id_argument(r);
        return ConditionKind::Equality;
      }
      return ConditionKind::Other;
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      // Ranges leave seekable and id unset, whichever side the value is on.
      if ((is_attribute(l) && is_value(r)) || (is_value(l) && is_attribute(r))) return ConditionKind::Range;
      return ConditionKind::Other;
    default: return ConditionKind::Other;
  }
}

bool joins_on_shared_names(const JoinOp& j) {
  // A Cross join with no conditions qualifies. Otherwise every condition must pair a variable with
  // itself.
  if (j.join_type != JoinType::Inner && j.join_type != JoinType::Cross) return false;
  for (const auto& c : j.conditions) {
    const auto* l = std::get_if<E::Variable>(&c.left.data);
    const auto* r = std::get_if<E::Variable>(&c.right.data);
    if (!l || !r || l->name != r->name) return false;
  }
  return true;
}

// Whether the rows of `op` hold a node under `name`: a scanned or reached
// node, passed on unrenamed or renamed by WITH and joins.
bool binds_node(const LogicalOperator& op, const std::string& name) {
  switch (op.kind()) {
    case Kind::NodeScan: {
      const auto& s = std::get<NodeScanOp>(op.data);
      // A scan over an input may also pass on a node bound below it.
      return s.variable == name || (s.input && binds_node(*s.input, name));
    }
    case Kind::Expand: {
      const auto& e = std::get<ExpandOp>(op.data);
      if (e.to_variable == name) return true;
      // The edge's own name holds an edge, not a node.
      if (e.edge_variable == name) return false;
      return binds_node(*e.input, name);
    }
    case Kind::Filter: return binds_node(*std::get<FilterOp>(op.data).input, name);
    case Kind::Distinct: return binds_node(*std::get<DistinctOp>(op.data).input, name);
    case Kind::Project: {
      const auto& p = std::get<ProjectOp>(op.data);
      const Projection* last = nullptr;
      // The last item producing the name wins, using its alias or else its default column name.
      for (const auto& item : p.projections) {
        if ((item.alias ? *item.alias : default_column_name(item.expression)) == name) last = &item;
      }
      const auto* v = last ? std::get_if<E::Variable>(&last->expression.data) : nullptr;
      // Only a plain variable carries a node through: `WITH a AS b` binds b when the input binds
      // a, but `WITH a.x AS b` does not.
      return v && p.input && binds_node(*p.input, v->name);
    }
    case Kind::Aggregate: {
      const auto& a = std::get<AggregateOp>(op.data);
      for (const auto& key : a.group_by) {
        const auto* v = std::get_if<E::Variable>(&key.data);
        // Only a group key that is the bare variable itself keeps the node.
        if (v && v->name == name) return a.input && binds_node(*a.input, name);
      }
      return false;
    }
    case Kind::Join: {
      const auto& j = std::get<JoinOp>(op.data);
      return binds_node(*j.left, name) || binds_node(*j.right, name);
    }
    case Kind::LeftJoin: {
      const auto& j = std::get<LeftJoinOp>(op.data);
      return binds_node(*j.left, name) || binds_node(*j.right, name);
    }
    default: return false;
  }
}

class Reader {
 public:
  void read(LogicalOperator& op) {
    switch (op.kind()) {
      case Kind::Filter: {
        auto& f = std::get<FilterOp>(op.data);
        // The input is read first, which is what makes conditions and edges bottom-up.
        read(*f.input);
        for (E* part : conjunct_parts(f.predicate)) parts_.push_back(part);
        return;
      }
      case Kind::Expand: {
        auto& e = std::get<ExpandOp>(op.data);
        read(*e.input);
        // A variable-length hop rules out a graph, but reading goes on so that `below` is still
        // complete.
        if (e.min_hops != 1 || e.max_hops != 1) ok_ = false;
        PatternEdge edge{node(e.from_variable), node(e.to_variable), e.edge_variable, e.direction, e.edge_type};
        if (e.edge_variable && edge_named(*e.edge_variable)) ok_ = false;
        // The edge's index is taken before the push, so it equals the new edge's position.
        g_.written_edges.push_back(static_cast<uint32_t>(g_.edges.size()));
        g_.edges.push_back(std::move(edge));
        return;
      }
      case Kind::NodeScan: {
        auto& s = std::get<NodeScanOp>(op.data);
        if (s.input) {
          // A scan over other rows does not form a single written chain.
          g_.chain = false;
          read(*s.input);
        }
        const uint32_t n = node(s.variable);
        if (s.label) add_label(g_.nodes[n].scan_labels, *s.label);
        if (!s.input) {
          // Only the first scan without an input becomes the written start; finish clears it
          // unless it is the only start.
          if (scans_++ == 0) g_.written_start = n;
        }
        return;
      }
      case Kind::Join: {
        auto& j = std::get<JoinOp>(op.data);
        // Joins on other conditions fall through and are taken as the region's input.
        if (joins_on_shared_names(j)) {
          g_.chain = false;
          read(*j.left);
          read(*j.right);
          return;
        }
        break;
      }
      default: break;
    }
    // Every non-pattern operator is listed in `below`, so the orderer still visits it.
    region_.below.push_back(&op);
    auto names = output_names(op);
    // A second input, or one whose output names are unknown, rules out a graph.
    if (g_.input || !names) {
      ok_ = false;
      return;
    }
    g_.input = &op;
    g_.input_names = std::move(*names);
  }

  PatternRegion finish() && {
    // A chain needs exactly one start. For example, two unconnected scans give a count of 2, and a
    // scan plus an input also gives 2.
    if (scans_ + (g_.input ? 1 : 0) != 1) g_.chain = false;
    if (!g_.chain) g_.written_start.reset();
    for (auto& n : g_.nodes) {
      n.bound = g_.input_names.contains(n.name);
      // Labels are reset to the scan labels here, before condition() adds the labels that
      // conditions test.
      n.labels = n.scan_labels;
      // A value of the earlier rows matched as a node stays as written.
      if (n.bound && !binds_node(*g_.input, n.name)) ok_ = false;
    }
    for (const auto& e : g_.edges) {
      // An edge variable that is also a node name or an input name cannot be reordered.
      if (e.variable && (g_.node(*e.variable) || g_.input_names.contains(*e.variable))) ok_ = false;
    }
    if (ok_) {
      // Conditions are classified only when a graph will be returned.
      for (E* part : parts_) g_.conditions.push_back(condition(*part));
      region_.graph = std::move(g_);
    }
    return std::move(region_);
  }

 private:
  // The node of a name, added when new. Patterns are small: a search in
  // order costs less than a hash map's allocations.
  uint32_t node(const std::string& name) {
    if (auto n = g_.node(name)) return *n;
    // New nodes start unbound; finish sets `bound` from the input's names.
    g_.nodes.push_back(PatternNode{name, {}, {}, false});
    return static_cast<uint32_t>(g_.nodes.size() - 1);
  }

  std::optional<uint32_t> edge_named(std::string_view name) const {
    for (uint32_t e = 0; e < g_.edges.size(); ++e) {
      if (g_.edges[e].variable == name) return e;
    }
    return std::nullopt;
  }

  static void add_label(std::vector<std::string>& labels, const std::string& label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  }

  PatternCondition condition(E& part) {
    PatternCondition c;
    c.expression = &part;
    collect_variables(part, c.names);
    for (const auto& name : c.names) {
      if (auto n = g_.node(name)) {
        c.nodes.push_back(*n);
      } else if (auto e = edge_named(name)) {
        c.edges.push_back(*e);
      } else if (!g_.input_names.contains(name)) {
        c.outside = true;
      }
    }
    // A label test counts as Label only on exactly one node and nothing outside; otherwise it is
    // classified like any other condition.
    if (auto label = pattern_label(part); label && c.nodes.size() == 1 && !c.outside) {
      c.kind = ConditionKind::Label;
      c.label = std::move(label->label);
      add_label(g_.nodes[c.nodes[0]].labels, c.label);
      return c;
    }
    c.kind = classify(part, c.seekable, c.id);
    if (c.kind == ConditionKind::Same && (c.nodes.size() != 2 || !c.edges.empty())) c.kind = ConditionKind::Other;
    // Seek and id flags need exactly one pattern variable. A condition reading only input names,
    // or more than one variable, loses them.
    if (c.kind != ConditionKind::Same && c.nodes.size() + c.edges.size() != 1) c.seekable = c.id = false;
    return c;
  }

  PatternGraph g_;
  PatternRegion region_;
  std::vector<E*> parts_;
  int scans_ = 0;
  bool ok_ = true;
};

}  // namespace

// A linear search: the index is the node's position in `nodes`.
std::optional<uint32_t> PatternGraph::node(std::string_view name) const {
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].name == name) return i;
  }
  return std::nullopt;
}

bool is_pattern_operator(const LogicalOperator& op) {
  switch (op.kind()) {
    case Kind::Filter:
    case Kind::Expand:
    case Kind::NodeScan: return true;
    // A join is a pattern operator only under the same rule Reader uses to read through it.
    case Kind::Join: return joins_on_shared_names(std::get<JoinOp>(op.data));
    default: return false;
  }
}

PatternRegion read_pattern(LogicalOperator& root) {
  Reader reader;
  reader.read(root);
  return std::move(reader).finish();
}

}  // namespace velmora::query
