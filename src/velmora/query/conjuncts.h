#pragma once

#include <optional>
#include <string>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velmora/query/logical_plan.h"

namespace velmora::query {

// The parts of a condition joined by AND, in evaluation order (left before
// right); a part is never itself an AND. A condition without AND is its own
// single part.
// Conditions have few parts: they live inline.
using Conjuncts = absl::InlinedVector<const LogicalExpression*, 4>;
Conjuncts conjuncts_of(const LogicalExpression& condition);
// The same parts, to be changed or moved out in place.
std::vector<LogicalExpression*> conjunct_parts(LogicalExpression& condition);
// The same, taking the parts out of `condition`.
std::vector<LogicalExpression> take_conjuncts(LogicalExpression condition);

// The AND of `parts` (at least one), evaluated in their order, as a balanced
// tree so that its height grows with the logarithm of their number.
LogicalExpression conjunction(std::vector<LogicalExpression> parts);

// A label test as patterns write it, 'L' IN labels(v).
struct PatternLabel {
  std::string variable;
  std::string label;
};
std::optional<PatternLabel> pattern_label(const LogicalExpression& e);
// The label test 'label' IN labels(variable).
LogicalExpression label_test(const std::string& variable, const std::string& label);
// The test that `variable` holds a node the query sees, labels(variable) IS
// NOT NULL: false for a null and for any value that is no node.
LogicalExpression node_test(const std::string& variable);

}  // namespace velmora::query
