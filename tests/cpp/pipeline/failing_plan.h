#pragma once

#include <string>
#include <utility>

#include "velmora/query/logical_plan.h"

namespace velmora::pipeline_test {

// Return <- DeleteNode(s) <- Project(s: 'x', n) <- CreateNode(n:T {fresh: 1}):
// the node is created (with a property key nothing else uses), then the delete
// fails on a text where it expects a node id. A statement that fails half-way.
inline query::LogicalPlan create_then_fail() {
  using query::LogicalExpression;
  using query::LogicalOperator;
  query::CreateNodeOp create;
  query::NewNode& node = create.nodes.emplace_back();
  node.variable = "n";
  node.labels = {"T"};
  node.properties.emplace_back("fresh", LogicalExpression::literal(common::Value::int64(1)));
  query::ProjectOp project;
  project.projections.push_back({LogicalExpression::literal(common::Value::string("x")), std::string("s")});
  project.projections.push_back({LogicalExpression::variable("n"), std::nullopt});
  project.input = query::box(LogicalOperator(std::move(create)));
  query::DeleteNodeOp del;
  del.variable = "s";
  del.input = query::box(LogicalOperator(std::move(project)));
  return query::LogicalPlan{LogicalOperator(std::move(del))};
}

}  // namespace velmora::pipeline_test
