#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "velmora/query/logical_plan_operator.h"

namespace velmora::query {

// A set of variable names, in the order first added. The few names of a
// predicate or a pattern are kept inline and searched in order; a hash index
// joins in once there are many.
class NameSet {
 public:
  bool contains(std::string_view name) const {
    if (names_.size() <= kLinear) {
      for (const auto& n : names_) {
        if (n == name) return true;
      }
      return false;
    }
    return index_.contains(absl::string_view(name.data(), name.size()));
  }
  // Adds `name` unless it is there already.
  void insert(std::string_view name) {
    if (contains(name)) return;
    names_.emplace_back(name);
    if (names_.size() == kLinear + 1) {
      for (const auto& n : names_) index_.emplace(n);
    } else if (names_.size() > kLinear + 1) {
      index_.emplace(std::string(name));
    }
  }
  bool empty() const noexcept { return names_.empty(); }
  size_t size() const noexcept { return names_.size(); }
  auto begin() const noexcept { return names_.begin(); }
  auto end() const noexcept { return names_.end(); }

 private:
  static constexpr size_t kLinear = 8;

  absl::InlinedVector<std::string, 4> names_;
  absl::flat_hash_set<std::string> index_;
};

// Adds the variables an expression reads: Variable names, the variable of a
// Property, Labels, Type and Id, through every subexpression (the variable of
// a list comprehension stays in). A subquery adds every variable named
// anywhere in its plan, which over-approximates the outer variables it uses.
void collect_variables(const LogicalExpression& e, NameSet& out);

// Adds every variable named anywhere in a subtree: the variables operators
// bind or use, and those of every expression (subquery plans included).
void collect_all_variables(const LogicalOperator& op, NameSet& out);

// The names of the columns a subtree's rows carry, where the planner's
// columns for it are known here (scans, expansions, filters, DISTINCT, WITH
// projections and joins of those); none otherwise.
std::optional<NameSet> output_names(const LogicalOperator& op);

}  // namespace velmora::query
