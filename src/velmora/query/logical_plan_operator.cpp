/*
 * Implements moving, destroying, naming and deep-copying of logical plan operators. An operator
 * holds one payload record in data whose children are owned pointers, except UnionOp, which holds
 * its inputs directly. Move assignment keeps the replaced tree alive until the new one is taken,
 * destruction goes to destroy_contents, and clone rebuilds the payload field by field, cloning
 * each child operator and expression while copying names, labels, enumerations and plain counts.
 * name_of turns a kind into its display name by its position in the Kind list.
 */
#include "velmora/query/logical_plan_operator.h"

#include <array>

#include "velmora/query/logical_plan_teardown.h"

namespace velmora::query {

LogicalOperator::LogicalOperator() noexcept : data(std::monostate{}) {}
LogicalOperator::LogicalOperator(LogicalOperator&&) noexcept = default;

LogicalOperator& LogicalOperator::operator=(LogicalOperator&& other) noexcept {
  // An Empty operator owns no tree, so other cannot sit inside it and there is nothing old to keep
  // alive; the move goes straight in.
  if (is(Kind::Empty)) {
    data = std::move(other.data);
  } else if (this != &other) {
    // `other` may live inside this tree: the old tree goes only after it is taken.
    Data old(std::move(data));
    // With old still holding the previous tree, other is moved in; old is destroyed only at the
    // end of the block.
    data = std::move(other.data);
  }
  return *this;
}

// The body runs before data's destructor, so destroy_contents sees the whole tree intact.
LogicalOperator::~LogicalOperator() { destroy_contents(*this); }

OperatorPtr box(LogicalOperator op) { return std::make_unique<LogicalOperator>(std::move(op)); }

std::string_view name_of(LogicalOperator::Kind kind) noexcept {
  // Twenty-seven names, one per Kind in declaration order, so Kind::Empty at position 19 reads
  // "Empty"; a new kind needs its name at the same position.
  static constexpr std::array<std::string_view, 27> kNames = {
      "NodeScan",  "EdgeScan",   "Expand",     "Filter",      "Project",  "Join",
      "Aggregate", "Limit",      "Skip",       "Sort",        "Distinct", "CreateNode",
      "CreateEdge", "DeleteNode", "DeleteEdge", "SetProperty", "AddLabel", "RemoveLabel",
      "Return",    "Empty",      "TripleScan", "Union",       "LeftJoin", "AntiJoin",
      "Bind",      "Unwind",     "Merge"};
  const auto i = static_cast<size_t>(kind);
  // A number past the table, such as a Kind cast from 30, yields "?".
  return i < kNames.size() ? kNames[i] : std::string_view("?");
}

namespace {

// A null child, as in a scan without input, stays null in the copy.
OperatorPtr clone_child(const OperatorPtr& p) { return p ? box(p->clone()) : nullptr; }

PropertyList clone_pairs(const PropertyList& list) {
  PropertyList out;
  out.reserve(list.size());
  // Names are copied and values cloned in place, with order and duplicate names kept.
  for (const auto& [k, e] : list) out.emplace_back(k, e.clone());
  return out;
}

std::optional<LogicalExpression> clone_optional(const std::optional<LogicalExpression>& e) {
  if (!e) return std::nullopt;
  return e->clone();
}

RowCount clone_count(const RowCount& c) {
  // A plain number is copied; a count given as a Parameter or a substituted Literal is
  // deep-copied.
  if (const auto* n = std::get_if<uint64_t>(&c)) return *n;
  return std::get<LogicalExpression>(c).clone();
}

}  // namespace

// Recursive: plans are built by translation, whose depth bound keeps this shallow.
LogicalOperator LogicalOperator::clone() const {
  return std::visit(
      [](const auto& p) -> LogicalOperator {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, NodeScanOp>) {
          return NodeScanOp{p.variable, p.label, clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, EdgeScanOp>) {
          return EdgeScanOp{p.variable, p.edge_type, clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, ExpandOp>) {
          // Direction, edge type and both hop bounds, including an absent max_hops, are copied as
          // they are.
          return ExpandOp{p.from_variable, p.to_variable, p.edge_variable, p.direction,
                          p.edge_type,     p.min_hops,    p.max_hops,      clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, FilterOp>) {
          return FilterOp{p.predicate.clone(), clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, ProjectOp>) {
          ProjectOp out{{}, clone_child(p.input)};
          for (const auto& item : p.projections) {
            out.projections.push_back({item.expression.clone(), item.alias});
          }
          return out;
        } else if constexpr (std::is_same_v<T, JoinOp>) {
          // The join type is copied, and the conditions are filled in below with each side cloned.
          JoinOp out{clone_child(p.left), clone_child(p.right), p.join_type, {}};
          for (const auto& c : p.conditions) out.conditions.push_back({c.left.clone(), c.right.clone()});
          return out;
        } else if constexpr (std::is_same_v<T, AggregateOp>) {
          AggregateOp out{{}, {}, clone_child(p.input)};
          for (const auto& e : p.group_by) out.group_by.push_back(e.clone());
          for (const auto& a : p.aggregates) {
            // An absent argument, as for count(), stays absent rather than becoming a null
            // literal.
            out.aggregates.push_back({a.function, clone_optional(a.expression), a.distinct, a.alias});
          }
          return out;
        } else if constexpr (std::is_same_v<T, LimitOp>) {
          return LimitOp{clone_count(p.count), clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, SkipOp>) {
          return SkipOp{clone_count(p.count), clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, SortOp>) {
          SortOp out{{}, clone_child(p.input)};
          for (const auto& k : p.keys) out.keys.push_back({k.expression.clone(), k.order});
          return out;
        } else if constexpr (std::is_same_v<T, DistinctOp>) {
          return DistinctOp{clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, CreateNodeOp>) {
          CreateNodeOp out{{}, clone_child(p.input)};
          for (const auto& n : p.nodes) out.nodes.push_back({n.variable, n.labels, clone_pairs(n.properties)});
          return out;
        } else if constexpr (std::is_same_v<T, CreateEdgeOp>) {
          return CreateEdgeOp{p.variable,  p.from_variable,           p.to_variable,
                              p.edge_type, clone_pairs(p.properties), clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, DeleteNodeOp>) {
          return DeleteNodeOp{p.variable, clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, DeleteEdgeOp>) {
          return DeleteEdgeOp{p.variable, clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, SetPropertyOp>) {
          return SetPropertyOp{p.variable, clone_pairs(p.properties), p.replace, clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, AddLabelOp>) {
          return AddLabelOp{p.variable, p.labels, clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, RemoveLabelOp>) {
          return RemoveLabelOp{p.variable, p.labels, clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, ReturnOp>) {
          ReturnOp out{{}, p.distinct, clone_child(p.input)};
          for (const auto& item : p.items) out.items.push_back({item.expression.clone(), item.alias});
          return out;
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          // Empty has no payload, so a fresh default operator is its copy.
          return LogicalOperator();
        } else if constexpr (std::is_same_v<T, TripleScanOp>) {
          return TripleScanOp{p.subject, p.predicate, p.object, p.graph, clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, UnionOp>) {
          UnionOp out;
          out.inputs.reserve(p.inputs.size());
          // Union inputs are held by value, so each is cloned directly without boxing.
          for (const auto& op : p.inputs) out.inputs.push_back(op.clone());
          return out;
        } else if constexpr (std::is_same_v<T, LeftJoinOp>) {
          return LeftJoinOp{clone_child(p.left), clone_child(p.right), clone_optional(p.condition)};
        } else if constexpr (std::is_same_v<T, AntiJoinOp>) {
          return AntiJoinOp{clone_child(p.left), clone_child(p.right)};
        } else if constexpr (std::is_same_v<T, BindOp>) {
          return BindOp{p.expression.clone(), p.variable, clone_child(p.input)};
        } else if constexpr (std::is_same_v<T, UnwindOp>) {
          return UnwindOp{p.expression.clone(), p.variable, clone_child(p.input)};
        } else {
          // Merge is the one variant left, and the assertion makes a newly added variant without
          // its own branch fail to compile instead of reaching this copy.
          static_assert(std::is_same_v<T, MergeOp>);
          return MergeOp{p.variable, p.labels, clone_pairs(p.match_properties),
                         clone_pairs(p.on_create), clone_pairs(p.on_match), clone_child(p.input)};
        }
      },
      data);
}

}  // namespace velmora::query
