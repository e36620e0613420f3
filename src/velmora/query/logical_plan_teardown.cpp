#include "velmora/query/logical_plan_teardown.h"

#include <utility>
#include <vector>

#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {

namespace {

// Expressions without parts die in place.
bool has_parts(const LogicalExpression& e) noexcept {
  switch (e.kind()) {
    case LogicalExpression::Kind::Literal:
    case LogicalExpression::Kind::Variable:
    case LogicalExpression::Kind::Property:
    case LogicalExpression::Kind::Parameter:
    case LogicalExpression::Kind::Labels:
    case LogicalExpression::Kind::Type:
    case LogicalExpression::Kind::Id:
      return false;
    default:
      return true;
  }
}

class WorkList {
 public:
  template <class Node>
  void take_parts(Node& node) {
    for_each_part(
        node, [&](LogicalOperator& op) { operators_.push_back(std::move(op)); },
        [&](LogicalExpression& e) {
          if (has_parts(e)) expressions_.push_back(std::move(e));
        });
  }

  // Each node taken off the list gives its parts to the list and is then
  // destroyed without any parts left.
  void drain() {
    while (!operators_.empty() || !expressions_.empty()) {
      if (!expressions_.empty()) {
        LogicalExpression e = std::move(expressions_.back());
        expressions_.pop_back();
        take_parts(e);
      } else {
        LogicalOperator op = std::move(operators_.back());
        operators_.pop_back();
        take_parts(op);
      }
    }
  }

 private:
  std::vector<LogicalOperator> operators_;
  std::vector<LogicalExpression> expressions_;
};

bool has_parts(const LogicalOperator& op) noexcept {
  bool any = false;
  for_each_part(op, [&](const LogicalOperator&) { any = true; }, [&](const LogicalExpression&) { any = true; });
  return any;
}

// True when some part of `node` has parts of its own: only then can the
// plain destruction of `node` go more than two levels deep.
template <class Node>
bool has_grandparts(const Node& node) noexcept {
  bool deep = false;
  for_each_part(
      node, [&](const LogicalOperator& op) { deep = deep || has_parts(op); },
      [&](const LogicalExpression& e) { deep = deep || has_parts(e); });
  return deep;
}

template <class Node>
void dismantle_node(Node& node) noexcept {
  if (!has_grandparts(node)) return;
  WorkList work;
  work.take_parts(node);
  work.drain();
}

}  // namespace

namespace {

// Nodes being destroyed by recursion on this thread, and how many may be.
thread_local int recursive_destructions = 0;
constexpr int kMaxRecursiveDestructions = 64;

template <class Node>
void destroy_node_contents(Node& node) noexcept {
  if (recursive_destructions >= kMaxRecursiveDestructions) {
    dismantle(node);
    return;
  }
  ++recursive_destructions;
  {
    // The parts die here, each through its own destructor.
    typename Node::Data doomed(std::move(node.data));
  }
  --recursive_destructions;
}

}  // namespace

void destroy_contents(LogicalExpression& e) noexcept {
  if (has_parts(e)) destroy_node_contents(e);
}

void destroy_contents(LogicalOperator& op) noexcept {
  if (!op.is(LogicalOperator::Kind::Empty)) destroy_node_contents(op);
}

void dismantle(LogicalExpression& e) noexcept {
  if (has_parts(e)) dismantle_node(e);
}

void dismantle(LogicalOperator& op) noexcept {
  if (!op.is(LogicalOperator::Kind::Empty)) dismantle_node(op);
}

}  // namespace velmora::query
