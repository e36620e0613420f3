/*
 * Tests ProjectOperator, which evaluates a list of expressions against each row of a child chunk
 * and resolves bare columns, bound variables and node or edge properties through an LpgStore at a
 * viewing epoch and optional transaction. The fixture builds a store with one live node, one
 * deleted node and a self-loop edge, then replays a single four-row chunk through an optional
 * selection vector. The tests cover several things: selections are applied and the output is
 * compacted, output column types, property reads on null, deleted, missing and non-id cells, and
 * transaction visibility. They also check that resolution errors are raised before any row is
 * looked at.
 */
#include <gtest/gtest.h>

#include <memory>

#include "execution/support/operator_test_support.h"
#include "velmora/execution/operator/project/project_operator.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {
namespace {

using common::NodeId;
using common::EdgeId;
using common::EpochId;
using common::LogicalType;
using common::Value;
using K = LogicalType::Kind;
using testing::drain;
using testing::make_chunk;
using testing::ReplayOperator;

class Project : public ::testing::Test {
 protected:
  // Runs before each test on a fresh store: node a gets a name and an age, node gone gets a name,
  // and r is an edge from a to itself whose weight is 0.5.
  void SetUp() override {
    a = store->create_node_versioned({}, EpochId(0), common::kSystemTx);
    gone = store->create_node_versioned({}, EpochId(0), common::kSystemTx);
    store->set_node_property(a, "name", Value::string("Ann"));
    store->set_node_property(a, "age", Value::int64(30));
    store->set_node_property(gone, "name", Value::string("Gone"));
    // gone is deleted at the same epoch it was created in, so reads at epoch 0 treat it as absent
    // and its name comes back Null even though the property was set.
    store->delete_node_at_epoch(gone, EpochId(0));
    r = store->create_edge_versioned(a, a, "SELF", EpochId(0), common::kSystemTx);
    store->set_edge_property(r, "w", Value::float64(0.5));
  }
  // Node ids travel as Int64 values, so the same value fills both the Node column and the Int64 id
  // column of a row.
  Value id(NodeId n) { return Value::int64(static_cast<int64_t>(n.value)); }
  // Rows: (node, edge, int id, text)
  OperatorPtr child(std::optional<std::vector<uint16_t>> sel = {}) {
    // Row 0 has a, r, a's id and "x". Row 1 is Null except for "y". Row 2 holds the deleted node.
    // Row 3 holds a with a Null edge. sel, when given, limits which of these four rows the
    // projection sees.
    std::vector<std::optional<DataChunk>> chunks;
    chunks.push_back(make_chunk({K::Node, K::Edge, K::Int64, K::String},
                                {{id(a), Value::int64(static_cast<int64_t>(r.value)), id(a), Value::string("x")},
                                 {Value(), Value(), Value(), Value::string("y")},
                                 {id(gone), Value(), id(gone), Value::string("z")},
                                 {id(a), Value(), id(a), Value::string("w")}},
                                std::move(sel)));
    return std::make_unique<ReplayOperator>(std::move(chunks));
  }
  // Binds the variable n to column 0 and reads at epoch 0 with no transaction, so E::variable("n")
  // and E::column(0) resolve to the same cells.
  std::unique_ptr<ProjectOperator> project(std::vector<Expression> items,
                                           std::optional<std::vector<uint16_t>> sel = {}) {
    return std::make_unique<ProjectOperator>(child(std::move(sel)), std::move(items), VariableColumns{{"n", 0}},
                                             store, EpochId(0));
  }

  // Member initialisers run for each test object, so every test gets its own empty store before
  // SetUp fills it.
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  NodeId a, gone;
  EdgeId r;
};

using E = Expression;

// A comma fold over the pack moves each expression into the vector, keeping argument order as
// output column order.
template <class... Es>
std::vector<E> items(Es... es) {
  std::vector<E> out;
  (out.push_back(std::move(es)), ...);
  return out;
}

// Selection {1, 3} keeps only the "y" and "w" rows, so count is 2 and the selection is gone from
// the output. The "y" row has a Null node, so its property, its column 0 and its variable n are
// all Null. The "w" row reads a's name.
TEST_F(Project, ItemsThroughASelection) {
  auto op = project(items(E::column(3), E::literal(Value::int64(7)), E::property_of(0, "name"), E::column(0),
                          E::variable("n")),
                    std::vector<uint16_t>{1, 3});
  auto out = op->next();
  ASSERT_TRUE(out.ok() && out->has_value());
  EXPECT_EQ((*out)->count, 2u);
  EXPECT_FALSE((*out)->selection.has_value());
  const std::string a_id = id(a).debug_string();
  EXPECT_EQ(testing::dump(**out), (std::vector<std::string>{"String(\"y\")|Int64(7)|Null|Null|Null",
                                                          "String(\"w\")|Int64(7)|String(\"Ann\")|" + a_id + "|" + a_id}));
  // The projected Node column still answers get_node_id, so it holds ids rather than plain
  // integers.
  EXPECT_EQ((*out)->columns[3].get_node_id(1), a);
  EXPECT_EQ((*out)->columns[4].get_node_id(1), a);
  EXPECT_EQ(op->name(), "Project");
}

// A bare column reference keeps its column's type (node and edge ids stay
// ids); every other item is of type Any, so values come out as they are.
TEST_F(Project, OutputTypes) {
  // Expected types are Edge for column 1, Node for n through column 0, and String for column 3;
  // the property and the literal are Any.
  auto op = project(items(E::column(1), E::variable("n"), E::column(3), E::property_of(0, "age"),
                          E::literal(Value::int64(1))));
  EXPECT_EQ(op->output_types(), (std::vector<LogicalType>{K::Edge, K::Node, K::String, K::Any, K::Any}));
  auto out = op->next();
  ASSERT_TRUE(out.ok() && out->has_value());
  // The types declared before execution match the runtime types of each produced column.
  for (size_t c = 0; c < 5; ++c) EXPECT_EQ((*out)->columns[c].logical_type(), op->output_types()[c]) << c;
}

// Row 2 uses the deleted node, so every item is Null, including age + 1, because Null plus 1 stays
// Null. In row 3 the edge cell is Null, so only w is Null and 30 + 1 gives 31.
TEST_F(Project, PropertyReads) {
  auto op = project(items(E::property_of(0, "name"),  // deleted node, null cell -> Null
                          E::property_of(2, "name"),  // an Int64 column of ids -> Null
                          E::property("n", "age"),    // numbers come out as numbers
                          E::property_of(1, "w"),     // an edge's property
                          E::property_of(0, "nope"),  // missing -> Null
                          E::binary(E::property("n", "age"), BinaryOp::Add, E::literal(Value::int64(1)))));
  auto d = drain(*op);
  ASSERT_FALSE(d.error);
  EXPECT_EQ(d.rows, (std::vector<std::string>{
                        "String(\"Ann\")|Null|Int64(30)|Float64(0.5)|Null|Int64(31)",
                        "Null|Null|Null|Null|Null|Null",
                        "Null|Null|Null|Null|Null|Null",
                        "String(\"Ann\")|Null|Int64(30)|Null|Null|Int64(31)",
                    }));
}

// Reads happen at the epoch and transaction given: a node another
// transaction created later is not read.
TEST_F(Project, ReadsAtTheViewingEpoch) {
  // This node is created at epoch 5 by transaction 9, after the viewing epoch 1 used below.
  NodeId later = store->create_node_versioned({}, EpochId(5), common::TxId(9));
  store->set_node_property(later, "name", Value::string("Later"));
  // No variables are bound here; only the transaction changes between the two runs.
  auto run = [&](std::optional<common::TxId> tx) {
    std::vector<std::optional<DataChunk>> chunks;
    chunks.push_back(make_chunk({K::Node}, {{id(later)}, {id(a)}}));
    ProjectOperator op(std::make_unique<ReplayOperator>(std::move(chunks)), items(E::property_of(0, "name")), {},
                       store, EpochId(1), tx);
    return drain(op).rows;
  };
  // With no transaction the later node is invisible at epoch 1. Transaction 9 sees its own
  // creation despite the later epoch, while a stays visible in both runs.
  EXPECT_EQ(run(std::nullopt), (std::vector<std::string>{"Null", "String(\"Ann\")"}));
  EXPECT_EQ(run(common::TxId(9)), (std::vector<std::string>{"String(\"Later\")", "String(\"Ann\")"}));
}

TEST_F(Project, ErrorsEvenForEmptyChunks) {
  // Each run feeds one zero-row chunk with three Int64 columns, with x bound to column 0. It
  // returns the error text, "end", or the row count of the produced chunk.
  auto run = [&](E item, bool with_store) {
    std::vector<std::optional<DataChunk>> chunks;
    chunks.push_back(make_chunk({K::Int64, K::Int64, K::Int64}, {}));
    ProjectOperator op(std::make_unique<ReplayOperator>(std::move(chunks)), items(std::move(item)),
                       VariableColumns{{"x", 0}}, with_store ? store : nullptr);
    auto r = op.next();
    return r.ok() ? std::string(r->has_value() ? "chunk " + std::to_string((*r)->count) : "end")
                  : r.error().to_string();
  };
  // Column 5 lies outside the three input columns, and this is reported even though no row is
  // evaluated.
  EXPECT_EQ(run(E::column(5), true), "Invalid value: Column not found: Column 5");
  EXPECT_EQ(run(E::property_of(5, "p"), true), "Invalid value: Column not found: Column 5");
  EXPECT_EQ(run(E::binary(E::column(0), BinaryOp::Add, E::column(7)), true),
            "Invalid value: Column not found: Column 7");
  EXPECT_EQ(run(E::variable("nobody"), true), "Invalid value: Column not found: Column nobody");
  // A missing store only matters for property reads: plain column projection and property access
  // through a bound variable both succeed on the empty chunk.
  EXPECT_EQ(run(E::property_of(0, "p"), false), "Internal error: Store required for property access");
  EXPECT_EQ(run(E::column(0), false), "chunk 0");
  EXPECT_EQ(run(E::property("x", "p"), true), "chunk 0");
}

}  // namespace
}  // namespace velmora::execution
