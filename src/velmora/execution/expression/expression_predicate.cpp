#include "velmora/execution/expression/expression_predicate.h"

#include <type_traits>
#include <utility>

#include "velmora/execution/expression/graph_access.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;
using Tag = FilterExpression::Tag;
using Opt = std::optional<Value>;

void Predicate::select(const DataChunk& chunk, std::span<const uint32_t> candidates,
                       std::vector<uint16_t>& passed) {
  for (uint32_t r : candidates) {
    if (evaluate(chunk, r)) passed.push_back(static_cast<uint16_t>(r));
  }
}

ExpressionPredicate::ExpressionPredicate(FilterExpression expression, VariableColumns variable_columns,
                                         std::shared_ptr<core::LpgStore> store, std::optional<common::EpochId> epoch,
                                         std::optional<common::TxId> tx)
    : expression_(std::move(expression)),
      variable_columns_(std::move(variable_columns)),
      store_(std::move(store)),
      epoch_(epoch),
      tx_(tx) {
  bind(expression_);
}

int64_t ExpressionPredicate::column_of(const std::string& name) const {
  auto it = variable_columns_.find(name);
  return it == variable_columns_.end() ? -1 : static_cast<int64_t>(it->second);
}

// Resolves every variable reference to its column once.
void ExpressionPredicate::bind(FilterExpression& expr) {
  auto sub = [this](FilterExpression::Ptr& p) {
    if (p) bind(*p);
  };
  std::visit(
      [&](auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, FilterExpression::Variable>) {
          n.column = column_of(n.name);
        } else if constexpr (requires { n.variable; n.column; }) {
          n.column = column_of(n.variable);  // Property, Id, Labels, Type, ExistsSubquery
        } else if constexpr (std::is_same_v<N, FilterExpression::Binary>) {
          sub(n.left);
          sub(n.right);
        } else if constexpr (std::is_same_v<N, FilterExpression::Unary>) {
          sub(n.operand);
        } else if constexpr (std::is_same_v<N, FilterExpression::FunctionCall>) {
          n.function = static_cast<uint8_t>(resolve_filter_function(n.name));
          for (auto& a : n.args) bind(a);
        } else if constexpr (std::is_same_v<N, FilterExpression::List>) {
          for (auto& a : n.items) bind(a);
        } else if constexpr (std::is_same_v<N, FilterExpression::Map>) {
          for (auto& entry : n.entries) bind(entry.second);
        } else if constexpr (std::is_same_v<N, FilterExpression::IndexAccess>) {
          sub(n.base);
          sub(n.index);
        } else if constexpr (std::is_same_v<N, FilterExpression::SliceAccess>) {
          sub(n.base);
          sub(n.start);
          sub(n.end);
        } else if constexpr (std::is_same_v<N, FilterExpression::Case>) {
          sub(n.operand);
          for (auto& wt : n.when_clauses) {
            bind(wt.when);
            bind(wt.then);
          }
          sub(n.else_clause);
        } else if constexpr (std::is_same_v<N, FilterExpression::ListComprehension>) {
          // Only the list is evaluated against the row; the rest sees the element alone.
          sub(n.list_expr);
        }
      },
      expr.node);
}

std::optional<common::NodeId> ExpressionPredicate::node_at(int64_t column, const DataChunk& chunk,
                                                           size_t row) const {
  if (column < 0 || static_cast<size_t>(column) >= chunk.columns.size()) return std::nullopt;
  return chunk.columns[static_cast<size_t>(column)].get_node_id(row);
}

std::optional<common::EdgeId> ExpressionPredicate::edge_at(int64_t column, const DataChunk& chunk,
                                                           size_t row) const {
  if (column < 0 || static_cast<size_t>(column) >= chunk.columns.size()) return std::nullopt;
  return chunk.columns[static_cast<size_t>(column)].get_edge_id(row);
}

bool ExpressionPredicate::evaluate(const DataChunk& chunk, size_t row) {
  auto v = eval_expr(expression_, chunk, row);
  return v && v->is(Kind::Bool) && v->as_bool();
}

void ExpressionPredicate::select(const DataChunk& chunk, std::span<const uint32_t> candidates,
                                 std::vector<uint16_t>& passed) {
  for (uint32_t r : candidates) {
    if (evaluate(chunk, r)) passed.push_back(static_cast<uint16_t>(r));
  }
}

Opt ExpressionPredicate::eval_variable(int64_t column, const DataChunk& chunk, size_t row) const {
  if (column < 0 || static_cast<size_t>(column) >= chunk.columns.size()) return std::nullopt;
  return chunk.columns[static_cast<size_t>(column)].get_value(row);
}

Opt ExpressionPredicate::eval_property(const FilterExpression::Property& p, const DataChunk& chunk,
                                       size_t row) const {
  if (auto node = node_at(p.column, chunk, row)) return current_node_property(*store_, *node, p.property);
  if (auto edge = edge_at(p.column, chunk, row)) return current_edge_property(*store_, *edge, p.property);
  return std::nullopt;
}

Opt ExpressionPredicate::eval_id(int64_t column, const DataChunk& chunk, size_t row) const {
  if (auto node = node_at(column, chunk, row)) return Value::int64(static_cast<int64_t>(node->value));
  if (auto edge = edge_at(column, chunk, row)) return Value::int64(static_cast<int64_t>(edge->value));
  return std::nullopt;
}

Opt ExpressionPredicate::eval_labels(int64_t column, const DataChunk& chunk, size_t row) const {
  auto node = node_at(column, chunk, row);
  if (!node) return std::nullopt;
  auto labels = current_node_labels(*store_, *node);
  if (!labels) return std::nullopt;
  return Value::list(std::move(*labels));
}

Opt ExpressionPredicate::eval_type(int64_t column, const DataChunk& chunk, size_t row) const {
  auto edge = edge_at(column, chunk, row);
  if (!edge) return std::nullopt;
  return current_edge_type(*store_, *edge);
}

Opt ExpressionPredicate::eval_exists(const FilterExpression::ExistsSubquery& e, const DataChunk& chunk,
                                     size_t row) const {
  auto node = node_at(e.column, chunk, row);
  if (!node) return std::nullopt;
  common::EpochId epoch = epoch_ ? *epoch_ : store_->current_epoch();
  common::TxId tx = tx_ ? *tx_ : common::kSystemTx;
  return Value::boolean(has_visible_edge(*store_, *node, e.direction, e.edge_type, epoch, tx));
}

Opt ExpressionPredicate::eval_expr(const FilterExpression& expr, const DataChunk& chunk, size_t row) {
  switch (expr.tag()) {
    case Tag::Literal: return std::get<FilterExpression::Literal>(expr.node).value;
    case Tag::Variable:
      return eval_variable(std::get<FilterExpression::Variable>(expr.node).column, chunk, row);
    case Tag::Property: return eval_property(std::get<FilterExpression::Property>(expr.node), chunk, row);
    case Tag::Binary: {
      const auto& b = std::get<FilterExpression::Binary>(expr.node);
      auto left = eval_expr(*b.left, chunk, row);
      if (!left) return std::nullopt;
      if (b.op == BinaryFilterOp::In) return eval_in_operator(*left, *b.right, chunk, row);
      auto right = eval_expr(*b.right, chunk, row);
      if (!right) return std::nullopt;
      return eval_binary_op(*left, b.op, *right, &regexes_);
    }
    case Tag::Unary: {
      const auto& u = std::get<FilterExpression::Unary>(expr.node);
      return eval_unary_op(u.op, eval_expr(*u.operand, chunk, row));
    }
    case Tag::FunctionCall:
      return eval_function(std::get<FilterExpression::FunctionCall>(expr.node), chunk, row);
    case Tag::List: {
      std::vector<Value> items;
      for (const auto& e : std::get<FilterExpression::List>(expr.node).items) {
        if (auto v = eval_expr(e, chunk, row)) items.push_back(std::move(*v));
      }
      return Value::list(std::move(items));
    }
    case Tag::Map: {
      std::vector<common::MapEntry> entries;
      for (const auto& [key, e] : std::get<FilterExpression::Map>(expr.node).entries) {
        if (auto v = eval_expr(e, chunk, row)) entries.push_back({common::PropertyKey(key), std::move(*v)});
      }
      return Value::map(std::move(entries));
    }
    case Tag::IndexAccess: return eval_index(std::get<FilterExpression::IndexAccess>(expr.node), chunk, row);
    case Tag::SliceAccess: return eval_slice(std::get<FilterExpression::SliceAccess>(expr.node), chunk, row);
    case Tag::Case: return eval_case(std::get<FilterExpression::Case>(expr.node), chunk, row);
    case Tag::Id: return eval_id(std::get<FilterExpression::Id>(expr.node).column, chunk, row);
    case Tag::Labels: return eval_labels(std::get<FilterExpression::Labels>(expr.node).column, chunk, row);
    case Tag::Type: return eval_type(std::get<FilterExpression::Type>(expr.node).column, chunk, row);
    case Tag::ListComprehension:
      return eval_comprehension(std::get<FilterExpression::ListComprehension>(expr.node), chunk, row);
    case Tag::ExistsSubquery:
      return eval_exists(std::get<FilterExpression::ExistsSubquery>(expr.node), chunk, row);
  }
  return std::nullopt;
}

Opt ExpressionPredicate::eval_in_operator(const Value& left, const FilterExpression& right,
                                          const DataChunk& chunk, size_t row) {
  auto list = eval_expr(right, chunk, row);
  if (!list || !list->is(Kind::List)) return std::nullopt;
  for (const auto& item : list->as_list()) {
    if (filter_values_equal(left, item)) return Value::boolean(true);
  }
  return Value::boolean(false);
}

Opt ExpressionPredicate::eval_case(const FilterExpression::Case& e, const DataChunk& chunk, size_t row) {
  Opt operand;
  if (e.operand) {
    operand = eval_expr(*e.operand, chunk, row);
    if (!operand) return std::nullopt;
  }
  for (const auto& wt : e.when_clauses) {
    auto when = eval_expr(wt.when, chunk, row);
    if (!when) return std::nullopt;
    bool hit = operand ? filter_values_equal(*operand, *when) : (when->is(Kind::Bool) && when->as_bool());
    if (hit) return eval_expr(wt.then, chunk, row);
  }
  if (e.else_clause) return eval_expr(*e.else_clause, chunk, row);
  return Value::null();
}

Opt ExpressionPredicate::eval_comprehension(const FilterExpression::ListComprehension& e, const DataChunk& chunk,
                                            size_t row) {
  auto list = eval_expr(*e.list_expr, chunk, row);
  if (!list || !list->is(Kind::List)) return std::nullopt;
  std::vector<Value> out;
  for (const auto& element : list->as_list()) {
    if (e.filter_expr) {
      auto keep = eval_comprehension_expr(*e.filter_expr, e.variable, element);
      if (!keep || !keep->is(Kind::Bool) || !keep->as_bool()) continue;
    }
    if (!e.map_expr) {
      out.push_back(element);
      continue;
    }
    if (auto mapped = eval_comprehension_expr(*e.map_expr, e.variable, element)) out.push_back(std::move(*mapped));
  }
  return Value::list(std::move(out));
}

Opt ExpressionPredicate::eval_comprehension_expr(const FilterExpression& expr, std::string_view variable,
                                                 const Value& element) {
  switch (expr.tag()) {
    case Tag::Literal: return std::get<FilterExpression::Literal>(expr.node).value;
    case Tag::Variable:
      if (std::get<FilterExpression::Variable>(expr.node).name == variable) return element;
      return std::nullopt;
    case Tag::Property: {
      const auto& p = std::get<FilterExpression::Property>(expr.node);
      if (p.variable != variable || !element.is(Kind::Map)) return std::nullopt;
      if (const Value* v = element.map_find(p.property)) return *v;
      return std::nullopt;
    }
    case Tag::Binary: {
      const auto& b = std::get<FilterExpression::Binary>(expr.node);
      auto left = eval_comprehension_expr(*b.left, variable, element);
      if (!left) return std::nullopt;
      auto right = eval_comprehension_expr(*b.right, variable, element);
      if (!right) return std::nullopt;
      return eval_binary_op(*left, b.op, *right, &regexes_);
    }
    case Tag::Unary: {
      const auto& u = std::get<FilterExpression::Unary>(expr.node);
      return eval_unary_op(u.op, eval_comprehension_expr(*u.operand, variable, element));
    }
    default: return std::nullopt;
  }
}

}  // namespace velmora::execution
