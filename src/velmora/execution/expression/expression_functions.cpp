// Function calls, indexing and slicing of filter expressions.
#include <limits>

#include "velmora/execution/expression/expression_predicate.h"
#include "velmora/execution/expression/filter_conversions.h"
#include "velmora/execution/expression/graph_access.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;
using Opt = std::optional<Value>;

namespace {

// The column of a `Variable` argument, or none for any other expression.
std::optional<int64_t> variable_column(const FilterExpression& arg) {
  // The column is returned as stored, which may be unbound; any other argument, such as
  // id(n.prop), yields none and so makes the call yield none.
  if (auto* v = std::get_if<FilterExpression::Variable>(&arg.node)) return v->column;
  return std::nullopt;
}

Opt string_value(std::string_view s) { return Value::string(s); }

}  // namespace

// Names match after ascii_lower, so "toInteger" and "TOINT" both give ToInt; "length" shares Size,
// and a name absent from the table gives Unknown.
FilterFunction resolve_filter_function(std::string_view name) {
  static const std::pair<std::string_view, FilterFunction> kTable[] = {
      {"id", FilterFunction::Id},           {"type", FilterFunction::Type},
      {"labels", FilterFunction::Labels},   {"haslabel", FilterFunction::HasLabel},
      {"size", FilterFunction::Size},       {"length", FilterFunction::Size},
      {"exists", FilterFunction::Exists},   {"coalesce", FilterFunction::Coalesce},
      {"tostring", FilterFunction::ToString}, {"toint", FilterFunction::ToInt},
      {"tointeger", FilterFunction::ToInt}, {"tobool", FilterFunction::ToBool},
      {"toboolean", FilterFunction::ToBool}, {"tofloat", FilterFunction::ToFloat},
  };
  const std::string lower = ascii_lower(name);
  for (const auto& [n, f] : kTable) {
    if (n == lower) return f;
  }
  return FilterFunction::Unknown;
}

Opt ExpressionPredicate::eval_function(const FilterExpression::FunctionCall& f, const DataChunk& chunk,
                                       size_t row) {
  // A call whose function was never resolved looks its name up on every evaluation.
  FilterFunction fn = static_cast<FilterFunction>(f.function);
  if (fn == FilterFunction::Unresolved) fn = resolve_filter_function(f.name);
  const auto& args = f.args;
  // hasLabel takes two arguments and every other known function one; coalesce takes any number,
  // and a wrong count yields none.
  const size_t arity = fn == FilterFunction::HasLabel ? 2 : 1;
  if (fn == FilterFunction::Unknown || (fn != FilterFunction::Coalesce && args.size() != arity))
    return std::nullopt;

  switch (fn) {
    // The first argument that is neither none nor Null wins, and the rest are not evaluated;
    // coalesce(none, Null) gives Null.
    case FilterFunction::Coalesce:
      for (const auto& a : args) {
        auto v = eval_expr(a, chunk, row);
        if (v && !v->is_null()) return v;
      }
      return Value::null();
    case FilterFunction::Id:
    case FilterFunction::Type:
    case FilterFunction::Labels: {
      auto column = variable_column(args[0]);
      if (!column) return std::nullopt;
      if (fn == FilterFunction::Id) return eval_id(*column, chunk, row);
      if (fn == FilterFunction::Type) return eval_type(*column, chunk, row);
      return eval_labels(*column, chunk, row);
    }
    // Yields none when the argument is not a Variable, the row holds no node, the label argument
    // is not a String, or the store gives no answer.
    case FilterFunction::HasLabel: {
      auto column = variable_column(args[0]);
      if (!column) return std::nullopt;
      auto node = node_at(*column, chunk, row);
      if (!node) return std::nullopt;
      auto label = eval_expr(args[1], chunk, row);
      if (!label || !label->is(Kind::String)) return std::nullopt;
      auto has = current_node_has_label(*store_, *node, label->as_string());
      if (!has) return std::nullopt;
      return Value::boolean(*has);
    }
    // exists() never yields none: a failed or Null argument gives false.
    case FilterFunction::Exists: {
      auto v = eval_expr(args[0], chunk, row);
      return Value::boolean(v && !v->is_null());
    }
    default: break;
  }
  // The remaining functions (size and the conversions) each take the one argument's value, and
  // none propagates.
  auto v = eval_expr(args[0], chunk, row);
  if (!v) return std::nullopt;
  switch (fn) {
    case FilterFunction::Size:
      if (v->is(Kind::String)) return Value::int64(static_cast<int64_t>(utf8_length(v->as_string())));
      if (v->is(Kind::List)) return Value::int64(static_cast<int64_t>(v->as_list().size()));
      return std::nullopt;
    case FilterFunction::ToString:
      // Null and Strings pass through unchanged; every other kind goes through plain_text.
      if (v->is_null() || v->is(Kind::String)) return v;
      return Value::string(*plain_text(*v));
    case FilterFunction::ToInt: {
      auto i = to_int(*v);
      if (!i) return std::nullopt;
      return Value::int64(*i);
    }
    case FilterFunction::ToBool: {
      auto b = to_bool(*v);
      if (!b) return std::nullopt;
      return Value::boolean(*b);
    }
    // Only ToFloat reaches here, since Unknown was already rejected above.
    default: {
      auto d = to_float(*v);
      if (!d) return std::nullopt;
      return Value::float64(*d);
    }
  }
}

Opt ExpressionPredicate::eval_index(const FilterExpression::IndexAccess& e, const DataChunk& chunk, size_t row) {
  auto base = eval_expr(*e.base, chunk, row);
  if (!base) return std::nullopt;
  auto index = eval_expr(*e.index, chunk, row);
  if (!index) return std::nullopt;
  // Negative positions count from the end: with length 3, index -1 becomes 2, while 3 or -4 fall
  // outside and give none.
  auto position = [&](size_t length) -> std::optional<size_t> {
    int64_t i = index->as_int64();
    int64_t n = static_cast<int64_t>(length);
    if (i < 0) i += n;  // no overflow: i < 0 and n >= 0
    if (i < 0 || i >= n) return std::nullopt;
    return static_cast<size_t>(i);
  };
  if (base->is(Kind::List) && index->is(Kind::Int64)) {
    auto items = base->as_list();
    auto p = position(items.size());
    if (!p) return std::nullopt;
    return items[*p];
  }
  // Positions and length are counted by utf8_length, and the character's bytes lie between the
  // offsets of p and p + 1.
  if (base->is(Kind::String) && index->is(Kind::Int64)) {
    std::string_view text = base->as_string();
    auto p = position(utf8_length(text));
    if (!p) return std::nullopt;
    size_t from = utf8_offset(text, *p), to = utf8_offset(text, *p + 1);
    return string_value(text.substr(from, to - from));
  }
  // A map key absent from the map yields none, not Null.
  if (base->is(Kind::Map) && index->is(Kind::String)) {
    if (const Value* v = base->map_find(index->as_string())) return *v;
    return std::nullopt;
  }
  return std::nullopt;
}

Opt ExpressionPredicate::eval_slice(const FilterExpression::SliceAccess& e, const DataChunk& chunk, size_t row) {
  auto base = eval_expr(*e.base, chunk, row);
  if (!base) return std::nullopt;
  // A bound that is absent or not an Int64 is treated as unset, so it falls back to the start or
  // the length.
  auto bound = [&](const FilterExpression::Ptr& p) -> std::optional<uint64_t> {
    if (!p) return std::nullopt;
    auto v = eval_expr(*p, chunk, row);
    if (!v || !v->is(Kind::Int64)) return std::nullopt;
    return static_cast<uint64_t>(v->as_int64());
  };
  auto start_bound = bound(e.start);
  auto end_bound = bound(e.end);
  // The end is clamped to the length, and a start past the end gives an empty slice: for a list of
  // 4, [1..10] gives items 1 to 3 and [3..1] gives [].
  auto range = [&](uint64_t length) -> std::pair<uint64_t, uint64_t> {
    uint64_t start = start_bound.value_or(0);
    uint64_t end = std::min(end_bound.value_or(length), length);
    if (end < start) return {0, 0};
    return {start, end};
  };
  if (base->is(Kind::List)) {
    auto items = base->as_list();
    auto [from, to] = range(items.size());
    return Value::list(std::vector<Value>(items.begin() + static_cast<ptrdiff_t>(from),
                                          items.begin() + static_cast<ptrdiff_t>(to)));
  }
  if (base->is(Kind::String)) {
    std::string_view text = base->as_string();
    auto [from, to] = range(utf8_length(text));
    size_t a = utf8_offset(text, from), b = utf8_offset(text, to);
    return string_value(text.substr(a, b - a));
  }
  return std::nullopt;
}

}  // namespace velmora::execution
