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
  void SetUp() override {
    a = store->create_node_versioned({}, EpochId(0), common::kSystemTx);
    gone = store->create_node_versioned({}, EpochId(0), common::kSystemTx);
    store->set_node_property(a, "name", Value::string("Ann"));
    store->set_node_property(a, "age", Value::int64(30));
    store->set_node_property(gone, "name", Value::string("Gone"));
    store->delete_node_at_epoch(gone, EpochId(0));
    r = store->create_edge_versioned(a, a, "SELF", EpochId(0), common::kSystemTx);
    store->set_edge_property(r, "w", Value::float64(0.5));
  }
  Value id(NodeId n) { return Value::int64(static_cast<int64_t>(n.value)); }
  // Rows: (node, edge, int id, text)
  OperatorPtr child(std::optional<std::vector<uint16_t>> sel = {}) {
    std::vector<std::optional<DataChunk>> chunks;
    chunks.push_back(make_chunk({K::Node, K::Edge, K::Int64, K::String},
                                {{id(a), Value::int64(static_cast<int64_t>(r.value)), id(a), Value::string("x")},
                                 {Value(), Value(), Value(), Value::string("y")},
                                 {id(gone), Value(), id(gone), Value::string("z")},
                                 {id(a), Value(), id(a), Value::string("w")}},
                                std::move(sel)));
    return std::make_unique<ReplayOperator>(std::move(chunks));
  }
  std::unique_ptr<ProjectOperator> project(std::vector<ProjectExpr> items, std::vector<LogicalType> schema,
                                           std::optional<std::vector<uint16_t>> sel = {}) {
    auto op = ProjectOperator::with_store(child(std::move(sel)), std::move(items), std::move(schema), store);
    EXPECT_TRUE(op.ok());
    return std::move(op).value();
  }

  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  NodeId a, gone;
  EdgeId r;
};

TEST_F(Project, ItemsThroughASelection) {
  std::vector<ProjectExpr> items;
  items.push_back(ProjectExpr::column(3));
  items.push_back(ProjectExpr::constant(Value::int64(7)));
  items.push_back(ProjectExpr::property("name", 0));
  items.push_back(ProjectExpr::column(0));
  auto op = project(std::move(items), {K::String, K::Int64, K::Any, K::Node}, std::vector<uint16_t>{1, 3});
  auto out = op->next();
  ASSERT_TRUE(out.ok() && out->has_value());
  EXPECT_EQ((*out)->count, 2u);
  EXPECT_FALSE((*out)->selection.has_value());
  EXPECT_EQ(testing::dump(**out), (std::vector<std::string>{"String(\"y\")|Int64(7)|Null|Null",
                                                          "String(\"w\")|Int64(7)|String(\"Ann\")|" + id(a).debug_string()}));
  EXPECT_EQ((*out)->columns[3].get_node_id(1), a);
  EXPECT_EQ(op->name(), "Project");
}

TEST_F(Project, PropertyReadsAndCoercion) {
  std::vector<ProjectExpr> items;
  items.push_back(ProjectExpr::property("name", 0));  // deleted node, null cell -> Null
  items.push_back(ProjectExpr::property("name", 2));  // an Int64 column of ids -> Null
  items.push_back(ProjectExpr::property("age", 0));   // Int64 into a String column -> ""
  items.push_back(ProjectExpr::property("age", 0));   // Any keeps it
  items.push_back(ProjectExpr::property("w", 1));     // an edge's property
  items.push_back(ProjectExpr::property("nope", 0));  // missing -> Null
  auto op = project(std::move(items), {K::String, K::Any, K::String, K::Any, K::Float64, K::Any});
  auto d = drain(*op);
  ASSERT_FALSE(d.error);
  EXPECT_EQ(d.rows, (std::vector<std::string>{
                        "String(\"Ann\")|Null|String(\"\")|Int64(30)|Float64(0.5)|Null",
                        "Null|Null|Null|Null|Null|Null",
                        "Null|Null|Null|Null|Null|Null",
                        "String(\"Ann\")|Null|String(\"\")|Int64(30)|Null|Null",
                    }));
}

TEST_F(Project, ErrorsEvenForEmptyChunks) {
  auto run = [&](ProjectExpr item, bool with_store) {
    std::vector<std::optional<DataChunk>> chunks;
    chunks.push_back(make_chunk({K::Int64, K::Int64, K::Int64}, {}));
    std::vector<ProjectExpr> items;
    items.push_back(std::move(item));
    std::unique_ptr<ProjectOperator> op;
    if (with_store) {
      op = ProjectOperator::with_store(std::make_unique<ReplayOperator>(std::move(chunks)), std::move(items),
                                       {K::Any}, store).value();
    } else {
      op = std::make_unique<ProjectOperator>(std::move(items), std::vector<LogicalType>{K::Any},
                                             std::make_unique<ReplayOperator>(std::move(chunks)));
    }
    auto r = op->next();
    return r.ok() ? std::string(r->has_value() ? "chunk " + std::to_string((*r)->count) : "end")
                  : r.error().to_string();
  };
  EXPECT_EQ(run(ProjectExpr::column(5), true), "Invalid value: Column not found: Column 5");
  EXPECT_EQ(run(ProjectExpr::property("p", 5), true), "Invalid value: Column not found: Column 5");
  EXPECT_EQ(run(ProjectExpr::property("p", 0), false), "Internal error: Store required for property access");
  EXPECT_EQ(run(ProjectExpr::column(0), false), "chunk 0");
  auto mismatch = ProjectOperator::with_store(child(), {}, {K::Any}, store);
  EXPECT_FALSE(mismatch.ok());
}

}  // namespace
}  // namespace velmora::execution
