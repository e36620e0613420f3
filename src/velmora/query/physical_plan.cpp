/*
 * Answers name questions about a planned subtree's columns. Every method treats an empty name as
 * hidden, so a hidden column is never found, mapped or listed as named.
 */
#include "velmora/query/physical_plan.h"

#include <algorithm>

namespace velmora::query {

std::optional<size_t> PhysicalPlan::find(std::string_view name) const {
  // An empty name would otherwise match the first hidden column.
  if (name.empty()) return std::nullopt;
  auto it = std::find(columns.begin(), columns.end(), name);
  // Unlike column_map, which keeps the later column of a repeated name, this returns the first
  // one.
  if (it == columns.end()) return std::nullopt;
  return static_cast<size_t>(it - columns.begin());
}

ColumnMap PhysicalPlan::column_map() const {
  ColumnMap map;
  map.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].empty()) map.add(columns[i], i);
  }
  return map;
}

bool PhysicalPlan::has_hidden_columns() const {
  return std::any_of(columns.begin(), columns.end(), [](const std::string& c) { return c.empty(); });
}

std::vector<size_t> PhysicalPlan::named_columns() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].empty()) out.push_back(i);
  }
  return out;
}

}  // namespace velmora::query
