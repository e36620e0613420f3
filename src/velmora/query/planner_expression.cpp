#include "velmora/query/planner_expression.h"

#include <utility>
#include <vector>

#include "velmora/query/plan_display.h"
#include "velmora/query/planner_support.h"

namespace velmora::query {

namespace {

using execution::BinaryFilterOp;
using execution::FilterExpression;
using common::Value;

using FilterResult = common::Result<FilterExpression>;

FilterResult convert(const LogicalExpression& e, ExistsPlanner* exists);

common::Result<FilterExpression::Ptr> convert_boxed(const ExpressionPtr& e, ExistsPlanner* exists) {
  if (!e) return FilterExpression::Ptr();
  VELMORA_ASSIGN_OR_RETURN(FilterExpression out, convert(*e, exists));
  return FilterExpression::box(std::move(out));
}

common::Result<std::vector<FilterExpression>> convert_all(const std::vector<LogicalExpression>& items,
                                                          ExistsPlanner* exists) {
  std::vector<FilterExpression> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    VELMORA_ASSIGN_OR_RETURN(FilterExpression converted, convert(item, exists));
    out.push_back(std::move(converted));
  }
  return out;
}


FilterResult convert(const LogicalExpression& e, ExistsPlanner* exists) {
  using E = LogicalExpression;
  return std::visit(
      [&](const auto& x) -> FilterResult {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, E::Literal>) {
          return FilterExpression::literal(x.value);
        } else if constexpr (std::is_same_v<T, E::Variable>) {
          return FilterExpression::variable(x.name);
        } else if constexpr (std::is_same_v<T, E::Property>) {
          return FilterExpression::property(x.variable, x.property);
        } else if constexpr (std::is_same_v<T, E::Binary>) {
          VELMORA_ASSIGN_OR_RETURN(auto left, convert_boxed(x.left, exists));
          VELMORA_ASSIGN_OR_RETURN(auto right, convert_boxed(x.right, exists));
          VELMORA_ASSIGN_OR_RETURN(BinaryFilterOp op, convert_binary_op(x.op));
          return FilterExpression{FilterExpression::Binary{std::move(left), std::move(right), op}};
        } else if constexpr (std::is_same_v<T, E::Unary>) {
          VELMORA_ASSIGN_OR_RETURN(auto operand, convert_boxed(x.operand, exists));
          return FilterExpression{FilterExpression::Unary{std::move(operand), convert_unary_op(x.op)}};
        } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
          VELMORA_ASSIGN_OR_RETURN(auto args, convert_all(x.args, exists));
          return FilterExpression::call(x.name, std::move(args));
        } else if constexpr (std::is_same_v<T, E::List>) {
          VELMORA_ASSIGN_OR_RETURN(auto items, convert_all(x.items, exists));
          return FilterExpression{FilterExpression::List{std::move(items)}};
        } else if constexpr (std::is_same_v<T, E::Map>) {
          FilterExpression::Map map;
          for (const auto& [key, value] : x.entries) {
            VELMORA_ASSIGN_OR_RETURN(FilterExpression v, convert(value, exists));
            map.entries.emplace_back(key, std::move(v));
          }
          return FilterExpression{std::move(map)};
        } else if constexpr (std::is_same_v<T, E::IndexAccess>) {
          VELMORA_ASSIGN_OR_RETURN(auto base, convert_boxed(x.base, exists));
          VELMORA_ASSIGN_OR_RETURN(auto index, convert_boxed(x.index, exists));
          return FilterExpression{FilterExpression::IndexAccess{std::move(base), std::move(index)}};
        } else if constexpr (std::is_same_v<T, E::SliceAccess>) {
          VELMORA_ASSIGN_OR_RETURN(auto base, convert_boxed(x.base, exists));
          VELMORA_ASSIGN_OR_RETURN(auto start, convert_boxed(x.start, exists));
          VELMORA_ASSIGN_OR_RETURN(auto end, convert_boxed(x.end, exists));
          return FilterExpression{FilterExpression::SliceAccess{std::move(base), std::move(start), std::move(end)}};
        } else if constexpr (std::is_same_v<T, E::Case>) {
          FilterExpression::Case out;
          VELMORA_ASSIGN_OR_RETURN(out.operand, convert_boxed(x.operand, exists));
          for (const auto& [when, then] : x.when_clauses) {
            VELMORA_ASSIGN_OR_RETURN(FilterExpression w, convert(when, exists));
            VELMORA_ASSIGN_OR_RETURN(FilterExpression t, convert(then, exists));
            out.when_clauses.push_back({std::move(w), std::move(t)});
          }
          VELMORA_ASSIGN_OR_RETURN(out.else_clause, convert_boxed(x.else_clause, exists));
          return FilterExpression{std::move(out)};
        } else if constexpr (std::is_same_v<T, E::Parameter>) {
          return common::Error::internal("Parameters not yet supported in filters");
        } else if constexpr (std::is_same_v<T, E::Labels>) {
          return FilterExpression{FilterExpression::Labels{x.variable}};
        } else if constexpr (std::is_same_v<T, E::Type>) {
          return FilterExpression{FilterExpression::Type{x.variable}};
        } else if constexpr (std::is_same_v<T, E::Id>) {
          return FilterExpression{FilterExpression::Id{x.variable}};
        } else if constexpr (std::is_same_v<T, E::ListComprehension>) {
          FilterExpression::ListComprehension out;
          out.variable = x.variable;
          VELMORA_ASSIGN_OR_RETURN(out.list_expr, convert_boxed(x.list_expr, exists));
          VELMORA_ASSIGN_OR_RETURN(out.filter_expr, convert_boxed(x.filter_expr, exists));
          VELMORA_ASSIGN_OR_RETURN(out.map_expr, convert_boxed(x.map_expr, exists));
          return FilterExpression{std::move(out)};
        } else if constexpr (std::is_same_v<T, E::ExistsSubquery>) {
          if (exists) return exists->plan_exists(x);
          return convert_exists(*x.plan);
        } else {
          static_assert(std::is_same_v<T, E::CountSubquery>);
          return common::Error::internal("COUNT subqueries not yet supported");
        }
      },
      e.data);
}

common::Result<Value> fold(const LogicalExpression& root, const LogicalExpression& e) {
  auto unsupported = [&] {
    return common::Error::internal("Unsupported expression type for property source: " + display(root));
  };
  auto no_value = [&] { return common::Error::internal("Cannot evaluate property value: " + display(root)); };
  switch (e.kind()) {
    case LogicalExpression::Kind::Literal: return std::get<LogicalExpression::Literal>(e.data).value;
    case LogicalExpression::Kind::Unary: {
      const auto& u = std::get<LogicalExpression::Unary>(e.data);
      VELMORA_ASSIGN_OR_RETURN(Value operand, fold(root, *u.operand));
      auto v = execution::eval_unary_op(convert_unary_op(u.op), std::move(operand));
      if (!v) return no_value();
      return std::move(*v);
    }
    case LogicalExpression::Kind::Binary: {
      const auto& b = std::get<LogicalExpression::Binary>(e.data);
      VELMORA_ASSIGN_OR_RETURN(Value left, fold(root, *b.left));
      VELMORA_ASSIGN_OR_RETURN(Value right, fold(root, *b.right));
      auto op = convert_binary_op(b.op);
      if (!op.ok()) return unsupported();
      std::optional<Value> v;
      if (*op == BinaryFilterOp::In) {
        if (right.is(Value::Kind::List)) {
          bool found = false;
          for (const auto& item : right.as_list()) found = found || execution::filter_values_equal(left, item);
          v = Value::boolean(found);
        }
      } else {
        v = execution::eval_binary_op(left, *op, right);
      }
      if (!v) return no_value();
      return std::move(*v);
    }
    case LogicalExpression::Kind::List: {
      std::vector<Value> items;
      for (const auto& item : std::get<LogicalExpression::List>(e.data).items) {
        VELMORA_ASSIGN_OR_RETURN(Value v, fold(root, item));
        items.push_back(std::move(v));
      }
      return Value::list(std::move(items));
    }
    default: return unsupported();
  }
}

}  // namespace

common::Result<BinaryFilterOp> convert_binary_op(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq: return BinaryFilterOp::Eq;
    case BinaryOp::Ne: return BinaryFilterOp::Ne;
    case BinaryOp::Lt: return BinaryFilterOp::Lt;
    case BinaryOp::Le: return BinaryFilterOp::Le;
    case BinaryOp::Gt: return BinaryFilterOp::Gt;
    case BinaryOp::Ge: return BinaryFilterOp::Ge;
    case BinaryOp::And: return BinaryFilterOp::And;
    case BinaryOp::Or: return BinaryFilterOp::Or;
    case BinaryOp::Xor: return BinaryFilterOp::Xor;
    case BinaryOp::Add: return BinaryFilterOp::Add;
    case BinaryOp::Sub: return BinaryFilterOp::Sub;
    case BinaryOp::Mul: return BinaryFilterOp::Mul;
    case BinaryOp::Div: return BinaryFilterOp::Div;
    case BinaryOp::Mod: return BinaryFilterOp::Mod;
    case BinaryOp::StartsWith: return BinaryFilterOp::StartsWith;
    case BinaryOp::EndsWith: return BinaryFilterOp::EndsWith;
    case BinaryOp::Contains: return BinaryFilterOp::Contains;
    case BinaryOp::In: return BinaryFilterOp::In;
    case BinaryOp::Regex: return BinaryFilterOp::Regex;
    case BinaryOp::Pow: return BinaryFilterOp::Pow;
    case BinaryOp::Concat:
    case BinaryOp::Like: break;
  }
  return common::Error::internal("Binary operator " + std::string(name_of(op)) + " not yet supported in filters");
}

execution::UnaryFilterOp convert_unary_op(UnaryOp op) noexcept {
  switch (op) {
    case UnaryOp::Not: return execution::UnaryFilterOp::Not;
    case UnaryOp::Neg: return execution::UnaryFilterOp::Neg;
    case UnaryOp::IsNull: return execution::UnaryFilterOp::IsNull;
    case UnaryOp::IsNotNull: break;
  }
  return execution::UnaryFilterOp::IsNotNull;
}

common::Result<FilterExpression> convert_expression(const LogicalExpression& e, ExistsPlanner* exists) {
  return convert(e, exists);
}

common::Result<FilterExpression> convert_exists(const LogicalOperator& plan) {
  const LogicalOperator* op = &plan;
  for (;;) {
    switch (op->kind()) {
      case LogicalOperator::Kind::NodeScan: {
        const auto& scan = std::get<NodeScanOp>(op->data);
        if (!scan.input) return common::Error::internal("EXISTS subquery must contain an edge pattern");
        op = scan.input.get();
        continue;
      }
      case LogicalOperator::Kind::Filter: op = std::get<FilterOp>(op->data).input.get(); continue;
      case LogicalOperator::Kind::Expand: {
        const auto& expand = std::get<ExpandOp>(op->data);
        FilterExpression::ExistsSubquery test;
        test.variable = expand.from_variable;
        test.edge_type = expand.edge_type;
        test.direction = edge_direction(expand.direction);
        return FilterExpression{std::move(test)};
      }
      default: return common::Error::internal("Unsupported EXISTS subquery pattern");
    }
  }
}

common::Result<Value> fold_constant(const LogicalExpression& e) { return fold(e, e); }

}  // namespace velmora::query
