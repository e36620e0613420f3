/*
 * Tests one-row expression evaluation: three-valued logic, what has no value, indexing, slicing,
 * lists, maps, CASE, the built-in functions and list comprehensions. Eval evaluates against a
 * one-row chunk with no graph reads. GraphEval evaluates against a small store of three nodes and
 * two edges, read at chosen epochs and transactions. Each helper builds an ExpressionEvaluator
 * from an expression, the variable-to-column map and a GraphReader, then evaluates row 0. Results
 * are compared through show, where "none" means the expression has no value, which differs from
 * the value Null.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "execution/support/operator_test_support.h"
#include "velmora/execution/expression/evaluator.h"
#include "velmora/execution/expression/expression_predicate.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using E = Expression;
using Op = BinaryOp;
using U = UnaryOp;
using testing::make_chunk;
// Shorthands for the edge directions that ExistsSubquery takes.
constexpr auto Out = common::EdgeDirection::Outgoing;
constexpr auto In = common::EdgeDirection::Incoming;
constexpr auto Both = common::EdgeDirection::Both;

Value I(int64_t i) { return Value::int64(i); }
Value S(std::string_view s) { return Value::string(s); }
E lit(Value v) { return E::literal(std::move(v)); }
E var(std::string n) { return E::variable(std::move(n)); }
E bin(E l, Op op, E r) { return E::binary(std::move(l), op, std::move(r)); }
E un(U op, E e) { return E::unary(op, std::move(e)); }
E call(std::string name, std::vector<E> args) { return E::call(std::move(name), std::move(args)); }
E list(std::vector<E> items) { return {E::List{std::move(items)}}; }
E index(E base, E i) { return {E::IndexAccess{E::box(std::move(base)), E::box(std::move(i))}}; }
// A bound that is absent is stored as a null pointer, meaning that end of the slice is open.
E slice(E base, std::optional<E> start, std::optional<E> end) {
  return {E::SliceAccess{E::box(std::move(base)), start ? E::box(std::move(*start)) : nullptr,
                         end ? E::box(std::move(*end)) : nullptr}};
}
// Builds a list literal expression of integers, such as lst({1, 2}).
E lst(std::vector<int64_t> xs) {
  std::vector<E> items;
  for (auto x : xs) items.push_back(lit(I(x)));
  return list(std::move(items));
}

template <class... Es>
std::vector<E> vec(Es... es) {
  std::vector<E> out;
  (out.push_back(std::move(es)), ...);
  return out;
}

std::string show(const std::optional<Value>& v) { return v ? v->debug_string() : "none"; }

// A one-row chunk: column 0 "x" = Int64 5, column 1 "s" = String "héllo", column 2 "n" = Null.
class Eval : public ::testing::Test {
 protected:
  // A store with no nodes; Eval only reads the row.
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  DataChunk chunk = make_chunk({LogicalType::Kind::Int64, LogicalType::Kind::String, LogicalType::Kind::Int64},
                               {{I(5), S("héllo"), Value()}});
  // "far" maps to column 9, which the three-column chunk does not have. The table shows that
  // IsNull treats it as null.
  VariableColumns columns = {{"x", 0}, {"s", 1}, {"n", 2}, {"far", 9}};

  std::string eval(E e) {
    // The empty epoch and transaction let the reader see the store as it now stands.
    ExpressionEvaluator evaluator(std::move(e), columns, GraphReader(store, {}, {}));
    return show(evaluator.evaluate(chunk, 0));
  }
};

TEST_F(Eval, LogicAndNoValueTable) {
  struct Case {
    E expr;
    std::string expected;
  };
  std::vector<Case> cases;
  // False AND a missing value gives no value, not false, and Not keeps it as no value.
  cases.push_back({bin(lit(Value::boolean(false)), Op::And, var("missing")), "none"});
  cases.push_back({un(U::Not, bin(lit(Value::boolean(false)), Op::And, var("missing"))), "none"});
  cases.push_back({un(U::IsNull, var("missing")), "Bool(true)"});
  cases.push_back({un(U::IsNull, var("far")), "Bool(true)"});
  cases.push_back({un(U::IsNotNull, var("x")), "Bool(true)"});
  cases.push_back({un(U::IsNull, var("n")), "Bool(true)"});
  cases.push_back({bin(lit(I(3)), Op::In, lst({1, 2, 3})), "Bool(true)"});
  cases.push_back({bin(lit(I(3)), Op::In, lst({})), "Bool(false)"});
  // In with a non-list right side has no value.
  cases.push_back({bin(lit(I(3)), Op::In, lit(I(3))), "none"});
  // Null IN [null] is true, as is Null = Null below.
  cases.push_back({bin(var("n"), Op::In, list(vec(lit(Value())))), "Bool(true)"});
  cases.push_back({bin(var("missing"), Op::In, lst({1})), "none"});
  cases.push_back({bin(lit(Value()), Op::Eq, lit(Value())), "Bool(true)"});
  cases.push_back({bin(var("x"), Op::Gt, lit(I(4))), "Bool(true)"});
  cases.push_back({bin(var("x"), Op::Add, var("missing")), "none"});
  // Comparing NaN with a number gives false, not no value.
  cases.push_back({bin(lit(Value::float64(std::nan(""))), Op::Ge, lit(I(1))), "Bool(false)"});
  cases.push_back({bin(lit(Value::timestamp(common::Timestamp(3))), Op::Eq, lit(Value::timestamp(common::Timestamp(3)))),
                   "Bool(true)"});
  for (auto& c : cases) EXPECT_EQ(eval(std::move(c.expr)), c.expected);
}

TEST_F(Eval, OnlyTrueOnBooleanTruePasses) {
  // An ExpressionPredicate passes a row only when the value is exactly Bool true. The integer 1
  // and the string "true" fail.
  std::vector<std::pair<Value, bool>> cases = {{Value(), false}, {I(1), false}, {S("true"), false},
                                               {Value::boolean(false), false}, {Value::boolean(true), true}};
  for (auto& [v, pass] : cases) {
    ExpressionPredicate p(lit(v), columns, store);
    EXPECT_EQ(p.evaluate(chunk, 0), pass) << v.debug_string();
  }
  ExpressionPredicate none(var("missing"), columns, store);
  // An expression with no value fails the predicate.
  EXPECT_FALSE(none.evaluate(chunk, 0));
}

TEST_F(Eval, IndexingAndSlicing) {
  // A negative index counts from the end: -1 on [1, 2, 3] gives 3. Index 3 is past the end and
  // gives no value.
  EXPECT_EQ(eval(index(lst({1, 2, 3}), lit(I(-1)))), "Int64(3)");
  EXPECT_EQ(eval(index(lst({1, 2, 3}), lit(I(3)))), "none");
  // The most negative int64 index gives no value.
  EXPECT_EQ(eval(index(lst({1, 2, 3}), lit(I(std::numeric_limits<int64_t>::min())))), "none");
  // Strings index by character: index 1 of "héllo" is "é", whatever its size in bytes.
  EXPECT_EQ(eval(index(var("s"), lit(I(1)))), "String(\"é\")");
  EXPECT_EQ(eval(index(var("s"), lit(I(-1)))), "String(\"o\")");
  EXPECT_EQ(eval(index(var("s"), lit(I(5)))), "none");
  EXPECT_EQ(eval(index(lit(Value::map({{"a", I(1)}})), lit(S("a")))), "Int64(1)");
  EXPECT_EQ(eval(index(lit(Value::map({{"a", I(1)}})), lit(S("b")))), "none");
  // Start is inclusive and end exclusive: [1, 2, 3, 4] sliced from 1 to 3 gives [2, 3].
  EXPECT_EQ(eval(slice(lst({1, 2, 3, 4}), lit(I(1)), lit(I(3)))), "List([Int64(2), Int64(3)])");
  EXPECT_EQ(eval(slice(lst({1, 2, 3}), lit(I(-1)), std::nullopt)), "List([])");
  EXPECT_EQ(eval(slice(lst({1, 2, 3}), lit(I(1)), lit(I(-1)))), "List([Int64(2), Int64(3)])");
  // String slices also count characters, giving "él".
  EXPECT_EQ(eval(slice(var("s"), lit(I(1)), lit(I(3)))), "String(\"él\")");
  EXPECT_EQ(eval(slice(var("s"), std::nullopt, lit(S("x")))), "String(\"héllo\")");
  EXPECT_EQ(eval(slice(var("x"), std::nullopt, std::nullopt)), "none");
}

TEST_F(Eval, ListMapAndCase) {
  // Elements with no value are dropped from a list literal rather than kept as null.
  EXPECT_EQ(eval(list(vec(lit(I(1)), var("missing"), lit(I(2))))), "List([Int64(1), Int64(2)])");
  std::vector<std::pair<std::string, E>> entries;
  entries.emplace_back("b", lit(I(1)));
  entries.emplace_back("a", lit(I(2)));
  entries.emplace_back("b", lit(I(3)));
  entries.emplace_back("c", var("missing"));
  // For the duplicate key "b" the later entry wins (3), the entry with no value is dropped, and
  // the keys print in sorted order.
  EXPECT_EQ(eval(E{E::Map{std::move(entries)}}), "Map({PropertyKey(\"a\"): Int64(2), PropertyKey(\"b\"): Int64(3)})");

  // Builds one WHEN/THEN pair.
  auto when = [](E w, E t) { return E::WhenThen{std::move(w), std::move(t)}; };
  {  // no operand, nothing true, no else -> Null
    E::Case c;
    c.when_clauses.push_back(when(lit(Value::boolean(false)), lit(I(1))));
    c.when_clauses.push_back(when(lit(Value()), lit(I(2))));
    EXPECT_EQ(eval(E{std::move(c)}), "Null");
  }
  {  // a WHEN without value makes the whole CASE none
    E::Case c;
    c.when_clauses.push_back(when(var("missing"), lit(I(1))));
    c.when_clauses.push_back(when(lit(Value::boolean(true)), lit(I(2))));
    EXPECT_EQ(eval(E{std::move(c)}), "none");
  }
  {  // with operand: equality (1 = 1.0), else
    E::Case c;
    c.operand = E::box(lit(I(1)));
    // The operand is matched by equality, where Int64 1 equals Float64 1.0.
    c.when_clauses.push_back(when(lit(Value::float64(1.0)), lit(S("one"))));
    c.else_clause = E::box(lit(S("other")));
    EXPECT_EQ(eval(E{std::move(c)}), "String(\"one\")");
  }
}

TEST_F(Eval, FunctionTable) {
  struct Case {
    E expr;
    std::string expected;
  };
  std::vector<Case> cases;
  // Builds a call with a single argument.
  auto one = [](std::string name, E arg) {
    std::vector<E> args;
    args.push_back(std::move(arg));
    return call(std::move(name), std::move(args));
  };
  // size counts the characters in "héllo", giving 5.
  cases.push_back({one("size", var("s")), "Int64(5)"});
  cases.push_back({one("LENGTH", lst({1, 2})), "Int64(2)"});
  cases.push_back({one("size", var("x")), "none"});
  cases.push_back({one("toInteger", lit(S("42"))), "Int64(42)"});
  // Integer parsing rejects a leading space and a decimal string, while a float is cut toward
  // zero: -2.9 gives -2.
  cases.push_back({one("tointeger", lit(S(" 42"))), "none"});
  cases.push_back({one("toint", lit(S("4.2"))), "none"});
  cases.push_back({one("toint", lit(Value::float64(-2.9))), "Int64(-2)"});
  // Boolean parsing accepts "TRUE" in any case, but an integer gives no value.
  cases.push_back({one("toBoolean", lit(S("TRUE"))), "Bool(true)"});
  cases.push_back({one("tobool", lit(I(1))), "none"});
  cases.push_back({one("tofloat", lit(I(2))), "Float64(2)"});
  cases.push_back({one("tostring", lit(I(42))), "String(\"42\")"});
  cases.push_back({one("tostring", lit(Value::float64(1.5))), "String(\"1.5\")"});
  cases.push_back({one("tostring", lit(Value::boolean(true))), "String(\"true\")"});
  cases.push_back({one("tostring", var("s")), "String(\"héllo\")"});
  // tostring of Null is Null, but of a missing variable it has no value.
  cases.push_back({one("tostring", var("n")), "Null"});
  cases.push_back({one("tostring", var("missing")), "none"});
  // exists is false both for a missing variable and for a null column.
  cases.push_back({one("exists", var("missing")), "Bool(false)"});
  cases.push_back({one("exists", var("n")), "Bool(false)"});
  cases.push_back({one("exists", var("x")), "Bool(true)"});
  // coalesce with no arguments gives Null. In the next case it skips the null and gives 2.
  cases.push_back({call("coalesce", {}), "Null"});
  {
    std::vector<E> args;
    args.push_back(lit(Value()));
    args.push_back(lit(I(2)));
    args.push_back(var("missing"));
    cases.push_back({call("coalesce", std::move(args)), "Int64(2)"});
  }
  cases.push_back({call("size", {}), "none"});
  cases.push_back({one("nosuchfunction", lit(I(1))), "none"});
  cases.push_back({one("id", lit(I(1))), "none"});  // needs a variable
  cases.push_back({one("id", var("x")), "none"});   // an Int64 column holds no node id
  for (auto& c : cases) EXPECT_EQ(eval(std::move(c.expr)), c.expected);
}

TEST_F(Eval, ListComprehensionSeesOnlyItsVariable) {
  // The comprehension binds e to each element: the filter e > 1 keeps 2 and 3, and the mapping
  // times 10 gives [20, 30].
  E::ListComprehension lc;
  lc.variable = "e";
  lc.list_expr = E::box(lst({1, 2, 3}));
  lc.filter_expr = E::box(bin(var("e"), Op::Gt, lit(I(1))));
  lc.map_expr = E::box(bin(var("e"), Op::Mul, lit(I(10))));
  EXPECT_EQ(eval(E{std::move(lc)}), "List([Int64(20), Int64(30)])");
  E::ListComprehension outer;
  outer.variable = "e";
  outer.list_expr = E::box(lst({1, 2}));
  // Inside a comprehension the outer column "x" is not visible, so the mapping has no value and
  // each element is left out.
  outer.map_expr = E::box(var("x"));  // an outer variable: every element is skipped
  EXPECT_EQ(eval(E{std::move(outer)}), "List([])");
}

// Store-backed lookups: a node a (Person, age 30) -KNOWS-> b, a -LIKES-> c.
class GraphEval : public ::testing::Test {
 protected:
  // a and b carry "Person", c has no label, and only a has an age. Row 0 pairs a with the KNOWS
  // edge. The chunk has room for two rows but its count is 1.
  void SetUp() override {
    a = store->create_node_versioned({"Person"}, common::EpochId(0), common::kSystemTx);
    b = store->create_node_versioned({"Person"}, common::EpochId(0), common::kSystemTx);
    c = store->create_node_versioned({}, common::EpochId(0), common::kSystemTx);
    store->set_node_property(a, "age", I(30));
    knows = store->create_edge_versioned(a, b, "KNOWS", common::EpochId(0), common::kSystemTx);
    likes = store->create_edge_versioned(a, c, "LIKES", common::EpochId(0), common::kSystemTx);
    store->set_edge_property(knows, "since", I(2020));
    chunk = DataChunk::with_capacity(std::vector<LogicalType>{LogicalType::Kind::Node, LogicalType::Kind::Edge}, 2);
    chunk.columns[0].push_node_id(a);
    chunk.columns[1].push_edge_id(knows);
    chunk.count = 1;
  }
  // Variables a and r map to the node and edge columns. The epoch and transaction are optional and
  // are passed to the reader.
  std::string eval(E e, std::optional<common::EpochId> epoch = {}, std::optional<common::TxId> tx = {}) {
    ExpressionEvaluator evaluator(std::move(e), {{"a", 0}, {"r", 1}}, GraphReader(store, epoch, tx));
    return show(evaluator.evaluate(chunk, 0));
  }
  // Builds an existence test for edges of v, with an optional edge type and a direction.
  E exists(std::optional<std::string> type, common::EdgeDirection dir, std::string v = "a") {
    return E{E::ExistsSubquery{std::move(v), std::move(type), dir}};
  }

  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  common::NodeId a, b, c;
  common::EdgeId knows, likes;
  DataChunk chunk;
};

TEST_F(GraphEval, ReadsNodesAndEdges) {
  EXPECT_EQ(eval(E::property("a", "age")), "Int64(30)");
  EXPECT_EQ(eval(E::property("a", "name")), "none");
  EXPECT_EQ(eval(E::property("r", "since")), "Int64(2020)");  // an edge variable reads the edge
  // Id gives the raw id as an Int64, for nodes and edges alike.
  EXPECT_EQ(eval(E{E::Id{"a"}}), "Int64(" + std::to_string(a.value) + ")");
  EXPECT_EQ(eval(E{E::Id{"r"}}), "Int64(" + std::to_string(knows.value) + ")");
  EXPECT_EQ(eval(E{E::Labels{"a"}}), "List([String(\"Person\")])");
  EXPECT_EQ(eval(E{E::Type{"r"}}), "String(\"KNOWS\")");
  // Type of a node variable has no value.
  EXPECT_EQ(eval(E{E::Type{"a"}}), "none");
  EXPECT_EQ(eval(call("type", vec(var("r")))), "String(\"KNOWS\")");
  {
    std::vector<E> args;
    args.push_back(var("a"));
    args.push_back(lit(S("Person")));
    EXPECT_EQ(eval(call("hasLabel", std::move(args))), "Bool(true)");
  }
  // Once a is deleted at epoch 0, its labels and properties have no value.
  store->delete_node_at_epoch(a, common::EpochId(0));
  EXPECT_EQ(eval(E{E::Labels{"a"}}), "none");
  EXPECT_EQ(eval(E::property("a", "age")), "none");
}

// Many edge rows read in one batch: each row gets its own edge's value, and
// only while that edge is visible to the reader's view; the filter form
// agrees with the value form.
TEST_F(GraphEval, EdgePropertiesOfManyRowsFollowTheirEdgesAndTheView) {
  std::vector<common::EdgeId> e;
  for (int64_t i = 0; i < 5; ++i) {
    // Five R edges from b to c, with w = 10 + i except e3, which has no w.
    e.push_back(store->create_edge_versioned(b, c, "R", common::EpochId(0), common::kSystemTx));
    if (i != 3) store->set_edge_property(e.back(), "w", I(10 + i));
  }
  // e2 is deleted at epoch 0. The later edge is created at epoch 5 by transaction 7.
  store->delete_edge_at_epoch(e[2], common::EpochId(0));
  const auto later = store->create_edge_versioned(b, c, "R", common::EpochId(5), common::TxId(7));
  store->set_edge_property(later, "w", I(99));
  // Rows: e0, e1, null, e2 (deleted), e3 (no w), later, e4, e0 again.
  DataChunk rows = DataChunk::with_capacity(std::vector<LogicalType>{LogicalType::Kind::Edge}, 8);
  for (auto id : {e[0], e[1]}) rows.columns[0].push_edge_id(id);
  rows.columns[0].push_null();
  for (auto id : {e[2], e[3], later, e[4], e[0]}) rows.columns[0].push_edge_id(id);
  rows.count = 8;
  // Reversed order, so output position i belongs to chunk row order[i]: position 0 is row 7 (e0
  // again), position 2 is row 5 (later).
  const std::vector<uint32_t> order = {7, 6, 5, 4, 3, 2, 1, 0};
  struct Case {
    common::TxId tx;
    std::vector<std::string> values;  // by row of `order`
  };
  // Both views read at epoch 1. The later edge's 99 shows only to its creator, transaction 7. The
  // deleted edge, the edge without w and the null row have no value.
  const std::vector<Case> cases = {
      {common::TxId(3), {"Int64(10)", "Int64(14)", "none", "none", "none", "none", "Int64(11)", "Int64(10)"}},
      {common::TxId(7), {"Int64(10)", "Int64(14)", "Int64(99)", "none", "none", "none", "Int64(11)", "Int64(10)"}},
  };
  for (const Case& view : cases) {
    SCOPED_TRACE(view.tx.value);
    ExpressionEvaluator value(E::property("r", "w"), {{"r", 0}}, GraphReader(store, common::EpochId(1), view.tx));
    ExpressionEvaluator::Values out;
    value.evaluate(rows, order, out);
    std::vector<std::string> got;
    for (const auto& v : out) got.push_back(show(v));
    EXPECT_EQ(got, view.values);
    ExpressionEvaluator filter(bin(E::property("r", "w"), Op::Ge, lit(I(11))), {{"r", 0}},
                               GraphReader(store, common::EpochId(1), view.tx));
    std::vector<uint32_t> passed, expected;
    filter.select(rows, order, passed);
    // The filter w >= 11 passes rows whose value is neither absent nor 10. Under transaction 3
    // that is rows 6 and 1; under transaction 7 it is rows 6, 5 and 1.
    for (size_t i = 0; i < order.size(); ++i)
      if (view.values[i] != "none" && view.values[i] != "Int64(10)") expected.push_back(order[i]);
    EXPECT_EQ(passed, expected);
  }
}

TEST_F(GraphEval, ExistsFollowsVisibleEdgesOnly) {
  // a has outgoing KNOWS and LIKES edges and no incoming ones. With LIKES and Both, the outgoing
  // LIKES edge counts.
  EXPECT_EQ(eval(exists(std::nullopt, Out)), "Bool(true)");
  EXPECT_EQ(eval(exists("KNOWS", Out)), "Bool(true)");
  EXPECT_EQ(eval(exists("HATES", Out)), "Bool(false)");
  EXPECT_EQ(eval(exists(std::nullopt, In)), "Bool(false)");
  EXPECT_EQ(eval(exists("LIKES", Both)), "Bool(true)");
  // An edge created later by another transaction is not seen at an earlier epoch.
  auto later = store->create_edge_versioned(c, a, "SEES", common::EpochId(5), common::TxId(7));
  (void)later;
  // The incoming SEES edge, created at epoch 5 by transaction 7, is hidden from transaction 3 at
  // epoch 1 and seen by transaction 7.
  EXPECT_EQ(eval(exists("SEES", In), common::EpochId(1), common::TxId(3)), "Bool(false)");
  EXPECT_EQ(eval(exists("SEES", In), common::EpochId(1), common::TxId(7)), "Bool(true)");
  // An edge to a deleted node does not count.
  store->delete_node_at_epoch(c, common::EpochId(0));
  // The LIKES edge still exists but its end node c is deleted, so it no longer counts.
  EXPECT_EQ(eval(exists("LIKES", Out)), "Bool(false)");
}

}  // namespace
}  // namespace velmora::execution
