// Evaluating many rows at once gives what evaluating each row alone gives,
// and selecting rows keeps exactly those whose value is true.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/expression/evaluator.h"

namespace velmora::execution {
namespace {

using common::EpochId;
using common::LogicalType;
using common::NodeId;
using common::TxId;
using common::Value;
using E = Expression;
using K = LogicalType::Kind;

// Renders a result so assertions can compare them as strings: an empty optional, meaning the
// expression has no value, prints as "none", and anything else prints as its debug_string.
std::string show(const std::optional<Value>& v) { return v ? v->debug_string() : "none"; }

// Short builders for expression trees, so the test tables read as nested calls.
E lit(Value v) { return E::literal(std::move(v)); }
E var(std::string n) { return E::variable(std::move(n)); }
E prop(std::string v, std::string p) { return E::property(std::move(v), std::move(p)); }
E bin(E l, BinaryOp op, E r) { return E::binary(std::move(l), op, std::move(r)); }
template <class... Es>
std::vector<E> vec(Es... es) {
  // Moves each argument into the vector with a fold over the comma operator, because an
  // initializer_list only yields const elements, which cannot be moved from.
  std::vector<E> out;
  (out.push_back(std::move(es)), ...);
  return out;
}

// Nodes with an age (some without), a few deleted, a few created later by
// another transaction; a chunk of rows (node, int, text, list) over them.
class BatchEval : public ::testing::Test {
 protected:
  // Builds 60 nodes, labelled "Odd" or "Even" by parity, and a 300-row chunk whose node column
  // draws from them at random.
  void SetUp() override {
    // A fixed seed keeps the chunk contents and the shuffled row order the same on every run.
    std::mt19937 rng(7);
    for (int i = 0; i < 60; ++i) {
      // For i = 0, 11, 22, 33, 44 and 55 the node is created at epoch 9 by transaction 5, so
      // earlier views of other transactions do not see it.
      const bool later = i % 11 == 0;
      NodeId n = store->create_node_versioned({i % 2 ? "Odd" : "Even"}, later ? EpochId(9) : EpochId(0),
                                              later ? TxId(5) : common::kSystemTx);
      // Nodes with i a multiple of 7 get no integer age: i = 12 gets 12, i = 14 has no age at all.
      if (i % 7 != 0) store->set_node_property(n, "age", Value::int64(i % 13));
      // A multiple of 5 then gets the string "old" as its age, replacing any integer: i = 35 has
      // no integer age and ends with "old". So age may be an integer, a string or absent.
      if (i % 5 == 0) store->set_node_property(n, "age", Value::string("old"));
      // Deletes i = 0, 9, 18 and so on at epoch 0. Node 0 is both deleted and created later.
      if (i % 9 == 0) store->delete_node_at_epoch(n, EpochId(0));
      nodes.push_back(n);
    }
    // Columns n, i, s and l. The last has type any because it holds lists in some rows and
    // integers in others.
    std::vector<LogicalType> types = {K::Node, K::Int64, K::String, LogicalType::any()};
    chunk = DataChunk::with_capacity(types, 300);
    for (int r = 0; r < 300; ++r) {
      // Rows 0, 17, 34 and so on have a null node; the other rows pick a random node, so some
      // nodes appear in several rows.
      if (r % 17 == 0) chunk.columns[0].push_null();
      else chunk.columns[0].push_node_id(nodes[rng() % nodes.size()]);
      // Rows with r % 10 == 3 hold a null integer. The others hold values from -5 to 14, because
      // rng() % 20 gives 0 to 19.
      if (r % 10 == 3) chunk.columns[1].push_null();
      else chunk.columns[1].push_int64(static_cast<int64_t>(rng() % 20) - 5);
      // Each string is one to three copies of 'a', 'b' or 'c', such as "bb". The StartsWith "b"
      // and ^a+$ tests need both matches and misses.
      chunk.columns[2].push_string(common::SharedString(std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3))));
      // Every fourth row holds the list [r % 6, null], so In and Eq meet a null element. The other
      // rows hold the integer r % 6, which is zero when r is a multiple of 6.
      if (r % 4 == 0) chunk.columns[3].push_value(Value::list({Value::int64(r % 6), Value::null()}));
      else chunk.columns[3].push_value(Value::int64(r % 6));
    }
    // The row count is set by hand to match the 300 values pushed into each column.
    chunk.count = 300;
    // Takes 250 of the 300 rows in shuffled order, so batches run over out-of-order selections
    // that skip rows. Position i of a batch result belongs to rows[i].
    for (uint32_t r = 0; r < 300; ++r) rows.push_back(r);
    std::shuffle(rows.begin(), rows.end(), rng);
    rows.resize(250);
  }

  std::vector<E> expressions() {
    std::vector<E> out;
    // Mixes expressions that read the graph, the row or both, and includes ones that can have no
    // value: the unmapped variable "missing", a label test on the integer column, and division by
    // a list.
    out.push_back(prop("n", "age"));
    // Every comparison of an integer property with an integer, either way round.
    for (BinaryOp op : {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Lt, BinaryOp::Le, BinaryOp::Gt, BinaryOp::Ge}) {
      out.push_back(bin(prop("n", "age"), op, lit(Value::int64(6))));
      out.push_back(bin(lit(Value::int64(6)), op, prop("n", "age")));
    }
    // The age property may be an integer or a string, so this compares mixed types.
    out.push_back(bin(prop("n", "age"), BinaryOp::Eq, lit(Value::string("old"))));
    // Compares a property with a column value that is null in some rows.
    out.push_back(bin(prop("n", "age"), BinaryOp::Lt, var("i")));
    out.push_back(bin(bin(var("i"), BinaryOp::Gt, lit(Value::int64(0))), BinaryOp::And,
                      bin(prop("n", "age"), BinaryOp::Le, lit(Value::int64(8)))));
    out.push_back(bin(bin(var("i"), BinaryOp::Gt, lit(Value::int64(10))), BinaryOp::Or,
                      bin(var("s"), BinaryOp::StartsWith, lit(Value::string("b")))));
    out.push_back(bin(var("s"), BinaryOp::Regex, lit(Value::string("^a+$"))));
    // l is a list in every fourth row and an integer otherwise, so the right side of In is
    // sometimes not a list.
    out.push_back(bin(var("i"), BinaryOp::In, var("l")));
    // The divisor is a list in some rows and 0 to 5 in others, including zero, which the constant
    // test shows gives no value.
    out.push_back(bin(var("i"), BinaryOp::Div, var("l")));
    out.push_back(E::unary(UnaryOp::IsNull, prop("n", "age")));
    out.push_back(E::unary(UnaryOp::Not, bin(var("i"), BinaryOp::Eq, var("l"))));
    out.push_back(E::call("coalesce", vec(prop("n", "age"), var("i"), lit(Value::int64(-1)))));
    // "missing" has no column, so every argument that coalesce sees comes from l.
    out.push_back(E::call("coalesce", vec(var("missing"), var("l"))));
    out.push_back(E::call("haslabel", vec(var("n"), lit(Value::string("Odd")))));
    out.push_back(E::call("labels", vec(var("n"))));
    out.push_back(E::call("id", vec(var("n"))));
    out.push_back(E::call("size", vec(var("s"))));
    out.push_back(E::call("tostring", vec(var("i"))));
    // One element never has a value, and ListMapAndCase shows such elements are dropped from the
    // list.
    out.push_back(E::list(vec(var("i"), prop("n", "age"), var("missing"))));
    {
      E::Case c;  // with an operand
      // The operand is compared with each WHEN value: first the literal 1, then l, which is
      // sometimes a list.
      c.operand = E::box(var("i"));
      c.when_clauses.push_back({lit(Value::int64(1)), lit(Value::string("one"))});
      c.when_clauses.push_back({var("l"), prop("n", "age")});
      c.else_clause = E::box(var("s"));
      out.push_back({std::move(c)});
    }
    {
      E::Case c;  // without: conditions, one of which can have no value
      c.when_clauses.push_back({bin(var("i"), BinaryOp::Lt, lit(Value::int64(0))), lit(Value::string("neg"))});
      // This condition can have no value when age is absent, and ListMapAndCase shows that makes
      // the whole CASE have no value.
      c.when_clauses.push_back({bin(prop("n", "age"), BinaryOp::Gt, lit(Value::int64(3))), var("s")});
      out.push_back({std::move(c)});
    }
    {
      // Indexes a string by i, which ranges from -5 to 14 or is null, so indexes fall inside and
      // outside on both ends.
      E::IndexAccess a{E::box(var("s")), E::box(var("i"))};
      out.push_back({std::move(a)});
    }
    {
      E::ListComprehension lc;
      lc.variable = "x";
      lc.list_expr = E::box(var("l"));
      // Null list elements are filtered out before the mapping doubles each one.
      lc.filter_expr = E::box(E::unary(UnaryOp::IsNotNull, var("x")));
      lc.map_expr = E::box(bin(var("x"), BinaryOp::Mul, lit(Value::int64(2))));
      out.push_back({std::move(lc)});
    }
    // No type and direction Both: any edge of n counts.
    out.push_back({E::ExistsSubquery{"n", std::nullopt, common::EdgeDirection::Both}});
    out.push_back(E::label_test("n", "Odd"));
    // The label test on the integer column i, which holds no node ids.
    out.push_back(E::label_test("i", "Odd"));
    out.push_back(bin(E::label_test("n", "Even"), BinaryOp::And, bin(prop("n", "age"), BinaryOp::Gt, var("i"))));
    // A label no node ever carries, under Not.
    out.push_back(E::unary(UnaryOp::Not, E::label_test("n", "Never")));
    return out;
  }

  // For each expression: a batch evaluation, then each row alone, requiring equal results in the
  // same positions. It collects the rows whose single value is Bool true, in order, and select
  // must return exactly those. expressions() is rebuilt per call because each expression is moved
  // into its evaluator.
  void check(std::optional<EpochId> epoch, std::optional<TxId> tx) {
    for (auto& e : expressions()) {
      ExpressionEvaluator evaluator(std::move(e), columns, GraphReader(store, epoch, tx));
      ExpressionEvaluator::Values batch;
      evaluator.evaluate(chunk, rows, batch);
      ASSERT_EQ(batch.size(), rows.size());
      std::vector<uint32_t> want, got;
      for (size_t i = 0; i < rows.size(); ++i) {
        auto single = evaluator.evaluate(chunk, rows[i]);
        ASSERT_EQ(show(batch[i]), show(single)) << "row " << rows[i];
        // Only a Bool true counts; false, Null, non-boolean values and no value are left out.
        if (single && single->is(Value::Kind::Bool) && single->as_bool()) want.push_back(rows[i]);
      }
      evaluator.select(chunk, rows, got);
      EXPECT_EQ(got, want);
    }
  }

  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  std::vector<NodeId> nodes;
  DataChunk chunk;
  std::vector<uint32_t> rows;
  // Maps variable names to chunk column positions. Names not listed here, such as "missing" or
  // "x", have no column.
  VariableColumns columns = {{"n", 0}, {"i", 1}, {"s", 2}, {"l", 3}};
};

// No epoch and no transaction: the reader views the store as it now stands.
TEST_F(BatchEval, AtTheStoreEpoch) { check(std::nullopt, std::nullopt); }
TEST_F(BatchEval, AtAViewingEpochAndTransaction) {
  // Epoch 0 without a transaction hides the nodes created at epoch 9.
  check(EpochId(0), std::nullopt);
  // Epoch 1 with transaction 5 shows the later nodes to the transaction that made them, as
  // ReadsFollowTheViewingEpoch checks.
  check(EpochId(1), TxId(5));
}

// The label test by id answers what `'L' IN labels(n)` answers, row by row and
// in selections, whatever the view, for labels added and removed after the
// nodes were made, and for labels the store never saw.
TEST_F(BatchEval, LabelTestByIdAnswersAsTheLabelList) {
  // nodes[3] ("Odd") also becomes "Even", nodes[4] gains "Late", a label no other node has,
  // nodes[5] loses "Odd" and nodes[2] loses "Even" and so has no label left.
  store->add_label(nodes[3], "Even");
  store->add_label(nodes[4], "Late");
  store->remove_label(nodes[5], "Odd");
  store->remove_label(nodes[2], "Even");
  // Builds the reference form 'label' IN labels(v) from an E::Labels node.
  auto in_labels = [](const char* label, const char* v) {
    return bin(lit(Value::string(label)), BinaryOp::In, E{E::Labels{v}});
  };
  // A column of the nodes visible at (9, 5), marked as found visible there.
  DataChunk marked = DataChunk::with_capacity(std::vector<LogicalType>{K::Node}, nodes.size());
  // Filters the copy in place down to the nodes visible at epoch 9 to transaction 5.
  std::vector<NodeId> visible(nodes.begin(), nodes.end());
  store->retain_visible_nodes(visible, EpochId(9), TxId(5));
  for (NodeId n : visible) marked.columns[0].push_node_id(n);
  marked.count = visible.size();
  // Tags the column as already checked for that view, as a scan would, so the evaluator may meet
  // ids marked for a view other than its own.
  marked.columns[0].mark_visible_to({EpochId(9), TxId(5)});
  std::vector<uint32_t> marked_rows;
  for (uint32_t r = 0; r < visible.size(); ++r) marked_rows.push_back(r);

  struct View {
    std::optional<EpochId> epoch;
    std::optional<TxId> tx;
  };
  // Only the last view matches the mark on the marked chunk; the other two must not trust it.
  for (const View& view : {View{}, View{EpochId(1), std::nullopt}, View{EpochId(9), TxId(5)}}) {
    for (const char* label : {"Odd", "Even", "Late", "Never"}) {
      // A node column, an integer column and a name with no column.
      for (const char* v : {"n", "i", "missing"}) {
        for (const auto& [c, r] : {std::pair{&chunk, &rows}, std::pair{&marked, &marked_rows}}) {
          SCOPED_TRACE(std::string(label) + " of " + v + (c == &marked ? " (marked)" : ""));
          ExpressionEvaluator by_id(E::label_test(v, label), columns, GraphReader(store, view.epoch, view.tx));
          ExpressionEvaluator by_list(in_labels(label, v), columns, GraphReader(store, view.epoch, view.tx));
          ExpressionEvaluator::Values got, want;
          by_id.evaluate(*c, *r, got);
          by_list.evaluate(*c, *r, want);
          // Values are compared row by row before the two selections are compared.
          for (size_t i = 0; i < r->size(); ++i) ASSERT_EQ(show(got[i]), show(want[i])) << "row " << (*r)[i];
          std::vector<uint32_t> got_rows, want_rows;
          by_id.select(*c, *r, got_rows);
          by_list.select(*c, *r, want_rows);
          EXPECT_EQ(got_rows, want_rows);
        }
      }
    }
  }
}

// Graph reads follow the epoch and transaction: a node created later by
// another transaction is read only by that transaction.
TEST_F(BatchEval, ReadsFollowTheViewingEpoch) {
  // nodes[11] was made at epoch 9 by transaction 5 (11 % 11 == 0). Its integer age 11 is replaced
  // by 100.
  store->set_node_property(nodes[11], "age", Value::int64(100));
  DataChunk one = DataChunk::with_capacity(std::vector<LogicalType>{K::Node}, 1);
  one.columns[0].push_node_id(nodes[11]);
  one.count = 1;
  auto read = [&](std::optional<EpochId> epoch, std::optional<TxId> tx) {
    ExpressionEvaluator evaluator(prop("n", "age"), columns, GraphReader(store, epoch, tx));
    return show(evaluator.evaluate(one, 0));
  };
  // At epoch 1 another reader does not see the node, its creator does, and at epoch 9 any reader
  // does.
  EXPECT_EQ(read(EpochId(1), std::nullopt), "none");
  EXPECT_EQ(read(EpochId(1), TxId(5)), "Int64(100)");
  EXPECT_EQ(read(EpochId(9), std::nullopt), "Int64(100)");
}

// Ids marked visible to one view are tested again by a reader at another
// view; a scan marks the ids it emits with its own view.
TEST_F(BatchEval, IdsMarkedForAnotherViewAreTestedAgain) {
  store->set_node_property(nodes[11], "age", Value::int64(100));  // created at epoch 9 by transaction 5
  DataChunk one = DataChunk::with_capacity(std::vector<LogicalType>{K::Node}, 1);
  one.columns[0].push_node_id(nodes[11]);
  one.count = 1;
  // The mark claims the (9, 5) view, but the reader below sees epoch 1 with no transaction, where
  // the node does not exist.
  one.columns[0].mark_visible_to({EpochId(9), TxId(5)});
  for (bool select : {false, true}) {
    ExpressionEvaluator reader(bin(prop("n", "age"), BinaryOp::Gt, lit(Value::int64(1))), columns,
                               GraphReader(store, EpochId(1), std::nullopt));
    std::vector<uint32_t> passed;
    // Only the select pass fills passed; in the evaluate pass it stays empty, so the check below
    // only tests something in the select pass.
    if (select) reader.select(one, std::vector<uint32_t>{0}, passed);
    else EXPECT_EQ(show(reader.evaluate(one, 0)), "none");
    EXPECT_TRUE(passed.empty());
  }
}

// evaluate_constant folds an expression without any row. Reading a variable or property, an
// unknown function, or dividing by zero gives no value, while a Null literal gives the value Null.
TEST(ConstantEvaluation, FoldsWhatReadsNoRow) {
  struct Case {
    E expr;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({E::unary(UnaryOp::Neg, lit(Value::int64(1))), "Int64(-1)"});
  // An integer times a float gives a float: 2 * 1.5 prints as Float64(3).
  cases.push_back({bin(lit(Value::int64(2)), BinaryOp::Mul, lit(Value::float64(1.5))), "Float64(3)"});
  cases.push_back({E::list(vec(lit(Value::int64(1)), E::unary(UnaryOp::Neg, lit(Value::int64(2))))),
                   "List([Int64(1), Int64(-2)])"});
  cases.push_back({E::call("toUpperNope", vec(lit(Value::int64(1)))), "none"});
  cases.push_back({bin(lit(Value::int64(1)), BinaryOp::Div, lit(Value::int64(0))), "none"});
  cases.push_back({lit(Value::null()), "Null"});
  cases.push_back({var("x"), "none"});
  cases.push_back({prop("n", "age"), "none"});
  cases.push_back({bin(lit(Value::int64(1)), BinaryOp::Add, var("x")), "none"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(show(ExpressionEvaluator::evaluate_constant(c.expr)), c.want);
  }
  // reads_row is true once any part reads a variable. reads_graph is true for labels(n) but not
  // for size(n), which only reads the row.
  EXPECT_FALSE(lit(Value::int64(1)).reads_row());
  EXPECT_TRUE(bin(lit(Value::int64(1)), BinaryOp::Add, var("x")).reads_row());
  EXPECT_TRUE(E::call("labels", vec(var("n"))).reads_graph());
  EXPECT_FALSE(E::call("size", vec(var("n"))).reads_graph());
}

// Function names are looked up without regard to case, and some names map to the same function
// (LENGTH gives Size). A call keeps the spelling it was given, and clone keeps the function it
// resolved to.
TEST(Functions, NamesSelectFunctionsWithoutRegardToCase) {
  EXPECT_EQ(function_named("toInteger"), Function::ToInt);
  EXPECT_EQ(function_named("LENGTH"), Function::Size);
  EXPECT_EQ(function_named("hasLabel"), Function::HasLabel);
  EXPECT_EQ(function_named("nope"), std::nullopt);
  const auto call = E::call("TYPE", vec(var("r")));
  EXPECT_EQ(std::get<E::FunctionCall>(call.node).function, Function::Type);
  // Checks that batch evaluation and row selection agree with one-row evaluation over a chunk with
  // nulls, repeats and mixed types, read at several epochs and transactions.
  EXPECT_EQ(std::get<E::FunctionCall>(call.node).name, "TYPE");
  const auto copy = call.clone();
  EXPECT_EQ(std::get<E::FunctionCall>(copy.node).function, Function::Type);
}

}  // namespace
}  // namespace velmora::execution
