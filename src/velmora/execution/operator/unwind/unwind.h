#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// UNWIND: one output row per element of each non-empty List in the list
// column, carrying the input row's other cells and the element in the last
// column. Each chunk holds one row; the list column's own slot holds Null.
class UnwindOperator final : public Operator {
 public:
  UnwindOperator(OperatorPtr child, size_t list_column, std::string variable,
                 std::vector<common::LogicalType> schema)
      : variable_(std::move(variable)),
        schema_(std::move(schema)),
        child_(std::move(child)),
        list_column_(list_column) {}

  ChunkResult next() override;
  void reset() override;
  std::string_view name() const noexcept override { return "Unwind"; }

  const std::string& variable() const noexcept { return variable_; }

 private:
  DataChunk emit_row();

  std::string variable_;
  std::vector<common::LogicalType> schema_;
  std::optional<DataChunk> current_input_;
  std::optional<common::Value> current_list_;  // the List being unwound
  OperatorPtr child_;
  size_t list_column_;
  size_t current_row_ = 0;       // position among the rows of current_input_
  size_t element_position_ = 0;  // next element of current_list_
};

}  // namespace velmora::execution
