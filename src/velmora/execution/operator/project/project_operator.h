#pragma once

#include <memory>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/logical_type.h"
#include "velmora/execution/expression/evaluator.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// Maps every input chunk to one output chunk with one column per item, each
// the item's value per row (Null where it has none). An item that is a bare
// column reference copies that column and keeps its type; every other item's
// column is of type Any. Graph reads (properties, labels, ...) happen at
// `epoch` and `tx` when given, else at the store's current epoch.
class ProjectOperator final : public Operator {
 public:
  ProjectOperator(OperatorPtr child, std::vector<Expression> items, const VariableColumns& columns = {},
                  std::shared_ptr<core::LpgStore> store = nullptr, std::optional<common::EpochId> epoch = {},
                  std::optional<common::TxId> tx = {});

  ChunkResult next_chunk() override;
  void reset() override { child_->reset(); }
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "Project"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }

 private:
  // Fails when an item reads a column the input lacks, or the graph without a store.
  OperatorStatus check(const ExpressionEvaluator& item, const DataChunk& input) const;

  OperatorPtr child_;
  std::vector<ExpressionEvaluator> items_;
  std::vector<common::LogicalType> types_;
  // The input width every item was last checked against (none yet: the largest size).
  size_t checked_width_ = static_cast<size_t>(-1);
  std::vector<uint32_t> rows_;  // scratch: the physical rows of the input chunk
};

}  // namespace velmora::execution
