/*
 * Finds the longest chain of operators in a plan without recursion, through an explicit stack of
 * operators and expressions, each tagged with its count from the root.
 */
#include "velmora/query/logical_plan_depth.h"

#include "absl/container/inlined_vector.h"
#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {

size_t operator_depth(const LogicalOperator& root) {
  // Each entry: a node and the number of operators above and including it
  // (an expression carries its operator's count).
  using Node = std::variant<const LogicalOperator*, const LogicalExpression*>;
  absl::InlinedVector<std::pair<Node, size_t>, 32> work{{&root, 1}};
  size_t deepest = 0;
  while (!work.empty()) {
    auto [node, depth] = work.back();
    work.pop_back();
    deepest = std::max(deepest, depth);
    // A child operator adds one; an expression keeps its holder's count, so a subquery plan counts
    // on from its operator. Example: a Filter at 1 holding an EXISTS over Expand on NodeScan gives
    // 2 and 3.
    auto on_operator = [&, d = depth](const LogicalOperator& op) { work.emplace_back(&op, d + 1); };
    if (const auto* op = std::get_if<const LogicalOperator*>(&node)) {
      for_each_part(**op, on_operator,
                    [&, d = depth](const LogicalExpression& e) { work.emplace_back(&e, d); });
    } else {
      for_each_part(*std::get<const LogicalExpression*>(node), on_operator,
                    [&, d = depth](const LogicalExpression& e) { work.emplace_back(&e, d); });
    }
  }
  return deepest;
}

}  // namespace velmora::query
