#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "velmora/common/logical_type.h"
#include "velmora/common/result.h"
#include "velmora/query/logical_plan.h"

namespace velmora::query {

struct VariableInfo {
  std::string name;
  common::LogicalType data_type;
  bool is_node = false;
  bool is_edge = false;
};

// The variables visible at a point of the plan, in the order first bound.
// The few variables of a query are kept inline and searched in order; a hash
// index joins in once there are many.
class BindingContext {
 public:
  // Appends `name` when it is new; the info replaces an earlier one.
  void add_variable(const std::string& name, VariableInfo info);
  bool contains(std::string_view name) const { return position(name) != kAbsent; }
  const VariableInfo* find(std::string_view name) const;
  // The names in the order first bound.
  std::vector<std::string> order() const;
  // Adds every variable of `other`, in its order.
  void merge(BindingContext other);

 private:
  static constexpr size_t kAbsent = static_cast<size_t>(-1);
  static constexpr size_t kLinear = 8;

  size_t position(std::string_view name) const;

  absl::InlinedVector<VariableInfo, 4> infos_;      // in binding order; `name` is the key
  absl::flat_hash_map<std::string, size_t> index_;  // name -> position, beyond kLinear names
};

// Checks a plan's variables: every name an operator or expression uses must
// be produced below it, and an expansion must start from a node. Operators
// bind their variables bottom-up; a Project, or an Aggregate, makes only its
// own output columns visible above it; the two sides of a join add up.
// A subquery plan is checked where its expression stands: it sees the names
// visible there besides its own, and binds nothing outside. Failures are semantic query errors without
// position: "Undefined variable 'm'", "Undefined variable 'm' in property
// access", "Undefined variable 'a' in EXPAND", ... The walk keeps its own work
// list, so a plan of any depth is checked without deep recursion.
class Binder {
 public:
  // The variables visible at the root, or the first failure in walk order
  // (children before their operator, left before right).
  common::Result<BindingContext> bind(const LogicalPlan& plan);

  // Binds a subtree; on success `context` holds the names visible above it.
  common::Status bind_operator(const LogicalOperator& op);

  // Every variable the expression reads must be in `context` (names starting
  // with "_anon_" are exempt), also inside its subquery plans.
  common::Status validate_expression(const LogicalExpression& e) const;

  BindingContext context;
};

}  // namespace velmora::query
