/*
 * Renders logical expressions and operators as one-line strings that tests compare against
 * expected text. An operator's text starts with its input's full text, then " | ", then the
 * operator itself, so a chain reads from the leaf scan up to the root. Joins instead put both
 * sides in parentheses, separated by " ; ". Every binary expression carries its own parentheses,
 * so nesting shows in the text. renumbered rewrites generated "_anon_" names by order of first
 * appearance, and translated chains translation, shaping and renumbering, or yields the
 * translation error's text.
 */
#pragma once

// A compact, dataflow-ordered text of small logical plans for the tests:
//   Scan(a:Person) | Expand(a-[e:KNOWS]->b) | Filter(a.age > 30) | Return(a.name, b)
// Joins print their sides in brackets: Join[Inner a](Scan(a) ; Scan(a) | Expand(a-->b)).
// Generated names print as _0, _1, ... in order of first appearance.

#include <map>
#include <regex>
#include <string>

#include "velmora/common/text.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/translator.h"

namespace velmora::query::testing {

// Declared ahead because the two overloads call each other: an EXISTS expression prints its plan,
// and operators print their expressions.
std::string shape(const LogicalExpression& e);
std::string shape(const LogicalOperator& op);

// Spells the common operators as query text; any other operator prints whatever name_of returns
// for it, so every operator renders without a case of its own.
inline std::string op_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq: return "=";
    case BinaryOp::Ne: return "<>";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::And: return "AND";
    case BinaryOp::Or: return "OR";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Mod: return "%";
    case BinaryOp::In: return "IN";
    default: return std::string(name_of(op));
  }
}

// Float64 values get a trailing "f", so a float never reads the same as an Int64 with the same
// digits. Strings go in single quotes with nothing escaped. Lists recurse, so a list of 1 and 'a'
// prints [1, 'a'].
inline std::string value_text(const common::Value& v) {
  switch (v.kind()) {
    case common::Value::Kind::Null: return "null";
    case common::Value::Kind::Bool: return v.as_bool() ? "true" : "false";
    case common::Value::Kind::Int64: return std::to_string(v.as_int64());
    case common::Value::Kind::Float64: return common::format_float(v.as_float64()) + "f";
    case common::Value::Kind::String: return "'" + std::string(v.as_string()) + "'";
    case common::Value::Kind::List: {
      std::string out = "[";
      // The separator goes before every element except the first, so an empty list prints as [].
      for (size_t i = 0; i < v.as_list().size(); ++i) out += (i ? ", " : "") + value_text(v.as_list()[i]);
      return out + "]";
    }
    default: return v.debug_string();
  }
}

// Applies f to each item and separates the results with ", ". An empty range yields an empty
// string, which shows as "Return()" or is tested with empty() for join keys.
template <class List, class F>
std::string joined(const List& items, F f) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += f(item);
  }
  return out;
}

inline std::string shape(const LogicalExpression& e) {
  using E = LogicalExpression;
  // One if constexpr branch per alternative of e.data; an alternative with no branch prints "?".
  // Binary forms bring their own parentheses, so Filter prints Filter((b.x = 1) AND (a.y = 2)).
  // Unary Not and Neg print as "NOT x" and "-x".
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, E::Literal>) return value_text(v.value);
        else if constexpr (std::is_same_v<T, E::Variable>) return v.name;
        else if constexpr (std::is_same_v<T, E::Property>) return v.variable + "." + v.property;
        else if constexpr (std::is_same_v<T, E::Binary>)
          return "(" + shape(*v.left) + " " + op_text(v.op) + " " + shape(*v.right) + ")";
        else if constexpr (std::is_same_v<T, E::Unary>)
          return (v.op == UnaryOp::Not ? "NOT " : v.op == UnaryOp::Neg ? "-" : std::string(name_of(v.op)) + " ") +
                 shape(*v.operand);
        else if constexpr (std::is_same_v<T, E::FunctionCall>)
          return v.name + "(" + joined(v.args, [](const E& a) { return shape(a); }) + ")";
        else if constexpr (std::is_same_v<T, E::List>)
          return "[" + joined(v.items, [](const E& a) { return shape(a); }) + "]";
        else if constexpr (std::is_same_v<T, E::Parameter>) return "$" + v.name;
        else if constexpr (std::is_same_v<T, E::Labels>) return "labels(" + v.variable + ")";
        else if constexpr (std::is_same_v<T, E::Type>) return "type(" + v.variable + ")";
        else if constexpr (std::is_same_v<T, E::Id>) return "id(" + v.variable + ")";
        else if constexpr (std::is_same_v<T, E::ExistsSubquery>) return "EXISTS{" + shape(*v.plan) + "}";
        else if constexpr (std::is_same_v<T, E::ListComprehension>)
          return "[" + v.variable + " IN " + shape(*v.list_expr) +
                 (v.filter_expr ? " WHERE " + shape(*v.filter_expr) : "") + " | " + shape(*v.map_expr) + "]";
        else return "?";
      },
      e.data);
}

// A row count is either a plain number, printed in decimal, or an expression such as a parameter,
// printed with shape.
inline std::string count_text(const RowCount& c) {
  if (const auto* n = std::get_if<uint64_t>(&c)) return std::to_string(*n);
  return shape(std::get<LogicalExpression>(c));
}

// An absent alias adds nothing; alias "x" adds " AS x".
inline std::string alias_text(const std::optional<std::string>& alias) {
  return alias ? " AS " + *alias : "";
}

inline std::string shape(const LogicalOperator& op) {
  // Prefix for operators that read one input: the input's whole text plus " | ", or nothing for a
  // leaf, so Expand over Scan gives "Scan(a) | Expand(a-->b)".
  auto below = [](const OperatorPtr& input) { return input ? shape(*input) + " | " : std::string(); };
  return std::visit(
      [&](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, NodeScanOp>) {
          return below(p.input) + "Scan(" + p.variable + (p.label ? ":" + *p.label : "") + ")";
        } else if constexpr (std::is_same_v<T, ExpandOp>) {
          // Outgoing prints a-->b, Incoming a<--b, and any other direction a--b. The edge bracket
          // between the arrow halves appears only when there is an edge variable or type, as in
          // a-[e]->b or a-[:K]->b.
          const char* l = p.direction == ExpandDirection::Incoming ? "<-" : "-";
          const char* r = p.direction == ExpandDirection::Outgoing ? "->" : "-";
          std::string edge;
          if (p.edge_variable || p.edge_type) {
            edge = "[" + p.edge_variable.value_or("") + (p.edge_type ? ":" + *p.edge_type : "") + "]";
          }
          return below(p.input) + "Expand(" + p.from_variable + l + edge + r + p.to_variable + ")";
        } else if constexpr (std::is_same_v<T, FilterOp>) {
          return below(p.input) + "Filter" + shape(p.predicate);
        } else if constexpr (std::is_same_v<T, ProjectOp>) {
          return below(p.input) + "Project(" +
                 joined(p.projections, [](const Projection& i) { return shape(i.expression) + alias_text(i.alias); }) + ")";
        } else if constexpr (std::is_same_v<T, JoinOp>) {
          // A condition joining an expression to itself prints once, so a = a shows as "a" in
          // Join[Inner a]; other conditions print as left=right.
          std::string keys = joined(p.conditions, [](const JoinCondition& c) {
            return shape(c.left) == shape(c.right) ? shape(c.left) : shape(c.left) + "=" + shape(c.right);
          });
          // Joins don't use below: both inputs print in full inside the parentheses, left first.
          return "Join[" + std::string(name_of(p.join_type)) + (keys.empty() ? "" : " " + keys) + "](" +
                 shape(*p.left) + " ; " + shape(*p.right) + ")";
        } else if constexpr (std::is_same_v<T, LeftJoinOp>) {
          // The optional condition becomes a third part after another " ; ".
          return "LeftJoin(" + shape(*p.left) + " ; " + shape(*p.right) +
                 (p.condition ? " ; " + shape(*p.condition) : "") + ")";
        } else if constexpr (std::is_same_v<T, AggregateOp>) {
          // Group keys come before the "; " and aggregates after it; an aggregate with no argument
          // prints empty parentheses.
          return below(p.input) + "Aggregate(" + joined(p.group_by, [](const LogicalExpression& e) { return shape(e); }) +
                 "; " + joined(p.aggregates, [](const AggregateExpr& a) {
                   return std::string(name_of(a.function)) + "(" + (a.expression ? shape(*a.expression) : "") + ")" +
                          alias_text(a.alias);
                 }) + ")";
        } else if constexpr (std::is_same_v<T, LimitOp>) {
          return below(p.input) + "Limit(" + count_text(p.count) + ")";
        } else if constexpr (std::is_same_v<T, SkipOp>) {
          return below(p.input) + "Skip(" + count_text(p.count) + ")";
        } else if constexpr (std::is_same_v<T, SortOp>) {
          return below(p.input) + "Sort(" + joined(p.keys, [](const SortKey& k) {
                   return shape(k.expression) + (k.order == SortOrder::Descending ? " DESC" : "");
                 }) + ")";
        } else if constexpr (std::is_same_v<T, DistinctOp>) {
          return below(p.input) + "Distinct";
        } else if constexpr (std::is_same_v<T, CreateNodeOp>) {
          // Each node as a step of its own, in the order they are made.
          std::string out = below(p.input);
          // below already ends in " | " when there is an input, so only the nodes after the first
          // add their own separator. Nodes n:L and m over a scan give "Scan(a) | Create(n:L) |
          // Create(m)".
          for (size_t i = 0; i < p.nodes.size(); ++i) {
            const NewNode& n = p.nodes[i];
            std::string labels;
            for (const auto& l : n.labels) labels += ":" + l;
            std::string props;
            if (!n.properties.empty()) {
              props = " {" + joined(n.properties, [](const auto& kv) { return kv.first + ": " + shape(kv.second); }) +
                      "}";
            }
            out += (i ? " | Create(" : "Create(") + n.variable + labels + props + ")";
          }
          return out;
        } else if constexpr (std::is_same_v<T, DeleteNodeOp>) {
          return below(p.input) + "Delete(" + p.variable + ")";
        } else if constexpr (std::is_same_v<T, SetPropertyOp>) {
          return below(p.input) + "Set(" + p.variable + " {" +
                 joined(p.properties, [](const auto& kv) { return kv.first + ": " + shape(kv.second); }) + "})";
        } else if constexpr (std::is_same_v<T, ReturnOp>) {
          return below(p.input) + (p.distinct ? "ReturnDistinct(" : "Return(") +
                 joined(p.items, [](const ReturnItem& i) { return shape(i.expression) + alias_text(i.alias); }) + ")";
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return "Empty";
        } else {
          // Any operator kind without a branch prints only its kind name, dropping its input and
          // arguments.
          return std::string(name_of(op.kind()));
        }
      },
      op.data);
}

// Generated names renumbered in order of appearance: _0, _1, ...
inline std::string renumbered(const std::string& text) {
  // Compiled once and reused. It matches only "_anon_" followed directly by digits, so a name such
  // as _anon_edge_0 is left as is.
  static const std::regex kAnon("_anon_([0-9]+)");
  std::map<std::string, int> numbers;
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), kAnon);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    // Copies the unmatched text between the previous match and this one.
    out.append(text, last, static_cast<size_t>(m.position()) - last);
    // emplace leaves an existing entry alone, so a repeated name keeps its first number, and a new
    // name takes the map's size before insertion: _anon_7, _anon_3, _anon_7 become _0, _1, _0.
    auto [pos, added] = numbers.emplace(m.str(), static_cast<int>(numbers.size()));
    out += "_" + std::to_string(pos->second);
    last = static_cast<size_t>(m.position() + m.length());
  }
  // Copies whatever follows the last match, or the whole text when nothing matched.
  out.append(text, last, std::string::npos);
  return out;
}

// The shape of a query's translation, or "error: <display of the error>".
inline std::string translated(std::string_view query) {
  auto plan = translate(query);
  // A failed translation gives the error's display text instead of a shape, so tests compare both
  // outcomes as strings.
  if (!plan.ok()) return "error: " + plan.error().to_string();
  return renumbered(shape(plan->root));
}

}  // namespace velmora::query::testing
