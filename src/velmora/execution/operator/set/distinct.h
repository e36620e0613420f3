#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/vector/key_index.h"
#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/vector/value_key.h"

namespace velmora::execution {

// DISTINCT: passes on each row whose key (the key columns, or every input
// column) was not seen before in this run, in input order; one input chunk's
// new rows per output chunk. Keys are ValueKeys: Null cells form one key.
class DistinctOperator final : public Operator {
 public:
  explicit DistinctOperator(OperatorPtr child, std::optional<std::vector<size_t>> key_columns = std::nullopt)
      : key_columns_(std::move(key_columns)), child_(std::move(child)) {}

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override {
    if (!child_->rearm(run)) return false;
    seen_.clear();
    charge_.clear();
    return true;
  }
  std::string_view name() const noexcept override { return "Distinct"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return child_->output_types(); }

 private:
  std::optional<std::vector<size_t>> key_columns_;
  OperatorPtr child_;
  KeyIndex seen_;
  ValueKey key_;
  MemoryCharge charge_;  // the keys seen
};

}  // namespace velmora::execution
