/*
 * Translates logical expression trees into the expressions the operators evaluate, through one
 * recursive visit, convert, steered by a Conversion record that says how EXISTS subqueries and
 * label tests are handled. convert_boxed and convert_all wrap it for optional children and for
 * sequences, and each stops at the first failure, so errors surface in conversion order.
 * convert_expression exposes the visit directly. convert_computable runs it with a NoSubqueries
 * planner, so any EXISTS fails, then rejects trees holding an unresolved call through
 * functions_known. fold_constant builds on convert_computable, refuses trees that read a row and
 * evaluates the rest once.
 */
#include "velmora/query/planner_expression.h"

#include <utility>
#include <vector>

#include "velmora/execution/expression/evaluator.h"
#include "velmora/query/conjuncts.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

namespace {

using common::Value;
using execution::Expression;

using ExpressionResult = common::Result<Expression>;

// How the conversion treats what has two forms.
struct Conversion {
  // When set, each EXISTS met is handed to it in conversion order; when null, convert falls back
  // to convert_exists on the subquery's plan.
  ExistsPlanner* exists = nullptr;
  bool label_ids = false;  // 'L' IN labels(v) as a label test by id
};

// Declared ahead because convert_boxed and convert_all call it and it calls them back.
ExpressionResult convert(const LogicalExpression& e, const Conversion& how);

common::Result<Expression::Ptr> convert_boxed(const ExpressionPtr& e, const Conversion& how) {
  // An absent optional child converts to an empty pointer rather than an error, which is what lets
  // a Case without operand or ELSE, or a slice without bounds, pass through.
  if (!e) return Expression::Ptr();
  ExpressionResult out = convert(*e, how);
  if (!out.ok()) return std::move(out).error();
  // Straight from the result into its box: expressions are large to move.
  return std::make_unique<Expression>(std::move(out).value());
}

// Items convert in order; on the first failure the partly filled vector is dropped and that error
// returned.
common::Result<std::vector<Expression>> convert_all(const std::vector<LogicalExpression>& items,
                                                    const Conversion& how) {
  std::vector<Expression> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    VELMORA_ASSIGN_OR_RETURN(Expression converted, convert(item, how));
    out.push_back(std::move(converted));
  }
  return out;
}

// The if constexpr chain must name every alternative of the logical variant; the closing
// static_assert turns a new, unhandled alternative into a compile error instead of letting it
// reach the COUNT branch.
ExpressionResult convert(const LogicalExpression& e, const Conversion& how) {
  using E = LogicalExpression;
  return std::visit(
      [&](const auto& x) -> ExpressionResult {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, E::Literal>) {
          return Expression::literal(x.value, x.parameter_slot);
        } else if constexpr (std::is_same_v<T, E::Variable>) {
          return Expression::variable(x.name);
        } else if constexpr (std::is_same_v<T, E::Property>) {
          return Expression::property(x.variable, x.property);
        } else if constexpr (std::is_same_v<T, E::Binary>) {
          // The label test is tried on the whole Binary node before its operands, so when it
          // matches, the operands are never converted and an ExistsPlanner never sees anything
          // inside them.
          if (how.label_ids) {
            if (auto test = pattern_label(e)) return Expression::label_test(test->variable, test->label);
          }
          // Left before right fixes the order subqueries reach the ExistsPlanner; the operator is
          // checked after both, so an operand's error wins over an unsupported Concat or Like.
          VELMORA_ASSIGN_OR_RETURN(auto left, convert_boxed(x.left, how));
          VELMORA_ASSIGN_OR_RETURN(auto right, convert_boxed(x.right, how));
          VELMORA_ASSIGN_OR_RETURN(execution::BinaryOp op, convert_binary_op(x.op));
          return Expression{Expression::Binary{std::move(left), std::move(right), op}};
        } else if constexpr (std::is_same_v<T, E::Unary>) {
          VELMORA_ASSIGN_OR_RETURN(auto operand, convert_boxed(x.operand, how));
          return Expression{Expression::Unary{std::move(operand), convert_unary_op(x.op)}};
        } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
          VELMORA_ASSIGN_OR_RETURN(auto args, convert_all(x.args, how));
          return Expression::call(x.name, std::move(args));
        } else if constexpr (std::is_same_v<T, E::List>) {
          VELMORA_ASSIGN_OR_RETURN(auto items, convert_all(x.items, how));
          return Expression::list(std::move(items));
        } else if constexpr (std::is_same_v<T, E::Map>) {
          Expression::Map map;
          // Entries keep their source order, and a repeated key is appended again rather than
          // merged.
          for (const auto& [key, value] : x.entries) {
            VELMORA_ASSIGN_OR_RETURN(Expression v, convert(value, how));
            map.entries.emplace_back(key, std::move(v));
          }
          return Expression{std::move(map)};
        } else if constexpr (std::is_same_v<T, E::IndexAccess>) {
          VELMORA_ASSIGN_OR_RETURN(auto base, convert_boxed(x.base, how));
          VELMORA_ASSIGN_OR_RETURN(auto index, convert_boxed(x.index, how));
          return Expression{Expression::IndexAccess{std::move(base), std::move(index)}};
        } else if constexpr (std::is_same_v<T, E::SliceAccess>) {
          VELMORA_ASSIGN_OR_RETURN(auto base, convert_boxed(x.base, how));
          VELMORA_ASSIGN_OR_RETURN(auto start, convert_boxed(x.start, how));
          VELMORA_ASSIGN_OR_RETURN(auto end, convert_boxed(x.end, how));
          return Expression{Expression::SliceAccess{std::move(base), std::move(start), std::move(end)}};
        } else if constexpr (std::is_same_v<T, E::Case>) {
          Expression::Case out;
          // Operand, then each WHEN before its THEN, then ELSE: the order in which failures and
          // subqueries are met.
          VELMORA_ASSIGN_OR_RETURN(out.operand, convert_boxed(x.operand, how));
          for (const auto& [when, then] : x.when_clauses) {
            VELMORA_ASSIGN_OR_RETURN(Expression w, convert(when, how));
            VELMORA_ASSIGN_OR_RETURN(Expression t, convert(then, how));
            out.when_clauses.push_back({std::move(w), std::move(t)});
          }
          VELMORA_ASSIGN_OR_RETURN(out.else_clause, convert_boxed(x.else_clause, how));
          return Expression{std::move(out)};
        } else if constexpr (std::is_same_v<T, E::Parameter>) {
          return common::Error::internal("Parameters not yet supported in filters");
        } else if constexpr (std::is_same_v<T, E::Labels>) {
          return Expression{Expression::Labels{x.variable}};
        } else if constexpr (std::is_same_v<T, E::Type>) {
          return Expression{Expression::Type{x.variable}};
        } else if constexpr (std::is_same_v<T, E::Id>) {
          return Expression{Expression::Id{x.variable}};
        } else if constexpr (std::is_same_v<T, E::ListComprehension>) {
          Expression::ListComprehension out;
          out.variable = x.variable;
          VELMORA_ASSIGN_OR_RETURN(out.list_expr, convert_boxed(x.list_expr, how));
          VELMORA_ASSIGN_OR_RETURN(out.filter_expr, convert_boxed(x.filter_expr, how));
          VELMORA_ASSIGN_OR_RETURN(out.map_expr, convert_boxed(x.map_expr, how));
          return Expression{std::move(out)};
        } else if constexpr (std::is_same_v<T, E::ExistsSubquery>) {
          // The planner may rewrite the row's input (a join, a marker column) and returns the test
          // to use in its place.
          if (how.exists) return how.exists->plan_exists(x);
          return convert_exists(*x.plan);
        } else {
          static_assert(std::is_same_v<T, E::CountSubquery>);
          return common::Error::internal("COUNT subqueries not yet supported");
        }
      },
      e.data);
}

// Refuses subqueries where a value is computed per row.
class NoSubqueries final : public ExistsPlanner {
 public:
  // Given to convert by convert_computable, so any EXISTS inside a per-row value fails the whole
  // conversion with this error.
  common::Result<Expression> plan_exists(const LogicalExpression::ExistsSubquery&) override {
    return common::Error::internal("EXISTS is not a value here");
  }
};

// Whether every function the tree calls is one the operators know.
bool functions_known(const Expression& e) {
  // Leaves (literals, variables, properties, labels, ids and any other node kind) count as known;
  // every child is checked, and the lambda known treats a missing optional child as known.
  return std::visit(
      [](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        auto known = [](const Expression::Ptr& p) { return !p || functions_known(*p); };
        if constexpr (std::is_same_v<T, Expression::FunctionCall>) {
          // A call without a function pointer is unknown, and so is every tree that contains one,
          // however deep.
          if (!x.function) return false;
          for (const auto& a : x.args) {
            if (!functions_known(a)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Expression::Binary>) {
          return known(x.left) && known(x.right);
        } else if constexpr (std::is_same_v<T, Expression::Unary>) {
          return known(x.operand);
        } else if constexpr (std::is_same_v<T, Expression::List>) {
          for (const auto& a : x.items) {
            if (!functions_known(a)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Expression::Map>) {
          for (const auto& a : x.entries) {
            if (!functions_known(a.second)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Expression::IndexAccess>) {
          return known(x.base) && known(x.index);
        } else if constexpr (std::is_same_v<T, Expression::SliceAccess>) {
          return known(x.base) && known(x.start) && known(x.end);
        } else if constexpr (std::is_same_v<T, Expression::Case>) {
          for (const auto& w : x.when_clauses) {
            if (!functions_known(w.when) || !functions_known(w.then)) return false;
          }
          return known(x.operand) && known(x.else_clause);
        } else if constexpr (std::is_same_v<T, Expression::ListComprehension>) {
          return known(x.list_expr) && known(x.filter_expr) && known(x.map_expr);
        } else {
          return true;
        }
      },
      e.node);
}

}  // namespace

// One-to-one mapping; Concat, Like and any value outside the listed enumerators leave the switch
// and reach the shared error naming the operator.
common::Result<execution::BinaryOp> convert_binary_op(BinaryOp op) {
  using B = execution::BinaryOp;
  switch (op) {
    case BinaryOp::Eq: return B::Eq;
    case BinaryOp::Ne: return B::Ne;
    case BinaryOp::Lt: return B::Lt;
    case BinaryOp::Le: return B::Le;
    case BinaryOp::Gt: return B::Gt;
    case BinaryOp::Ge: return B::Ge;
    case BinaryOp::And: return B::And;
    case BinaryOp::Or: return B::Or;
    case BinaryOp::Xor: return B::Xor;
    case BinaryOp::Add: return B::Add;
    case BinaryOp::Sub: return B::Sub;
    case BinaryOp::Mul: return B::Mul;
    case BinaryOp::Div: return B::Div;
    case BinaryOp::Mod: return B::Mod;
    case BinaryOp::StartsWith: return B::StartsWith;
    case BinaryOp::EndsWith: return B::EndsWith;
    case BinaryOp::Contains: return B::Contains;
    case BinaryOp::In: return B::In;
    case BinaryOp::Regex: return B::Regex;
    case BinaryOp::Pow: return B::Pow;
    case BinaryOp::Concat:
    case BinaryOp::Like: break;
  }
  return common::Error::internal("Binary operator " + std::string(name_of(op)) + " not yet supported in filters");
}

// IsNotNull and any unlisted value end at the final return, so the mapping never fails and can
// stay noexcept.
execution::UnaryOp convert_unary_op(UnaryOp op) noexcept {
  switch (op) {
    case UnaryOp::Not: return execution::UnaryOp::Not;
    case UnaryOp::Neg: return execution::UnaryOp::Neg;
    case UnaryOp::IsNull: return execution::UnaryOp::IsNull;
    case UnaryOp::IsNotNull: break;
  }
  return execution::UnaryOp::IsNotNull;
}

common::Result<Expression> convert_expression(const LogicalExpression& e, ExistsPlanner* exists, bool label_ids) {
  return convert(e, Conversion{exists, label_ids});
}

// Follows a single input chain: scans and filters step down to their input, the first Expand ends
// the walk. Filter conditions and scan labels are dropped; the test keeps only the expansion's
// source variable, edge type and direction. Example: a scan of b over Expand(a to b) over a scan
// of a yields a test of a's edges.
common::Result<Expression> convert_exists(const LogicalOperator& plan) {
  const LogicalOperator* op = &plan;
  for (;;) {
    switch (op->kind()) {
      case LogicalOperator::Kind::NodeScan: {
        const auto& scan = std::get<NodeScanOp>(op->data);
        // A scan with no input ends the chain before any expansion was found.
        if (!scan.input) return common::Error::internal("EXISTS subquery must contain an edge pattern");
        op = scan.input.get();
        continue;
      }
      case LogicalOperator::Kind::Filter: op = std::get<FilterOp>(op->data).input.get(); continue;
      case LogicalOperator::Kind::Expand: {
        const auto& expand = std::get<ExpandOp>(op->data);
        return Expression{Expression::ExistsSubquery{expand.from_variable, expand.edge_type,
                                                     edge_direction(expand.direction)}};
      }
      // Joins, projections and every other kind stop the walk here.
      default: return common::Error::internal("Unsupported EXISTS subquery pattern");
    }
  }
}

common::Result<Expression> convert_computable(const LogicalExpression& e) {
  NoSubqueries no_subqueries;
  // label_ids is left false, so label tests keep their general form in computed values.
  VELMORA_ASSIGN_OR_RETURN(Expression out, convert(e, Conversion{&no_subqueries}));
  // The function check runs only after a successful conversion, so a conversion error takes
  // precedence over an unknown function.
  if (!functions_known(out)) return common::Error::internal("Unknown function");
  return out;
}

common::Result<Value> fold_constant(const LogicalExpression& e) {
  auto converted = convert_computable(e);
  // A conversion failure and a tree that reads the row give the same message, with the expression
  // displayed.
  if (!converted.ok() || converted->reads_row()) {
    return common::Error::internal("Unsupported expression type for property source: " + display(e));
  }
  std::optional<common::Error> fault;
  // The evaluator reports an evaluation error through the out-parameter, separately from an empty
  // result.
  auto value = execution::ExpressionEvaluator::evaluate_constant(*converted, &fault);
  // A reported fault is returned as it is and wins over the generic message below, which covers
  // only an empty value with no fault.
  if (fault) return std::move(*fault);
  if (!value) return common::Error::internal("Cannot evaluate property value: " + display(e));
  return std::move(*value);
}

}  // namespace velmora::query
