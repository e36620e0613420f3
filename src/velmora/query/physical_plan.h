#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::query {

// Name of a column that later steps must not find by name: the right-hand
// copies of join keys and the helper columns of sorting and EXISTS tests.
// Variable names are never empty.
inline constexpr std::string_view kHiddenColumn = "";

// Column names to positions; a name that occurs twice maps to its later column.
using ColumnMap = absl::flat_hash_map<std::string, size_t>;

// A planned subtree: the root operator and, per column of the chunks it
// produces, the column's name and declared type.
struct PhysicalPlan {
  execution::OperatorPtr op;
  std::vector<std::string> columns;
  std::vector<common::LogicalType> types;

  size_t width() const noexcept { return columns.size(); }
  // The first column named `name`.
  std::optional<size_t> find(std::string_view name) const;
  // Every named column to its position (the later one for a repeated name).
  ColumnMap column_map() const;
  bool has_hidden_columns() const;
  // The positions of the columns that have a name.
  std::vector<size_t> named_columns() const;
  void add_column(std::string name, common::LogicalType type) {
    columns.push_back(std::move(name));
    types.push_back(std::move(type));
  }
};

}  // namespace velmora::query
