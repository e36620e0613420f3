/*
 * Evaluates a bound expression tree over selected rows of a chunk, one column at a time. Each node
 * evaluates its children for every entry of `rows` into a vector of optional values, where an
 * absent value means none, then combines them position by position. The constructor binds variable
 * names to columns once. rearm() then points the graph reader at a run's epoch and transaction and
 * refills parameter literals. select() filters rows: it narrows conjunctions one side after the
 * other and takes bulk paths for label tests and for property-versus-literal comparisons. Integer
 * overflow is gathered in overflow_ and reported by fault()/take_fault(). The scratch vectors
 * ids_, positions_, tested_ and pass_ are shared by all calls on one evaluator.
 */
#include "velmora/execution/expression/evaluator.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "velmora/execution/expression/conversions.h"

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;
using Opt = std::optional<Value>;
using Tag = Expression::Tag;
using Values = ExpressionEvaluator::Values;
using Rows = std::span<const uint32_t>;

std::optional<common::NodeId> node_id_at(const DataChunk& chunk, Expression::Column column, size_t row) {
  // A negative or out-of-range column gives none instead of reading past the chunk. The column
  // itself decides whether the row holds a node id.
  if (column < 0 || static_cast<size_t>(column) >= chunk.columns.size()) return std::nullopt;
  return chunk.columns[static_cast<size_t>(column)].get_node_id(row);
}

std::optional<common::EdgeId> edge_id_at(const DataChunk& chunk, Expression::Column column, size_t row) {
  if (column < 0 || static_cast<size_t>(column) >= chunk.columns.size()) return std::nullopt;
  return chunk.columns[static_cast<size_t>(column)].get_edge_id(row);
}

namespace {

bool is_null_at(const DataChunk& chunk, Expression::Column column, size_t row) {
  // A column outside the chunk counts as not null.
  if (column < 0 || static_cast<size_t>(column) >= chunk.columns.size()) return false;
  return chunk.columns[static_cast<size_t>(column)].is_null(row);
}

// A position counted from the end when negative; none outside [0, length).
std::optional<size_t> list_position(int64_t i, size_t length) {
  // With length 3: i = -1 gives 2, i = -4 becomes -1 and gives none, and i = 3 gives none.
  const auto n = static_cast<int64_t>(length);
  if (i < 0) i += n;  // no overflow: i < 0 and n >= 0
  if (i < 0 || i >= n) return std::nullopt;
  return static_cast<size_t>(i);
}

Opt index_value(const Value& base, const Value& index) {
  // Lists are indexed by integer and maps by string key. Any other pairing, such as a list with a
  // string index, gives no value.
  if (base.is(Kind::List) && index.is(Kind::Int64)) {
    auto items = base.as_list();
    auto p = list_position(index.as_int64(), items.size());
    if (!p) return std::nullopt;
    return items[*p];
  }
  if (base.is(Kind::String) && index.is(Kind::Int64)) {
    std::string_view text = base.as_string();
    // Strings are indexed by character, not by byte: "héllo"[1] is "é".
    auto p = list_position(index.as_int64(), utf8_length(text));
    if (!p) return std::nullopt;
    // The offset of character p+1 may be the text's size, since p+1 can equal the length.
    size_t from = utf8_offset(text, *p), to = utf8_offset(text, *p + 1);
    return Value::string(text.substr(from, to - from));
  }
  if (base.is(Kind::Map) && index.is(Kind::String)) {
    if (const Value* v = base.map_find(index.as_string())) return *v;
  }
  return std::nullopt;
}

// Slice bounds: an Int64 read as an unsigned position, anything else absent.
std::optional<uint64_t> slice_bound(const Opt& v) {
  if (!v || !v->is(Kind::Int64)) return std::nullopt;
  return static_cast<uint64_t>(v->as_int64());
}

Opt slice_value(const Value& base, std::optional<uint64_t> start_bound, std::optional<uint64_t> end_bound) {
  // The end is clamped to the length, and a start past the end gives an empty range. For a list of
  // 5, [1..10] gives [1,5), and [7..] gives [0,0), so the iterator arithmetic below stays inside
  // the list.
  auto range = [&](uint64_t length) -> std::pair<uint64_t, uint64_t> {
    uint64_t start = start_bound.value_or(0);
    uint64_t end = std::min(end_bound.value_or(length), length);
    if (end < start) return {0, 0};
    return {start, end};
  };
  if (base.is(Kind::List)) {
    auto items = base.as_list();
    auto [from, to] = range(items.size());
    return Value::list(std::vector<Value>(items.begin() + static_cast<ptrdiff_t>(from),
                                          items.begin() + static_cast<ptrdiff_t>(to)));
  }
  if (base.is(Kind::String)) {
    std::string_view text = base.as_string();
    auto [from, to] = range(utf8_length(text));
    size_t a = utf8_offset(text, from), b = utf8_offset(text, to);
    return Value::string(text.substr(a, b - a));
  }
  return std::nullopt;
}

// Only a present Bool true counts. Null, absent and non-Boolean values all count as false.
bool is_true(const Opt& v) { return v && v->is(Kind::Bool) && v->as_bool(); }

bool is_comparison(BinaryOp op) {
  return op == BinaryOp::Eq || op == BinaryOp::Ne || op == BinaryOp::Lt || op == BinaryOp::Le ||
         op == BinaryOp::Gt || op == BinaryOp::Ge;
}

// The ids of the rows of a node (edge) id column: ids[k] is the id at
// rows[positions[k]]; null and absent cells are left out.
template <class Id>
void gather_ids(const ValueVector& column, Rows rows, std::vector<Id>& ids, std::vector<uint32_t>& positions) {
  ids.clear();
  positions.clear();
  ids.reserve(rows.size());
  positions.reserve(rows.size());
  const auto data = column.values<Id>();
  const auto& validity = column.validity();
  const uint8_t* valid = validity ? validity->data() : nullptr;
  const size_t valid_len = validity ? validity->size() : 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint32_t r = rows[i];
    // Skips rows past the column's data and rows whose validity byte is not 1. Rows beyond the
    // validity buffer's length count as valid.
    if (r >= data.size() || (r < valid_len && valid[r] != 1)) continue;
    ids.push_back(data[r]);
    // Stores the index into `rows`, not the row number, so that callers can write into
    // per-position output.
    positions.push_back(static_cast<uint32_t>(i));
  }
}

// The ids of `rows` as gather_ids finds them, read in place when the rows are
// every row of a column without nulls (then `identity`: the id at k is that
// of rows[k]).
template <class Id>
struct RowIds {
  std::span<const Id> ids;
  bool identity = false;
  uint32_t position(size_t k, const std::vector<uint32_t>& positions) const {
    // Maps the visitor's index k back to a position in `rows`.
    return identity ? static_cast<uint32_t>(k) : positions[k];
  }
};
using RowNodeIds = RowIds<common::NodeId>;

template <class Id>
RowIds<Id> ids_of(const ValueVector& column, Rows rows, std::vector<Id>& ids, std::vector<uint32_t>& positions) {
  const auto data = column.values<Id>();
  // Identity holds only when `rows` is exactly 0..size-1 in order and the column has no nulls.
  // Rows {0,1,2} of a 3-row column read the data in place, while {0,2} is gathered into `ids`.
  bool identity = !column.has_nulls() && rows.size() == data.size();
  for (size_t i = 0; identity && i < rows.size(); ++i) identity = rows[i] == i;
  if (identity) return {data, true};
  gather_ids(column, rows, ids, positions);
  return {ids, false};
}

RowNodeIds node_ids_of(const ValueVector& column, Rows rows, std::vector<common::NodeId>& ids,
                       std::vector<uint32_t>& positions) {
  return ids_of(column, rows, ids, positions);
}

// Whether `op` holds between two values, as eval_binary_op(l, op, r) giving
// Bool(true); integers are compared without building values.
[[gnu::always_inline]] inline bool comparison_holds(const Value& l, BinaryOp op, const Value& r) {
  // Fast path when both sides are Int64. Every other pairing goes through eval_binary_op, and an
  // absent or non-Boolean result counts as not holding.
  if (l.is(Kind::Int64) && r.is(Kind::Int64)) {
    const int64_t a = l.as_int64(), b = r.as_int64();
    switch (op) {
      case BinaryOp::Eq: return a == b;
      case BinaryOp::Ne: return a != b;
      case BinaryOp::Lt: return a < b;
      case BinaryOp::Le: return a <= b;
      case BinaryOp::Gt: return a > b;
      case BinaryOp::Ge: return a >= b;
      default: break;
    }
  }
  return is_true(eval_binary_op(l, op, r));
}

// The comparison `op` with its operands swapped (k op a as a op' k).
BinaryOp flipped(BinaryOp op) {
  // 5 < x becomes x > 5. Eq and Ne are symmetric and stay unchanged.
  switch (op) {
    case BinaryOp::Lt: return BinaryOp::Gt;
    case BinaryOp::Le: return BinaryOp::Ge;
    case BinaryOp::Gt: return BinaryOp::Lt;
    case BinaryOp::Ge: return BinaryOp::Le;
    default: return op;
  }
}

// The rows at the given positions of `rows`.
std::vector<uint32_t> rows_at(Rows rows, const std::vector<uint32_t>& positions) {
  std::vector<uint32_t> out;
  out.reserve(positions.size());
  for (uint32_t p : positions) out.push_back(rows[p]);
  return out;
}

}  // namespace

ExpressionEvaluator::ExpressionEvaluator(Expression expression, const VariableColumns& columns, GraphReader graph)
    : expression_(std::move(expression)), graph_(std::move(graph)) {
  // Binding writes column indexes into expression_ itself, so it runs on the moved-in copy.
  bind(expression_, columns);
}

// Resolves every variable name to its column once; a node built with a
// position and no name keeps its position.
void ExpressionEvaluator::bind(Expression& expr, const VariableColumns& columns) {
  auto resolve = [&](const std::string& name, Expression::Column& column) {
    // Nodes without a name keep the position they were built with. An unknown name becomes
    // kUnbound.
    if (name.empty()) return;
    auto it = columns.find(name);
    column = it == columns.end() ? Expression::kUnbound : static_cast<Expression::Column>(it->second);
  };
  auto sub = [&](Expression::Ptr& p) {
    if (p) bind(*p, columns);
  };
  std::visit(
      [&](auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Expression::Variable>) {
          resolve(n.name, n.column);
        } else if constexpr (std::is_same_v<N, Expression::LabelTest>) {
          resolve(n.variable, n.column);
          // A label the store does not know yet keeps no id, and rearm() looks it up again before
          // each run.
          if (graph_.has_store()) n.label_id = graph_.store()->find_label_id(n.label);
        } else if constexpr (requires { n.variable; n.column; }) {
          // Catches every other node type that has both a variable and a column field.
          resolve(n.variable, n.column);  // Property, Id, Labels, Type, ExistsSubquery
        } else if constexpr (std::is_same_v<N, Expression::Binary>) {
          sub(n.left);
          sub(n.right);
        } else if constexpr (std::is_same_v<N, Expression::Unary>) {
          sub(n.operand);
        } else if constexpr (std::is_same_v<N, Expression::FunctionCall>) {
          for (auto& a : n.args) bind(a, columns);
        } else if constexpr (std::is_same_v<N, Expression::List>) {
          for (auto& a : n.items) bind(a, columns);
        } else if constexpr (std::is_same_v<N, Expression::Map>) {
          for (auto& entry : n.entries) bind(entry.second, columns);
        } else if constexpr (std::is_same_v<N, Expression::IndexAccess>) {
          sub(n.base);
          sub(n.index);
        } else if constexpr (std::is_same_v<N, Expression::SliceAccess>) {
          sub(n.base);
          sub(n.start);
          sub(n.end);
        } else if constexpr (std::is_same_v<N, Expression::Case>) {
          sub(n.operand);
          for (auto& wt : n.when_clauses) {
            bind(wt.when, columns);
            bind(wt.then, columns);
          }
          sub(n.else_clause);
        } else if constexpr (std::is_same_v<N, Expression::ListComprehension>) {
          // Only the list is read from the row; the rest sees the element alone.
          sub(n.list_expr);
        }
      },
      expr.node);
}

void ExpressionEvaluator::rearm(const RunBinding& run) {
  graph_.view(run.epoch, run.tx);
  // Clears overflow from an earlier run so that it is not reported again.
  overflow_ = {};
  RearmTargets& targets = rearm_targets_;
  // The first call collects pointers into expression_, and later calls reuse them. The tree must
  // therefore not be restructured between runs.
  if (!targets.found) {
    targets.found = true;
    expression_.for_each_node([&](Expression& e) {
      if (auto* literal = std::get_if<Expression::Literal>(&e.node); literal && literal->parameter_slot) {
        targets.parameters.push_back(literal);
      } else if (auto* test = std::get_if<Expression::LabelTest>(&e.node); test && !test->label_id) {
        targets.unknown_labels.push_back(test);
      }
    });
  }
  for (Expression::Literal* literal : targets.parameters) literal->value = run.value(literal->parameter_slot);
  if (!targets.unknown_labels.empty() && graph_.has_store()) {
    // Labels that now resolve are dropped from the retry list; the rest are tried again on the
    // next run.
    std::erase_if(targets.unknown_labels, [&](Expression::LabelTest* test) {
      test->label_id = graph_.store()->find_label_id(test->label);
      return test->label_id.has_value();
    });
  }
}

void ExpressionEvaluator::evaluate(const DataChunk& chunk, Rows rows, Values& out) {
  eval(expression_, chunk, rows, out);
}

Opt ExpressionEvaluator::evaluate(const DataChunk& chunk, size_t row) {
  // Runs the batched path over a one-element span built from a local row number.
  const uint32_t r = static_cast<uint32_t>(row);
  Values out;
  eval(expression_, chunk, Rows(&r, 1), out);
  return std::move(out[0]);
}

void ExpressionEvaluator::append_to(const DataChunk& chunk, Rows rows, ValueVector& out) {
  // A bare column reference copies the cells straight across without building values. Otherwise
  // absent results become no-value cells.
  if (auto column = expression_.column_reference(); column && *column < chunk.columns.size()) {
    out.append_rows(chunk.columns[*column], rows);
    return;
  }
  Values values;
  eval(expression_, chunk, rows, values);
  for (auto& v : values) {
    if (v) out.push_value(std::move(*v));
    else out.push_no_value();
  }
}

std::optional<common::Error> ExpressionEvaluator::fault() const {
  // Any overflow noted since the last reset becomes an integer_overflow error. take_fault() also
  // clears it, so the next check starts fresh.
  if (overflow_.empty()) return std::nullopt;
  return integer_overflow(overflow_);
}

std::optional<common::Error> ExpressionEvaluator::take_fault() {
  auto fault = this->fault();
  overflow_ = {};
  return fault;
}

Opt ExpressionEvaluator::evaluate_constant(const Expression& expression, std::optional<common::Error>* fault) {
  // Only expressions that read no row qualify. A throwaway evaluator with no graph evaluates them
  // once, at a dummy row 0 of an empty chunk.
  if (expression.reads_row()) return std::nullopt;
  ExpressionEvaluator evaluator(Expression::literal(Value::null()), {}, GraphReader());
  const uint32_t row = 0;
  Values out;
  evaluator.eval(expression, DataChunk(), Rows(&row, 1), out);
  if (fault) *fault = evaluator.fault();
  return std::move(out[0]);
}

void ExpressionEvaluator::select(const DataChunk& chunk, Rows rows, std::vector<uint32_t>& passed) {
  select_rows(expression_, chunk, rows, passed);
}

// Rows pass a conjunction when they pass both sides, so each side narrows the
// rows the next one looks at.
void ExpressionEvaluator::select_rows(const Expression& e, const DataChunk& chunk, Rows rows,
                                      std::vector<uint32_t>& passed) {
  if (const auto* b = std::get_if<Expression::Binary>(&e.node)) {
    // For `a AND b`, the right side sees only the rows the left passed, and an empty left result
    // skips the right side entirely.
    if (b->op == BinaryOp::And) {
      std::vector<uint32_t> left;
      select_rows(*b->left, chunk, rows, left);
      if (!left.empty()) select_rows(*b->right, chunk, left, passed);
      return;
    }
    // Comparisons the bulk path declines fall through to generic evaluation below.
    if (is_comparison(b->op) && select_property_comparison(*b, chunk, rows, passed)) return;
  }
  if (const auto* t = std::get_if<Expression::LabelTest>(&e.node)) {
    // label_test writes 1, 0 or kNoValue per position, and only 1 passes.
    label_test(*t, chunk, rows, tested_);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (tested_[i] == 1) passed.push_back(rows[i]);
    }
    return;
  }
  Values values;
  eval(e, chunk, rows, values);
  for (size_t i = 0; i < rows.size(); ++i) {
    // A row passes only when its value is Bool true; null or absent fails.
    if (is_true(values[i])) passed.push_back(rows[i]);
  }
}

void ExpressionEvaluator::label_test(const Expression::LabelTest& t, const DataChunk& chunk, Rows rows,
                                     std::vector<int8_t>& out) {
  // Every position starts without a value. A missing column, a missing store or a non-node column
  // returns early and leaves it so.
  out.assign(rows.size(), kNoValue);
  if (t.column < 0 || static_cast<size_t>(t.column) >= chunk.columns.size() || !graph_.has_store()) return;
  const ValueVector& column = chunk.columns[static_cast<size_t>(t.column)];
  if (column.kind() != VectorKind::NodeId) return;
  const RowNodeIds nodes = node_ids_of(column, rows, ids_, positions_);
  // The visitor's j indexes nodes.ids, and position() maps it back to the row's place in `rows`.
  graph_.visit_node_label(
      nodes.ids, t.label_id, [&](size_t j, bool has) { out[nodes.position(j, positions_)] = has ? 1 : 0; },
      column.visible_to());
}

bool ExpressionEvaluator::select_property_comparison(const Expression::Binary& b, const DataChunk& chunk, Rows rows,
                                                     std::vector<uint32_t>& passed) {
  // Only `property op literal` and `literal op property` are handled. Returning false lets the
  // caller evaluate generically, and returning true means `passed` is complete.
  const bool property_left = b.left->tag() == Tag::Property && b.right->tag() == Tag::Literal;
  const bool property_right = b.right->tag() == Tag::Property && b.left->tag() == Tag::Literal;
  if (!property_left && !property_right) return false;
  const auto& p = std::get<Expression::Property>((property_left ? b.left : b.right)->node);
  const Value& constant = std::get<Expression::Literal>((property_left ? b.right : b.left)->node).value;
  // Without the column, no row has the property, so the comparison has no value and nothing
  // passes.
  if (p.column < 0 || static_cast<size_t>(p.column) >= chunk.columns.size()) return true;  // no row has a value
  const ValueVector& column = chunk.columns[static_cast<size_t>(p.column)];
  // A property of a non-entity column goes back to generic evaluation.
  if (column.kind() != VectorKind::NodeId && column.kind() != VectorKind::EdgeId) return false;
  // Without a store there are no properties, so no row passes.
  if (!graph_.has_store()) return true;
  std::vector<uint8_t>& pass = pass_;
  pass.assign(rows.size(), 0);
  const BinaryOp op = b.op;
  if (constant.is(Kind::Int64)) {
    // An integer bound: the comparison of each integer value chosen once,
    // not per row (a property seen from the right flips the comparison).
    const int64_t c = constant.as_int64();
    const auto with = [&](auto holds) {
      visit_property(p, column, rows, [&](uint32_t i, const Value& v) __attribute__((always_inline)) {
        if (v.is(Kind::Int64)) [[likely]] {
          pass[i] = holds(v.as_int64(), c);
        } else {
          pass[i] = property_left ? comparison_holds(v, op, constant) : comparison_holds(constant, op, v);
        }
      });
    };
    // The comparison lambda is chosen once per call. `5 < n.x` becomes Gt, so rows whose x is
    // greater than 5 pass. Non-integer values keep the original operand order through
    // comparison_holds.
    switch (property_left ? op : flipped(op)) {
      case BinaryOp::Eq: with([](int64_t a, int64_t k) { return a == k; }); break;
      case BinaryOp::Ne: with([](int64_t a, int64_t k) { return a != k; }); break;
      case BinaryOp::Lt: with([](int64_t a, int64_t k) { return a < k; }); break;
      case BinaryOp::Le: with([](int64_t a, int64_t k) { return a <= k; }); break;
      case BinaryOp::Gt: with([](int64_t a, int64_t k) { return a > k; }); break;
      case BinaryOp::Ge: with([](int64_t a, int64_t k) { return a >= k; }); break;
      default: return false;
    }
  } else {
    // Rows without the property are never visited, so their pass flag stays 0.
    visit_property(p, column, rows, [&](uint32_t i, const Value& v) {
      if (property_left ? comparison_holds(v, op, constant) : comparison_holds(constant, op, v)) pass[i] = 1;
    });
  }
  // Without a branch per row: the row is written, and kept when it passed.
  const size_t base = passed.size();
  passed.resize(base + rows.size());
  uint32_t* out = passed.data() + base;
  size_t kept = 0;
  // With rows {4,7,9} and pass {1,0,1}, 4 is written at 0 (kept 1), 7 at 1 (kept 1), and 9
  // overwrites it at 1 (kept 2), giving {4,9}.
  for (size_t i = 0; i < rows.size(); ++i) {
    out[kept] = rows[i];
    kept += pass[i];
  }
  passed.resize(base + kept);
  return true;
}

void ExpressionEvaluator::eval(const Expression& e, const DataChunk& chunk, Rows rows, Values& out) {
  const size_t n = rows.size();
  // Every position starts without a value, and each case fills only the positions that have one.
  out.assign(n, std::nullopt);
  switch (e.tag()) {
    case Tag::Literal: {
      const Value& v = std::get<Expression::Literal>(e.node).value;
      for (auto& o : out) o = v;
      return;
    }
    case Tag::Variable: {
      const auto column = std::get<Expression::Variable>(e.node).column;
      // An unbound or out-of-range column leaves every row without a value.
      if (column < 0 || static_cast<size_t>(column) >= chunk.columns.size()) return;
      const ValueVector& values = chunk.columns[static_cast<size_t>(column)];
      for (size_t i = 0; i < n; ++i) {
        // A no-value cell stays absent, which is distinct from a null value.
        if (!values.is_no_value(rows[i])) out[i] = values.get_value(rows[i]);
      }
      return;
    }
    case Tag::Property: return eval_property(std::get<Expression::Property>(e.node), chunk, rows, out);
    case Tag::Binary: return eval_binary(std::get<Expression::Binary>(e.node), chunk, rows, out);
    case Tag::Unary: {
      const auto& u = std::get<Expression::Unary>(e.node);
      Values operand;
      eval(*u.operand, chunk, rows, operand);
      for (size_t i = 0; i < n; ++i) out[i] = eval_unary_op(u.op, std::move(operand[i]), &overflow_);
      return;
    }
    case Tag::FunctionCall: return eval_function(std::get<Expression::FunctionCall>(e.node), chunk, rows, out);
    case Tag::List: {
      const auto& items = std::get<Expression::List>(e.node).items;
      std::vector<Values> parts(items.size());
      for (size_t k = 0; k < items.size(); ++k) eval(items[k], chunk, rows, parts[k]);
      for (size_t i = 0; i < n; ++i) {
        std::vector<Value> list;
        list.reserve(items.size());
        for (auto& part : parts) {
          if (part[i]) list.push_back(std::move(*part[i]));  // an item without a value is left out
        }
        out[i] = Value::list(std::move(list));
      }
      return;
    }
    case Tag::Map: {
      const auto& entries = std::get<Expression::Map>(e.node).entries;
      std::vector<Values> parts(entries.size());
      for (size_t k = 0; k < entries.size(); ++k) eval(entries[k].second, chunk, rows, parts[k]);
      for (size_t i = 0; i < n; ++i) {
        std::vector<common::MapEntry> map;
        for (size_t k = 0; k < entries.size(); ++k) {
          // Entries without a value are left out of the map.
          if (parts[k][i]) map.push_back({common::PropertyKey(entries[k].first), std::move(*parts[k][i])});
        }
        out[i] = Value::map(std::move(map));
      }
      return;
    }
    case Tag::IndexAccess: {
      const auto& a = std::get<Expression::IndexAccess>(e.node);
      Values base, index;
      eval(*a.base, chunk, rows, base);
      eval(*a.index, chunk, rows, index);
      for (size_t i = 0; i < n; ++i) {
        if (base[i] && index[i]) out[i] = index_value(*base[i], *index[i]);
      }
      return;
    }
    case Tag::SliceAccess: {
      const auto& s = std::get<Expression::SliceAccess>(e.node);
      Values base, start, end;
      eval(*s.base, chunk, rows, base);
      if (s.start) eval(*s.start, chunk, rows, start);
      if (s.end) eval(*s.end, chunk, rows, end);
      for (size_t i = 0; i < n; ++i) {
        if (!base[i]) continue;
        // A bound is passed only when its expression exists and its value is an Int64. Otherwise
        // the start defaults to 0 and the end to the length.
        out[i] = slice_value(*base[i], s.start ? slice_bound(start[i]) : std::nullopt,
                             s.end ? slice_bound(end[i]) : std::nullopt);
      }
      return;
    }
    case Tag::Case: return eval_case(std::get<Expression::Case>(e.node), chunk, rows, out);
    case Tag::Id: {
      const auto column = std::get<Expression::Id>(e.node).column;
      for (size_t i = 0; i < n; ++i) {
        // A node id is tried first, then an edge id; a row holding neither stays without a value.
        if (auto node = node_id_at(chunk, column, rows[i])) {
          out[i] = Value::int64(static_cast<int64_t>(node->value));
        } else if (auto edge = edge_id_at(chunk, column, rows[i])) {
          out[i] = Value::int64(static_cast<int64_t>(edge->value));
        }
      }
      return;
    }
    case Tag::Labels: {
      const auto column = std::get<Expression::Labels>(e.node).column;
      for (size_t i = 0; i < n; ++i) {
        auto node = node_id_at(chunk, column, rows[i]);
        if (!node) continue;
        if (auto labels = graph_.node_labels(*node)) out[i] = Value::list(std::move(*labels));
      }
      return;
    }
    case Tag::Type: {
      const auto column = std::get<Expression::Type>(e.node).column;
      for (size_t i = 0; i < n; ++i) {
        if (auto edge = edge_id_at(chunk, column, rows[i])) out[i] = graph_.edge_type(*edge);
      }
      return;
    }
    case Tag::ListComprehension:
      return eval_comprehension(std::get<Expression::ListComprehension>(e.node), chunk, rows, out);
    case Tag::LabelTest: {
      label_test(std::get<Expression::LabelTest>(e.node), chunk, rows, tested_);
      for (size_t i = 0; i < n; ++i) {
        if (tested_[i] != kNoValue) out[i] = Value::boolean(tested_[i] == 1);
      }
      return;
    }
    case Tag::ExistsSubquery: {
      const auto& x = std::get<Expression::ExistsSubquery>(e.node);
      // Node ids are gathered into the scratch vectors for one batched mark_with_edge call. Rows
      // that are neither a node nor null stay without a value.
      ids_.clear();
      positions_.clear();
      for (size_t i = 0; i < n; ++i) {
        if (auto node = node_id_at(chunk, x.column, rows[i])) {
          ids_.push_back(*node);
          positions_.push_back(static_cast<uint32_t>(i));
        } else if (is_null_at(chunk, x.column, rows[i])) {
          out[i] = Value::boolean(false);  // a null node has no edges
        }
      }
      std::vector<uint8_t> has(ids_.size(), 0);
      graph_.mark_with_edge(ids_, x.direction, x.edge_type, has);
      for (size_t k = 0; k < ids_.size(); ++k) out[positions_[k]] = Value::boolean(has[k] != 0);
      return;
    }
  }
}

void ExpressionEvaluator::eval_property(const Expression::Property& p, const DataChunk& chunk, Rows rows,
                                        Values& out) {
  // Without a store or a column, every row stays without a value.
  if (p.column < 0 || static_cast<size_t>(p.column) >= chunk.columns.size() || !graph_.has_store()) return;
  const ValueVector& column = chunk.columns[static_cast<size_t>(p.column)];
  visit_property(p, column, rows, [&](uint32_t i, const Value& v) { out[i] = v; });
}

template <class F>
void ExpressionEvaluator::visit_property(const Expression::Property& p, const ValueVector& column, Rows rows, F&& f) {
  // Wraps `f` so that the visitor's index is mapped back to a position in `rows`, and null value
  // pointers (a missing property) are skipped.
  const auto each = [&](const auto& ids) {
    return [&](size_t j, const Value* v) __attribute__((always_inline)) {
      if (v) f(ids.position(j, positions_), *v);
    };
  };
  if (column.kind() == VectorKind::NodeId) {
    const auto nodes = ids_of(column, rows, ids_, positions_);
    graph_.visit_node_property(nodes.ids, p.property, each(nodes), column.visible_to());
  } else if (column.kind() == VectorKind::EdgeId) {
    // Edges gather into edge_ids_ but share positions_ with nodes.
    const auto edges = ids_of(column, rows, edge_ids_, positions_);
    graph_.visit_edge_property(edges.ids, p.property, each(edges), column.visible_to());
  }
}

void ExpressionEvaluator::eval_binary(const Expression::Binary& b, const DataChunk& chunk, Rows rows, Values& out) {
  const size_t n = rows.size();
  Values left;
  eval(*b.left, chunk, rows, left);
  if (b.op == BinaryOp::In) {
    Values right;
    eval(*b.right, chunk, rows, right);
    for (size_t i = 0; i < n; ++i) {
      // An absent left side, an absent right side or a non-list right side leaves the row without
      // a value. Otherwise the result is a Boolean found by values_equal.
      if (!left[i] || !right[i] || !right[i]->is(Kind::List)) continue;
      bool found = false;
      for (const auto& item : right[i]->as_list()) {
        if (values_equal(*left[i], item)) {
          found = true;
          break;
        }
      }
      out[i] = Value::boolean(found);
    }
    return;
  }
  // A constant right side is used as it is, not copied per row.
  if (const auto* constant = std::get_if<Expression::Literal>(&b.right->node)) {
    for (size_t i = 0; i < n; ++i) {
      // A literal right side is compared directly, with no per-row vector evaluated for it.
      if (left[i]) out[i] = eval_binary_op(*left[i], b.op, constant->value, &regexes_, &overflow_);
    }
    return;
  }
  Values right;
  eval(*b.right, chunk, rows, right);
  for (size_t i = 0; i < n; ++i) {
    if (left[i] && right[i]) out[i] = eval_binary_op(*left[i], b.op, *right[i], &regexes_, &overflow_);
  }
}

void ExpressionEvaluator::eval_function(const Expression::FunctionCall& f, const DataChunk& chunk, Rows rows,
                                        Values& out) {
  const size_t n = rows.size();
  if (!f.function) return;
  const Function fn = *f.function;
  const auto arity = function_arity(fn);
  // An unresolved function or a wrong argument count leaves every row without a value. An arity of
  // none means any count.
  if (arity && f.args.size() != *arity) return;

  if (fn == Function::Coalesce) {
    // Each argument only for the rows still without a value.
    std::vector<uint32_t> pending(n);
    for (size_t i = 0; i < n; ++i) pending[i] = static_cast<uint32_t>(i);
    for (const auto& arg : f.args) {
      if (pending.empty()) break;
      const std::vector<uint32_t> sub = rows_at(rows, pending);
      Values values;
      eval(arg, chunk, sub, values);
      std::vector<uint32_t> still;
      for (size_t k = 0; k < pending.size(); ++k) {
        // With coalesce(a, b), rows where `a` is null or absent go on to `b`. Each argument is
        // evaluated only on the rows still pending.
        if (values[k] && !values[k]->is_null()) out[pending[k]] = std::move(values[k]);
        else still.push_back(pending[k]);
      }
      pending = std::move(still);
    }
    // Rows with no non-null argument get null, not an absent value.
    for (uint32_t i : pending) out[i] = Value::null();
    return;
  }
  if (takes_variable(fn)) {
    const auto* variable = std::get_if<Expression::Variable>(&f.args[0].node);
    // An argument that is not a plain variable leaves every row without a value.
    if (!variable) return;  // these functions read a variable's column, not a value
    const Expression::Column column = variable->column;
    if (fn == Function::HasLabel) {
      Values labels;
      eval(f.args[1], chunk, rows, labels);
      for (size_t i = 0; i < n; ++i) {
        auto node = node_id_at(chunk, column, rows[i]);
        if (!node || !labels[i] || !labels[i]->is(Kind::String)) continue;
        // Rows for which node_has_label gives none stay without a value.
        if (auto has = graph_.node_has_label(*node, labels[i]->as_string())) out[i] = Value::boolean(*has);
      }
      return;
    }
    Expression::Node node;
    // id, type and labels are rewritten as their dedicated node over the same column, so they
    // reuse eval.
    if (fn == Function::Id) node = Expression::Id{{}, column};
    else if (fn == Function::Type) node = Expression::Type{{}, column};
    else node = Expression::Labels{{}, column};
    eval(Expression{std::move(node)}, chunk, rows, out);
    return;
  }
  Values args;
  eval(f.args[0], chunk, rows, args);
  if (fn == Function::Exists) {
    // Always gives a Boolean: an absent argument counts as false.
    for (size_t i = 0; i < n; ++i) out[i] = Value::boolean(args[i] && !args[i]->is_null());
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (args[i]) out[i] = apply_value_function(fn, *args[i]);
  }
}

void ExpressionEvaluator::eval_case(const Expression::Case& c, const DataChunk& chunk, Rows rows, Values& out) {
  const size_t n = rows.size();
  Values operand;
  std::vector<uint32_t> pending;  // positions in rows not decided yet
  pending.reserve(n);
  if (c.operand) {
    eval(*c.operand, chunk, rows, operand);
    for (size_t i = 0; i < n; ++i) {
      // In a simple CASE, rows without an operand value are never pending, so they stay without a
      // value.
      if (operand[i]) pending.push_back(static_cast<uint32_t>(i));  // no operand value: no value
    }
  } else {
    for (size_t i = 0; i < n; ++i) pending.push_back(static_cast<uint32_t>(i));
  }
  for (const auto& wt : c.when_clauses) {
    if (pending.empty()) return;
    // Each WHEN is evaluated only on pending rows, and its THEN only on the rows it hit. A row hit
    // by the first WHEN is never seen by later clauses.
    std::vector<uint32_t> sub = rows_at(rows, pending);
    Values when;
    eval(wt.when, chunk, sub, when);
    std::vector<uint32_t> hits, still;
    for (size_t k = 0; k < pending.size(); ++k) {
      // Such a row leaves `pending` without a hit, so it stays without a value.
      if (!when[k]) continue;  // a WHEN without a value decides: no value
      // The simple form compares with values_equal; the searched form needs Bool true.
      const bool hit = c.operand ? values_equal(*operand[pending[k]], *when[k]) : is_true(when[k]);
      (hit ? hits : still).push_back(pending[k]);
    }
    if (!hits.empty()) {
      Values then;
      eval(wt.then, chunk, rows_at(rows, hits), then);
      for (size_t k = 0; k < hits.size(); ++k) out[hits[k]] = std::move(then[k]);
    }
    pending = std::move(still);
  }
  if (pending.empty()) return;
  if (!c.else_clause) {
    // Without an ELSE, undecided rows get null.
    for (uint32_t i : pending) out[i] = Value::null();
    return;
  }
  Values otherwise;
  eval(*c.else_clause, chunk, rows_at(rows, pending), otherwise);
  for (size_t k = 0; k < pending.size(); ++k) out[pending[k]] = std::move(otherwise[k]);
}

void ExpressionEvaluator::eval_comprehension(const Expression::ListComprehension& c, const DataChunk& chunk,
                                             Rows rows, Values& out) {
  Values lists;
  eval(*c.list_expr, chunk, rows, lists);
  for (size_t i = 0; i < rows.size(); ++i) {
    // A non-list value leaves the row without a value.
    if (!lists[i] || !lists[i]->is(Kind::List)) continue;
    std::vector<Value> result;
    for (const auto& element : lists[i]->as_list()) {
      // The filter must give Bool true; otherwise the element is skipped.
      if (c.filter_expr && !is_true(eval_element(*c.filter_expr, c.variable, element))) continue;
      if (!c.map_expr) {
        result.push_back(element);
        continue;
      }
      // A mapped value that is absent drops the element from the result.
      if (auto mapped = eval_element(*c.map_expr, c.variable, element)) result.push_back(std::move(*mapped));
    }
    out[i] = Value::list(std::move(result));
  }
}

// The reduced evaluation inside a list comprehension: it knows the element
// (as `variable`) and nothing of the row or the graph.
Opt ExpressionEvaluator::eval_element(const Expression& e, std::string_view variable, const Value& element) {
  switch (e.tag()) {
    case Tag::Literal: return std::get<Expression::Literal>(e.node).value;
    case Tag::Variable:
      // Only the comprehension's variable is known; any other name gives none.
      if (std::get<Expression::Variable>(e.node).name == variable) return element;
      return std::nullopt;
    case Tag::Property: {
      const auto& p = std::get<Expression::Property>(e.node);
      // A property is read only from a map element that is named by the variable.
      if (p.variable != variable || !element.is(Kind::Map)) return std::nullopt;
      if (const Value* v = element.map_find(p.property)) return *v;
      return std::nullopt;
    }
    case Tag::Binary: {
      const auto& b = std::get<Expression::Binary>(e.node);
      auto left = eval_element(*b.left, variable, element);
      // An absent side short-circuits to none before the operator runs.
      if (!left) return std::nullopt;
      auto right = eval_element(*b.right, variable, element);
      if (!right) return std::nullopt;
      return eval_binary_op(*left, b.op, *right, &regexes_, &overflow_);
    }
    case Tag::Unary: {
      const auto& u = std::get<Expression::Unary>(e.node);
      return eval_unary_op(u.op, eval_element(*u.operand, variable, element), &overflow_);
    }
    // Functions, lists, label tests and every other node kind give none here.
    default: return std::nullopt;
  }
}

}  // namespace velmora::execution
