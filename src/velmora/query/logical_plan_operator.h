#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/query/logical_plan_enums.h"
#include "velmora/query/logical_plan_expression.h"
#include "velmora/query/logical_plan_items.h"

namespace velmora::query {

// The payload records of the logical operators, one per variant (Empty has
// none), fields in declaration order. Child links are owned; an optional
// child is a null pointer when absent.

struct NodeScanOp {
  std::string variable;
  std::optional<std::string> label;
  OperatorPtr input;  // optional
};

struct EdgeScanOp {
  std::string variable;
  std::optional<std::string> edge_type;
  OperatorPtr input;  // optional
};

struct ExpandOp {
  std::string from_variable;
  std::string to_variable;
  std::optional<std::string> edge_variable;
  ExpandDirection direction = ExpandDirection::Outgoing;
  std::optional<std::string> edge_type;
  uint32_t min_hops = 1;
  std::optional<uint32_t> max_hops = 1;
  OperatorPtr input;
};

struct FilterOp {
  LogicalExpression predicate;
  OperatorPtr input;
};

struct ProjectOp {
  std::vector<Projection> projections;
  OperatorPtr input;
};

struct JoinOp {
  OperatorPtr left;
  OperatorPtr right;
  JoinType join_type = JoinType::Cross;
  std::vector<JoinCondition> conditions;
};

struct AggregateOp {
  std::vector<LogicalExpression> group_by;
  std::vector<AggregateExpr> aggregates;
  OperatorPtr input;
};

struct LimitOp {
  RowCount count = uint64_t{0};
  OperatorPtr input;
};

struct SkipOp {
  RowCount count = uint64_t{0};
  OperatorPtr input;
};

struct SortOp {
  std::vector<SortKey> keys;  // most significant first
  OperatorPtr input;
};

struct DistinctOp {
  OperatorPtr input;
};

// One node a CreateNodeOp makes: the variable its id goes to, its labels and
// its property values.
struct NewNode {
  std::string variable;
  std::vector<std::string> labels;
  PropertyList properties;
};

// Makes `nodes` in order, once per input row (once without input): the node
// patterns of one INSERT are one operator, however many there are.
struct CreateNodeOp {
  std::vector<NewNode> nodes;
  OperatorPtr input;  // optional
};

struct CreateEdgeOp {
  std::optional<std::string> variable;
  std::string from_variable;
  std::string to_variable;
  std::string edge_type;
  PropertyList properties;
  OperatorPtr input;
};

struct DeleteNodeOp {
  std::string variable;
  OperatorPtr input;
};

struct DeleteEdgeOp {
  std::string variable;
  OperatorPtr input;
};

struct SetPropertyOp {
  std::string variable;
  PropertyList properties;
  bool replace = false;
  OperatorPtr input;
};

struct AddLabelOp {
  std::string variable;
  std::vector<std::string> labels;
  OperatorPtr input;
};

struct RemoveLabelOp {
  std::string variable;
  std::vector<std::string> labels;
  OperatorPtr input;
};

struct ReturnOp {
  std::vector<ReturnItem> items;
  bool distinct = false;
  OperatorPtr input;
};

struct TripleScanOp {
  TripleComponent subject;
  TripleComponent predicate;
  TripleComponent object;
  std::optional<TripleComponent> graph;
  OperatorPtr input;  // optional
};

struct UnionOp {
  std::vector<LogicalOperator> inputs;  // held directly
};

struct LeftJoinOp {
  OperatorPtr left;
  OperatorPtr right;
  std::optional<LogicalExpression> condition;
};

struct AntiJoinOp {
  OperatorPtr left;
  OperatorPtr right;
};

struct BindOp {
  LogicalExpression expression;
  std::string variable;
  OperatorPtr input;
};

struct UnwindOp {
  LogicalExpression expression;
  std::string variable;
  OperatorPtr input;
};

struct MergeOp {
  std::string variable;
  std::vector<std::string> labels;
  PropertyList match_properties;
  PropertyList on_create;
  PropertyList on_match;
  OperatorPtr input;
};

// A node of the logical plan: exactly one of 27 variants, in this order (the
// position is the variant number). Every variant but Empty holds its payload
// record; Empty is the start value of a plan under construction. Move-only;
// destroying an operator never recurses, however deep the tree below it is.
struct LogicalOperator {
  enum class Kind : uint8_t {
    NodeScan, EdgeScan, Expand, Filter, Project, Join, Aggregate, Limit, Skip, Sort, Distinct,
    CreateNode, CreateEdge, DeleteNode, DeleteEdge, SetProperty, AddLabel, RemoveLabel, Return,
    Empty, TripleScan, Union, LeftJoin, AntiJoin, Bind, Unwind, Merge
  };

  using Data = std::variant<NodeScanOp, EdgeScanOp, ExpandOp, FilterOp, ProjectOp, JoinOp,
                            AggregateOp, LimitOp, SkipOp, SortOp, DistinctOp, CreateNodeOp,
                            CreateEdgeOp, DeleteNodeOp, DeleteEdgeOp, SetPropertyOp, AddLabelOp,
                            RemoveLabelOp, ReturnOp, std::monostate, TripleScanOp, UnionOp,
                            LeftJoinOp, AntiJoinOp, BindOp, UnwindOp, MergeOp>;

  Data data;

  LogicalOperator() noexcept;  // Empty
  template <class T, class = std::enable_if_t<std::is_constructible_v<Data, T&&> &&
                                             !std::is_same_v<std::decay_t<T>, LogicalOperator>>>
  LogicalOperator(T&& payload) : data(std::forward<T>(payload)) {}  // NOLINT
  LogicalOperator(LogicalOperator&&) noexcept;
  LogicalOperator& operator=(LogicalOperator&&) noexcept;
  LogicalOperator(const LogicalOperator&) = delete;
  LogicalOperator& operator=(const LogicalOperator&) = delete;
  ~LogicalOperator();

  static LogicalOperator empty() noexcept { return LogicalOperator(); }

  Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
  bool is(Kind k) const noexcept { return kind() == k; }
  // The variant number: the position of the kind in the list above.
  uint32_t discriminant() const noexcept { return static_cast<uint32_t>(data.index()); }

  // A deep copy.
  LogicalOperator clone() const;
};

// Boxes an operator as the child of another.
OperatorPtr box(LogicalOperator op);

// The name of a kind: "NodeScan", ..., "Empty", ..., "Merge".
std::string_view name_of(LogicalOperator::Kind kind) noexcept;

}  // namespace velmora::query
