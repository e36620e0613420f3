#include "velmora/query/logical_plan_teardown.h"

#include <utility>
#include <vector>

#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {

namespace {

// Nodes without parts (leaves, and what is left of a node moved from) die in place.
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
      break;
  }
  bool any = false;
  for_each_part(e, [&](const LogicalOperator&) { any = true; }, [&](const LogicalExpression&) { any = true; });
  return any;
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

template <class Node>
void dismantle_node(Node& node) noexcept {
  WorkList work;
  work.take_parts(node);
  work.drain();
}

// Nodes being destroyed by recursion on this thread, and how many may be.
thread_local int recursive_destructions = 0;
constexpr int kMaxRecursiveDestructions = 64;

// The payload is replaced by the part-less `Leaf` in place, so its parts die
// in their own destructors while this node counts as one level of recursion.
template <class Leaf, class Node>
void destroy_payload(Node& node) noexcept {
  if (recursive_destructions >= kMaxRecursiveDestructions) {
    dismantle_node(node);
    return;
  }
  ++recursive_destructions;
  node.data.template emplace<Leaf>();
  --recursive_destructions;
}

}  // namespace

void destroy_contents(LogicalExpression& e) noexcept {
  if (has_parts(e)) destroy_payload<LogicalExpression::Literal>(e);
}

void destroy_contents(LogicalOperator& op) noexcept {
  if (!op.is(LogicalOperator::Kind::Empty)) destroy_payload<std::monostate>(op);
}

void dismantle(LogicalExpression& e) noexcept {
  if (has_parts(e)) dismantle_node(e);
}

void dismantle(LogicalOperator& op) noexcept {
  if (!op.is(LogicalOperator::Kind::Empty)) dismantle_node(op);
}

}  // namespace velmora::query
