// Which aggregations count their rows from the adjacency walk, and the rows
// they count from.
//
// Below the aggregation, scans, expansions, filters and joins on shared names
// form a pattern; everything else under them (WITH, OPTIONAL MATCH, ...) is
// taken as it is, as rows the pattern starts from. A hop of the pattern is
// counted when one of its ends is an outer node that only connects: bound by
// that hop alone (or by the scan the hop starts from), read by nothing but
// label tests, and its edge read by nothing. The rows are then the pattern
// without its counted hops, and each row stands for the product of the
// counts of the hops that hang off it. A node between two counted hops (the
// middle of a chain) becomes the scan the rows start from.
#include "velmora/query/planner_count.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "velmora/query/conjunct_placement.h"
#include "velmora/query/conjuncts.h"
#include "velmora/query/logical_plan_names.h"
#include "velmora/query/logical_plan_variables.h"
#include "velmora/query/pattern_graph.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

bool single_hop(const ExpandOp& e) { return e.input && e.min_hops == 1 && e.max_hops == 1; }

// Whether `op` is part of the pattern rather than rows taken as they are.
bool in_pattern(const LogicalOperator& op) {
  if (const auto* e = std::get_if<ExpandOp>(&op.data)) return single_hop(*e);
  if (const auto* j = std::get_if<JoinOp>(&op.data)) {
    if (!j->left || !j->right) return false;
  }
  return is_pattern_operator(op);
}

const LogicalOperator* below_filters(const LogicalOperator* op) {
  while (const auto* f = std::get_if<FilterOp>(&op->data)) op = f->input.get();
  return op;
}

// How the pattern uses one name.
struct Uses {
  int hops = 0;        // hops it is an end or the edge of
  int scans = 0;       // scans binding it
  bool other = false;  // read by anything else but label and type tests and counts
  std::vector<const E*> label_tests;
  std::vector<const E*> type_tests;
};

// A test that an edge is of one of several types (type(e) IN ['R', 'S']):
// the edge's name and the types.
std::optional<std::pair<std::string, std::vector<std::string>>> type_test(const E& e) {
  const auto* b = std::get_if<E::Binary>(&e.data);
  if (!b || b->op != BinaryOp::In || !b->left || !b->right) return std::nullopt;
  const auto* edge = std::get_if<E::Type>(&b->left->data);
  const auto* list = std::get_if<E::Literal>(&b->right->data);
  if (!edge || !list || !list->value.is(common::Value::Kind::List)) return std::nullopt;
  std::vector<std::string> types;
  for (const auto& v : list->value.as_list()) {
    if (!v.is(common::Value::Kind::String)) return std::nullopt;
    std::string t(v.as_string());
    if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(std::move(t));
  }
  return std::make_pair(edge->variable, std::move(types));
}

// The pattern below an aggregation.
class Pattern {
 public:
  explicit Pattern(const LogicalOperator& root) { gather(root); }

  void use_expression(const E& e) {
    NameSet names;
    collect_variables(e, names);
    for (const auto& n : names) uses_[n].other = true;
  }

  const std::vector<const ExpandOp*>& hops() const { return hops_; }
  const std::vector<const E*>& conjuncts() const { return conjuncts_; }
  const Uses* uses(const std::string& name) const {
    auto it = uses_.find(name);
    return it == uses_.end() ? nullptr : &it->second;
  }
  // A name the pattern's scans and hops bind, never null in its rows.
  bool binds(const std::string& name) const {
    const Uses* u = uses(name);
    return u && (u->hops > 0 || u->scans > 0);
  }
  // The scan `hop` starts from (filters aside), if it starts from one.
  const NodeScanOp* start_scan(const ExpandOp& hop) const {
    const auto* scan = std::get_if<NodeScanOp>(&below_filters(hop.input.get())->data);
    return scan && scan->variable == hop.from_variable ? scan : nullptr;
  }

 private:
  void gather(const LogicalOperator& op) {
    if (!in_pattern(op)) {
      NameSet names;
      collect_all_variables(op, names);
      for (const auto& n : names) uses_[n].other = true;
      return;
    }
    if (const auto* f = std::get_if<FilterOp>(&op.data)) {
      for (const E* c : conjuncts_of(f->predicate)) {
        conjuncts_.push_back(c);
        if (auto label = pattern_label(*c)) {
          uses_[label->variable].label_tests.push_back(c);
        } else if (auto types = type_test(*c)) {
          uses_[types->first].type_tests.push_back(c);
        } else {
          use_expression(*c);
        }
      }
      gather(*f->input);
    } else if (const auto* e = std::get_if<ExpandOp>(&op.data)) {
      hops_.push_back(e);
      ++uses_[e->from_variable].hops;
      ++uses_[e->to_variable].hops;
      if (e->edge_variable) ++uses_[*e->edge_variable].hops;
      gather(*e->input);
    } else if (const auto* s = std::get_if<NodeScanOp>(&op.data)) {
      ++uses_[s->variable].scans;
      if (s->input) gather(*s->input);
    } else if (const auto* j = std::get_if<JoinOp>(&op.data)) {
      for (const auto& c : j->conditions) use_expression(c.left);
      gather(*j->left);
      gather(*j->right);
    }
  }

  std::vector<const ExpandOp*> hops_;
  std::vector<const E*> conjuncts_;
  absl::flat_hash_map<std::string, Uses> uses_;
};

// A hop counted from its end `kept`; `from_scan` when the other end is the
// scan the hop starts from (the rows then start at `kept` instead).
struct Leaf {
  const ExpandOp* hop;
  bool from_scan;
};

// Whether `end` of `hop` only connects: the hop alone binds it (or the scan
// it starts from), nothing but label tests reads it, nothing reads the edge.
bool only_connects(const Pattern& p, const ExpandOp& hop, const std::string& end) {
  if (hop.from_variable == hop.to_variable) return false;
  if (hop.edge_variable) {
    if (*hop.edge_variable == hop.from_variable || *hop.edge_variable == hop.to_variable) return false;
    const Uses* e = p.uses(*hop.edge_variable);
    if (e->other || e->hops != 1 || e->scans != 0) return false;
  }
  const Uses* u = p.uses(end);
  if (u->other || u->hops != 1) return false;
  if (end == hop.to_variable) return u->scans == 0;
  return u->scans == 1 && p.start_scan(hop);
}

// The types a hop's edge may have when counted: none for any (or the hop's
// own type), else those every type test of its edge allows. No value when
// the tests allow no type at all (the rows then tell).
std::optional<std::vector<std::string>> types_of(const Pattern& p, const ExpandOp& hop) {
  if (!hop.edge_variable || p.uses(*hop.edge_variable)->type_tests.empty()) return std::vector<std::string>{};
  std::optional<std::vector<std::string>> types;
  if (hop.edge_type) types = std::vector<std::string>{*hop.edge_type};
  for (const E* c : p.uses(*hop.edge_variable)->type_tests) {
    std::vector<std::string> allowed = type_test(*c)->second;
    if (!types) {
      types = std::move(allowed);
      continue;
    }
    std::erase_if(*types, [&](const std::string& t) {
      return std::find(allowed.begin(), allowed.end(), t) == allowed.end();
    });
  }
  if (types->empty()) return std::nullopt;
  if (hop.edge_type) return std::vector<std::string>{};  // the hop's own type, which the tests allow
  return types;
}

std::vector<std::string> labels_of(const Pattern& p, const std::string& name, const NodeScanOp* scan) {
  std::vector<std::string> out;
  if (scan && scan->label) out.push_back(*scan->label);
  for (const E* c : p.uses(name)->label_tests) out.push_back(pattern_label(*c)->label);
  return out;
}

// Builds the rows: the pattern without its counted hops, its conditions
// (label tests of counted ends aside) over it.
class RowsBuilder {
 public:
  RowsBuilder(const Pattern& p, const std::vector<Leaf>& leaves) : p_(p) {
    for (const Leaf& leaf : leaves) {
      counted_[leaf.hop] = leaf.from_scan;
      const std::string& end = leaf.from_scan ? leaf.hop->from_variable : leaf.hop->to_variable;
      for (const E* c : p.uses(end)->label_tests) dropped_.insert(c);
      if (leaf.hop->edge_variable) {
        for (const E* c : p.uses(*leaf.hop->edge_variable)->type_tests) dropped_.insert(c);
      }
    }
  }

  LogicalOperator build(const LogicalOperator& root, bool place) {
    LogicalOperator rows = rebuild(root);
    std::vector<E> conditions;
    for (const E* c : p_.conjuncts()) {
      if (!dropped_.contains(c)) conditions.push_back(c->clone());
    }
    if (!conditions.empty()) rows = FilterOp{conjunction(std::move(conditions)), box(std::move(rows))};
    return place ? place_conjuncts(std::move(rows)) : std::move(rows);
  }

 private:
  LogicalOperator rebuild(const LogicalOperator& op) {
    if (!in_pattern(op)) return op.clone();
    if (const auto* f = std::get_if<FilterOp>(&op.data)) return rebuild(*f->input);
    if (const auto* s = std::get_if<NodeScanOp>(&op.data)) {
      return NodeScanOp{s->variable, s->label, s->input ? box(rebuild(*s->input)) : nullptr};
    }
    if (const auto* j = std::get_if<JoinOp>(&op.data)) return rebuild_join(*j);
    const auto& e = std::get<ExpandOp>(op.data);
    auto counted = counted_.find(&e);
    if (counted == counted_.end()) {
      return ExpandOp{e.from_variable, e.to_variable, e.edge_variable, e.direction, e.edge_type,
                      e.min_hops,      e.max_hops,    box(rebuild(*e.input))};
    }
    if (!counted->second) return rebuild(*e.input);
    // The rows start at the hop's far end instead of the scan it starts from,
    // carrying one of that node's label tests as the scan's label.
    const NodeScanOp* scan = p_.start_scan(e);
    std::optional<std::string> label;
    for (const E* c : p_.uses(e.to_variable)->label_tests) {
      if (dropped_.contains(c)) continue;
      label = pattern_label(*c)->label;
      dropped_.insert(c);
      break;
    }
    return NodeScanOp{e.to_variable, std::move(label), scan->input ? box(rebuild(*scan->input)) : nullptr};
  }

  // A side left as a bare scan of a node the other side binds only asks that
  // the node be there, with its label: a test on the other side's rows. (The
  // scan is the start of a counted hop, so a value of the other side in the
  // node's place leaves the count to the rows, see plan_counted_aggregate.)
  LogicalOperator rebuild_join(const JoinOp& j) {
    LogicalOperator left = rebuild(*j.left);
    LogicalOperator right = rebuild(*j.right);
    for (int side = 0; side < 2; ++side) {
      const LogicalOperator& bare = side ? left : right;
      const auto* scan = std::get_if<NodeScanOp>(&bare.data);
      if (!scan || scan->input || !joins_on(j, scan->variable)) continue;
      E test = scan->label ? label_test(scan->variable, *scan->label)
                           : E::unary(UnaryOp::IsNotNull, E::variable(scan->variable));
      return FilterOp{std::move(test), box(std::move(side ? right : left))};
    }
    std::vector<JoinCondition> conditions;
    for (const auto& c : j.conditions) conditions.push_back({c.left.clone(), c.right.clone()});
    return JoinOp{box(std::move(left)), box(std::move(right)), j.join_type, std::move(conditions)};
  }

  static bool joins_on(const JoinOp& j, const std::string& name) {
    return std::any_of(j.conditions.begin(), j.conditions.end(), [&](const JoinCondition& c) {
      const auto* v = std::get_if<E::Variable>(&c.left.data);
      return v && v->name == name;
    });
  }

  const Pattern& p_;
  absl::flat_hash_map<const ExpandOp*, bool> counted_;  // hop -> counted from the scan's side
  absl::flat_hash_set<const E*> dropped_;
};

// A count the counts of the rows add up to: count() or count(v) of a
// variable the pattern binds (never null), no DISTINCT.
// The ends of `hop` a count may walk from: `near` when only the hop binds
// its far end (the walk goes forwards from the near end), `far` when the near
// end only connects and the store lists incoming edges (the walk goes
// backwards from the far end; a hop of either direction included). When both
// can, a pattern of this hop alone keeps the end with fewer nodes: `far` then
// says the far end has fewer.
struct CountedEnds {
  bool far = false;
  bool near = false;
};
CountedEnds counted_ends(const Pattern& p, const ExpandOp& hop, const NodeScanOp* scan, const NodeEstimate& estimate,
                         bool lists_incoming) {
  CountedEnds ends{lists_incoming && only_connects(p, hop, hop.from_variable), only_connects(p, hop, hop.to_variable)};
  if (ends.near && ends.far) {
    auto to_labels = labels_of(p, hop.to_variable, nullptr);
    auto from_labels = labels_of(p, hop.from_variable, scan);
    ends.far = estimate && estimate(to_labels) < estimate(from_labels);
  }
  return ends;
}

bool plain_count(const AggregateExpr& a, const Pattern& p) {
  if (a.function != AggregateFunction::Count || a.distinct) return false;
  if (!a.expression) return true;
  const auto* v = std::get_if<E::Variable>(&a.expression->data);
  return v && p.binds(v->name);
}

// Which aggregates read their arguments from counted rows (see
// CountPlan::weighted); none when some aggregate cannot take its rows
// counted. The names a weighted aggregate reads stay in the rows.
std::optional<std::vector<bool>> weighted_aggregates(const AggregateOp& op, Pattern& p, bool weighted) {
  if (op.aggregates.empty()) return std::nullopt;
  std::vector<bool> out;
  for (const auto& a : op.aggregates) {
    const bool plain = plain_count(a, p);
    if (!plain && !weighted) return std::nullopt;
    if (!plain && a.expression) p.use_expression(*a.expression);
    out.push_back(!plain);
  }
  return out;
}

// OPTIONAL MATCH of one hop from a node the left side binds, counted per row
// of the left side: the right side is the hop and a scan of one of its ends,
// the join keys on the other end (the scan itself when it is the hop's start,
// which then carries no label), and nothing but label tests of the far end
// stands between them.
std::optional<CountPlan> optional_count_plan(const AggregateOp& op, bool lists_incoming) {
  std::vector<const E*> above;
  const LogicalOperator* below = op.input.get();
  while (const auto* f = std::get_if<FilterOp>(&below->data)) {
    for (const E* c : conjuncts_of(f->predicate)) above.push_back(c);
    below = f->input.get();
  }
  const auto* join = std::get_if<LeftJoinOp>(&below->data);
  if (!join || join->condition || !join->left || !join->right) return std::nullopt;
  std::vector<const E*> inside;
  auto skip_filters = [&](const LogicalOperator* op) {
    while (const auto* f = std::get_if<FilterOp>(&op->data)) {
      for (const E* c : conjuncts_of(f->predicate)) inside.push_back(c);
      op = f->input.get();
    }
    return op;
  };
  const auto* hop = std::get_if<ExpandOp>(&skip_filters(join->right.get())->data);
  if (!hop || !single_hop(*hop) || hop->from_variable == hop->to_variable) return std::nullopt;
  const auto* scan = std::get_if<NodeScanOp>(&skip_filters(hop->input.get())->data);
  if (!scan || scan->input || scan->variable != hop->from_variable) return std::nullopt;
  if (hop->edge_variable && (*hop->edge_variable == hop->to_variable || *hop->edge_variable == hop->from_variable)) {
    return std::nullopt;
  }

  // The end the left side binds is the join's key; the far end and the edge
  // are the right side's own.
  NameSet bound;
  collect_all_variables(*join->left, bound);
  const bool from_key = bound.contains(hop->from_variable);
  const std::string& key = from_key ? hop->from_variable : hop->to_variable;
  const std::string& far = from_key ? hop->to_variable : hop->from_variable;
  if (!bound.contains(key) || bound.contains(far) || (hop->edge_variable && bound.contains(*hop->edge_variable))) {
    return std::nullopt;
  }
  if (!from_key && !lists_incoming) return std::nullopt;  // the hop cannot be walked from its far end
  CountedHop counted{key, from_key ? hop->direction : reversed(hop->direction), hop->edge_type, {},
                     !hop->edge_variable, {}, {}};
  // A label of the key: a left row whose node lacks it matches nothing.
  if (scan->label) (from_key ? counted.source_labels : counted.target_labels).push_back(*scan->label);
  for (const E* c : inside) {
    auto label = pattern_label(*c);
    if (!label || (label->variable != far && label->variable != key)) return std::nullopt;
    (label->variable == key ? counted.source_labels : counted.target_labels).push_back(std::move(label->label));
  }

  auto names_hop = [&](const E& e) {
    NameSet names;
    collect_variables(e, names);
    return names.contains(far) || (hop->edge_variable && names.contains(*hop->edge_variable));
  };
  // Above the join a condition on the hop's names would drop rows without a match.
  std::vector<E> conditions;
  for (const E* c : above) {
    if (names_hop(*c)) return std::nullopt;
    conditions.push_back(c->clone());
  }
  for (const auto& k : op.group_by) {
    if (names_hop(k)) return std::nullopt;
  }
  for (const auto& a : op.aggregates) {
    // count() counts the row without a match too.
    if (a.function != AggregateFunction::Count || a.distinct || !a.expression) return std::nullopt;
    const auto* v = std::get_if<E::Variable>(&a.expression->data);
    if (!v || (v->name != far && v->name != hop->edge_variable)) return std::nullopt;
  }
  CountPlan plan{join->left->clone(), {std::move(counted)}, true, false, {}, {}};
  if (!conditions.empty()) plan.rows = FilterOp{conjunction(std::move(conditions)), box(std::move(plan.rows))};
  return plan;
}

// Whether every row of `rows` holds another node under `name`: a scan of it,
// under filters and WITH projections that pass it on as it is.
bool one_row_per_node(const LogicalOperator& rows, const std::string& name) {
  const LogicalOperator* op = &rows;
  while (true) {
    if (const auto* f = std::get_if<FilterOp>(&op->data)) {
      op = f->input.get();
      continue;
    }
    if (const auto* p = std::get_if<ProjectOp>(&op->data)) {
      int named = 0;
      bool passed = false;
      for (const auto& item : p->projections) {
        if ((item.alias ? *item.alias : default_column_name(item.expression)) != name) continue;
        ++named;
        const auto* v = std::get_if<E::Variable>(&item.expression.data);
        passed = v && v->name == name;
      }
      if (named != 1 || !passed) return false;
      op = p->input.get();
      continue;
    }
    const auto* scan = std::get_if<NodeScanOp>(&op->data);
    return scan && !scan->input && scan->variable == name;
  }
}

bool one_row_per_group(const CountPlan& plan, const AggregateOp& op) {
  return std::any_of(op.group_by.begin(), op.group_by.end(), [&](const E& key) {
    const auto* v = std::get_if<E::Variable>(&key.data);
    return v && one_row_per_node(plan.rows, v->name);
  });
}

// A summed value's shape: `e.k`, `F * e.k` or `e.k * F` with e an edge of
// the pattern and F not reading e.
struct SumShape {
  std::string edge;
  SummedValue value;
};

std::optional<SumShape> sum_shape(const E& e, const NameSet& edges) {
  auto edge_property = [&](const E& x) {
    const auto* p = std::get_if<E::Property>(&x.data);
    return p && edges.contains(p->variable) ? p : nullptr;
  };
  if (const auto* p = edge_property(e)) return SumShape{p->variable, {p->property, nullptr, true}};
  const auto* b = std::get_if<E::Binary>(&e.data);
  if (!b || b->op != BinaryOp::Mul || !b->left || !b->right) return std::nullopt;
  for (const bool factor_left : {true, false}) {
    const E& factor = factor_left ? *b->left : *b->right;
    const auto* p = edge_property(factor_left ? *b->right : *b->left);
    if (!p) continue;
    NameSet names;
    collect_variables(factor, names);
    if (names.contains(p->variable)) continue;
    return SumShape{p->variable, {p->property, &factor, factor_left}};
  }
  return std::nullopt;
}

std::string item_name(const Projection& item) {
  return item.alias ? *item.alias : default_column_name(item.expression);
}

bool reads(const E& e, const std::string& name) {
  NameSet names;
  collect_variables(e, names);
  return names.contains(name);
}

// SUMs of a property of one hop's edge (directly, or through a WITH that
// passes every other name on as it is), summed along that hop counted from
// the end the rest of the pattern holds; the other aggregates as count_plan
// takes them.
std::optional<CountPlan> summed_count_plan(const AggregateOp& op, const NodeEstimate& estimate, bool lists_incoming,
                                           bool place, bool weighted) {
  const auto* with = std::get_if<ProjectOp>(&op.input->data);
  if (with && !with->input) return std::nullopt;
  auto summed_expression = [&](const E& e) -> const E* {
    if (!with) return &e;
    const auto* v = std::get_if<E::Variable>(&e.data);
    if (!v) return nullptr;
    const E* found = nullptr;
    for (const auto& item : with->projections) {
      if (item_name(item) == v->name) found = &item.expression;  // the later of two of one name
    }
    return found;
  };
  const LogicalOperator& root = with ? *with->input : *op.input;
  Pattern p(root);
  NameSet edges;
  for (const ExpandOp* h : p.hops()) {
    if (h->edge_variable) edges.insert(*h->edge_variable);
  }
  std::vector<std::optional<SummedValue>> summed(op.aggregates.size());
  std::optional<std::string> edge;
  for (size_t i = 0; i < op.aggregates.size(); ++i) {
    const auto& a = op.aggregates[i];
    if (a.function != AggregateFunction::Sum || a.distinct || !a.expression) continue;
    const E* e = summed_expression(*a.expression);
    if (!e) continue;
    auto shape = sum_shape(*e, edges);
    if (!shape) continue;
    if (edge && *edge != shape->edge) return std::nullopt;  // the sums of one hop only
    edge = shape->edge;
    summed[i] = std::move(shape->value);
  }
  if (!edge) return std::nullopt;
  // The WITH items the rows compute (an item that passes a name on as it is
  // aside): any but the summed ones, which nothing else may read.
  std::vector<const Projection*> computed;
  if (with) {
    for (const auto& item : with->projections) {
      const std::string name = item_name(item);
      if (const auto* v = std::get_if<E::Variable>(&item.expression.data); v && v->name == name) continue;
      bool read = false;
      for (const auto& key : op.group_by) read = read || reads(key, name);
      bool summed_item = false;
      for (size_t i = 0; i < op.aggregates.size(); ++i) {
        const auto& a = op.aggregates[i];
        if (!a.expression || !reads(*a.expression, name)) continue;
        if (summed[i]) summed_item = true;
        else read = true;
      }
      if (summed_item && read) return std::nullopt;
      if (summed_item) continue;
      p.use_expression(item.expression);
      computed.push_back(&item);
    }
  }

  for (const auto& key : op.group_by) p.use_expression(key);
  std::vector<bool> weights;
  for (size_t i = 0; i < op.aggregates.size(); ++i) {
    const auto& a = op.aggregates[i];
    if (summed[i]) {
      if (summed[i]->factor) p.use_expression(*summed[i]->factor);
      weights.push_back(false);
      continue;
    }
    const bool plain = plain_count(a, p);
    if (!plain && !weighted) return std::nullopt;
    if (!plain && a.expression) p.use_expression(*a.expression);
    weights.push_back(!plain);
  }

  const ExpandOp* hop = nullptr;
  for (const ExpandOp* h : p.hops()) {
    if (h->edge_variable == edge) hop = h;
  }
  if (!hop) return std::nullopt;
  auto types = types_of(p, *hop);
  if (!types || !types->empty()) return std::nullopt;  // alternatives, or no type the tests allow
  const NodeScanOp* scan = p.start_scan(*hop);
  const auto [from_end, to_end] = counted_ends(p, *hop, scan, estimate, lists_incoming);
  std::vector<Leaf> leaves;
  std::vector<CountedHop> hops;
  if (from_end) {
    leaves.push_back({hop, true});
    hops.push_back({hop->to_variable, reversed(hop->direction), hop->edge_type,
                    labels_of(p, hop->from_variable, scan), false, {}, {}});
  } else if (to_end) {
    leaves.push_back({hop, false});
    hops.push_back(
        {hop->from_variable, hop->direction, hop->edge_type, labels_of(p, hop->to_variable, nullptr), false, {}, {}});
  } else {
    return std::nullopt;
  }
  RowsBuilder rows(p, leaves);
  CountPlan plan{rows.build(root, place), std::move(hops), false, false, std::move(weights), {}};
  plan.summed = std::move(summed);
  if (!computed.empty()) {
    // The rows compute the WITH's items, and pass on what the walk reads:
    // the node it starts from and the names of the factors.
    NameSet walked;
    walked.insert(plan.hops.front().from);
    for (const auto& v : plan.summed) {
      if (v && v->factor) collect_variables(*v->factor, walked);
    }
    std::vector<Projection> items;
    NameSet named;
    for (const auto& item : with->projections) {
      const std::string name = item_name(item);
      const auto* v = std::get_if<E::Variable>(&item.expression.data);
      const bool passed = v && v->name == name;
      if (!passed && std::find(computed.begin(), computed.end(), &item) == computed.end()) continue;
      // The counted edge and its far end are no names of the rows.
      if (passed && (name == *edge || name == (leaves.front().from_scan ? hop->from_variable : hop->to_variable))) {
        continue;
      }
      if (!passed && walked.contains(name)) return std::nullopt;  // a name of the WITH hides one the walk reads
      named.insert(name);
      items.push_back({item.expression.clone(), item.alias});
    }
    for (const auto& name : walked) {
      if (!named.contains(name)) items.push_back({E::variable(name), std::nullopt});
    }
    plan.rows = ProjectOp{std::move(items), box(std::move(plan.rows))};
  }
  return plan;
}

}  // namespace

bool counts_optional_hop(const AggregateOp& op, bool lists_incoming) {
  return op.input && !op.aggregates.empty() && optional_count_plan(op, lists_incoming).has_value();
}

std::optional<CountPlan> count_plan(const AggregateOp& op, const NodeEstimate& estimate, bool lists_incoming,
                                    bool place, bool weighted, bool summed) {
  if (op.aggregates.empty() || !op.input) return std::nullopt;
  if (auto optional = optional_count_plan(op, lists_incoming)) {
    optional->one_row_per_group = one_row_per_group(*optional, op);
    optional->weighted.assign(op.aggregates.size(), false);
    return optional;
  }
  if (weighted && summed) {
    if (auto plan = summed_count_plan(op, estimate, lists_incoming, place, weighted)) return plan;
  }

  Pattern p(*op.input);
  for (const auto& key : op.group_by) p.use_expression(key);
  auto weights = weighted_aggregates(op, p, weighted);
  if (!weights) return std::nullopt;

  std::vector<Leaf> leaves;
  std::vector<CountedHop> hops;
  for (const ExpandOp* hop : p.hops()) {
    auto types = types_of(p, *hop);
    if (!types) continue;
    const NodeScanOp* scan = p.start_scan(*hop);
    const auto [from_end, to_end] = counted_ends(p, *hop, scan, estimate, lists_incoming);
    if (from_end) {
      leaves.push_back({hop, true});
      hops.push_back({hop->to_variable, reversed(hop->direction), hop->edge_type,
                      labels_of(p, hop->from_variable, scan), !hop->edge_variable, std::move(*types), {}});
    } else if (to_end) {
      leaves.push_back({hop, false});
      hops.push_back({hop->from_variable, hop->direction, hop->edge_type, labels_of(p, hop->to_variable, nullptr),
                      !hop->edge_variable, std::move(*types), {}});
    }
  }
  if (hops.empty()) return std::nullopt;
  RowsBuilder rows(p, leaves);
  CountPlan plan{rows.build(*op.input, place), std::move(hops), false, false, {}, {}};
  plan.weighted = std::move(*weights);
  // A weighted aggregate is not its row's count: each row goes through it.
  plan.one_row_per_group = std::find(plan.weighted.begin(), plan.weighted.end(), true) == plan.weighted.end() &&
                           one_row_per_group(plan, op);
  return plan;
}

}  // namespace velmora::query
