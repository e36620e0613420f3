#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/expression/evaluator.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::query {

// Name of a column that later steps must not find by name: the right-hand
// copies of join keys and the helper columns of sorting and EXISTS tests.
// Variable names are never empty.
inline constexpr std::string_view kHiddenColumn = "";

// Column names to positions; a name that occurs twice maps to its later column.
using ColumnMap = execution::VariableColumns;

// A planned subtree: the root operator and the name of every column of the
// chunks it produces (their types are the operator's output types).
struct PhysicalPlan {
  execution::OperatorPtr op;
  std::vector<std::string> columns;

  size_t width() const noexcept { return columns.size(); }
  const std::vector<common::LogicalType>& types() const noexcept { return op->output_types(); }
  // The first column named `name`.
  std::optional<size_t> find(std::string_view name) const;
  // Every named column to its position (the later one for a repeated name),
  // as the operators that bind variable names take it.
  ColumnMap column_map() const;
  bool has_hidden_columns() const;
  // The positions of the columns that have a name.
  std::vector<size_t> named_columns() const;
};

}  // namespace velmora::query
