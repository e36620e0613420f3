#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "velmora/query/plan_display.h"

namespace velmora::query {
namespace {

using E = LogicalExpression;
using common::Value;

// A chain of `depth` operators alternating through every kind of child link,
// with expressions that hold subquery plans on the way.
LogicalOperator deep_plan(size_t depth) {
  LogicalOperator op = NodeScanOp{"a", std::nullopt, nullptr};
  for (size_t i = 0; i < depth; ++i) {
    switch (i % 5) {
      case 0:
        op = FilterOp{E::exists(box(NodeScanOp{"b", std::nullopt, nullptr})), box(std::move(op))};
        break;
      case 1:
        op = JoinOp{box(std::move(op)), box(NodeScanOp{"c", std::nullopt, nullptr}), JoinType::Cross, {}};
        break;
      case 2: {
        UnionOp u;
        u.inputs.push_back(std::move(op));
        op = std::move(u);
        break;
      }
      case 3:
        op = LeftJoinOp{box(LogicalOperator()), box(std::move(op)), std::nullopt};
        break;
      default:
        op = ExpandOp{"a", "b", std::nullopt, ExpandDirection::Outgoing, std::nullopt, 1, 1,
                      box(std::move(op))};
    }
  }
  return op;
}

E deep_expression(size_t depth) {
  E e = E::variable("x");
  for (size_t i = 0; i < depth; ++i) {
    switch (i % 4) {
      case 0: e = E::unary(UnaryOp::Not, std::move(e)); break;
      case 1: e = E::binary(std::move(e), BinaryOp::Add, E::literal(Value::int64(1))); break;
      case 2: {
        std::vector<E> args;
        args.push_back(std::move(e));
        e = E::call("f", std::move(args));
        break;
      }
      default: {
        LogicalOperator holder = FilterOp{std::move(e), box(LogicalOperator())};
        e = E::exists(box(std::move(holder)));
      }
    }
  }
  return e;
}

// Runs `job` on a thread with a 256 KiB stack, far too small for a walk
// that recursed once per level of the trees below.
void on_tiny_stack(const std::function<void()>& job) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{256} << 10), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&job)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

constexpr size_t kDeep = 15'000;

// Destroying a plan never recurses: tens of thousands of levels of operators
// or of expressions (reaching through subquery plans) go in constant stack depth.
TEST(LogicalPlan, DestroyingAnyDepthIsSafe) {
  auto op = std::make_unique<LogicalOperator>(deep_plan(kDeep));
  auto e = std::make_unique<E>(deep_expression(kDeep));
  LogicalOperator replaced = deep_plan(kDeep);
  E held = E::binary(deep_expression(kDeep), BinaryOp::Add, E::literal(Value::int64(2)));
  on_tiny_stack([&] {
    op.reset();
    e.reset();
    // Replacing a deep tree, and moving a child over its own ancestor.
    replaced = deep_plan(11);
    held = std::move(*std::get<E::Binary>(held.data).right);
  });
  ASSERT_TRUE(replaced.is(LogicalOperator::Kind::Filter));
  replaced = std::move(*std::get<FilterOp>(replaced.data).input);
  EXPECT_TRUE(replaced.is(LogicalOperator::Kind::Expand));
  EXPECT_EQ(display(held), "Literal(Int64(2))");
}

TEST(LogicalPlan, DeepPlanDisplaysOnOneLine) {
  LogicalOperator op = deep_plan(256);
  const std::string text = display(op);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"(NodeScan(NodeScanOp { variable: "a", label: None, input: None }))"), std::string::npos);
  EXPECT_EQ(text.substr(0, 7), "Filter(");
  // A plan far deeper than any query produces still displays.
  LogicalOperator deep = deep_plan(kDeep);
  E deep_e = deep_expression(kDeep);
  size_t length = 0;
  on_tiny_stack([&] { length = display(deep).size() + display(deep_e).size(); });
  EXPECT_GT(length, kDeep);
}

TEST(LogicalPlan, CloneIsDeep) {
  LogicalOperator op = deep_plan(40);
  LogicalOperator copy = op.clone();
  EXPECT_EQ(display(copy), display(op));
  E e = deep_expression(40);
  EXPECT_EQ(display(e.clone()), display(e));
}

TEST(LogicalPlan, KindsFollowTheTableOrder) {
  EXPECT_EQ(LogicalOperator(EdgeScanOp{}).discriminant(), 1u);
  EXPECT_EQ(LogicalOperator().discriminant(), 19u);
  EXPECT_EQ(LogicalOperator(TripleScanOp{}).discriminant(), 20u);
  EXPECT_EQ(LogicalOperator(BindOp{}).discriminant(), 24u);
  EXPECT_EQ(LogicalOperator(MergeOp{}).discriminant(), 26u);
  EXPECT_EQ(E(E::CountSubquery(nullptr)).kind(), E::Kind::CountSubquery);
  EXPECT_EQ(static_cast<int>(E::Kind::CountSubquery), 17);
  EXPECT_EQ(name_of(LogicalOperator::Kind::Empty), "Empty");
}

}  // namespace
}  // namespace velmora::query
