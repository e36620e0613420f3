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
// column, carrying the input row's other cells and the element in a last
// column of type Any. Each chunk holds one row; the list column's own slot
// holds Null.
class UnwindOperator final : public Operator {
 public:
  UnwindOperator(OperatorPtr child, size_t list_column, std::string variable)
      : variable_(std::move(variable)),
        schema_(child->output_types()),
        child_(std::move(child)),
        list_column_(list_column) {
    schema_.push_back(common::LogicalType::any());
  }

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override {
    if (!child_->rearm(run)) return false;
    current_input_.reset();
    current_list_.reset();
    current_row_ = 0;
    element_position_ = 0;
    return true;
  }
  std::string_view name() const noexcept override { return "Unwind"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return schema_; }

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
