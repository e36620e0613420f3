#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/vector/key_index.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/vector/value_key.h"

namespace velmora::execution {

// DISTINCT: passes on each row whose key (the key columns, or every input
// column) was not seen before in this run, in input order; one input chunk's
// new rows per output chunk. Keys are ValueKeys: Null cells form one key.
class DistinctOperator final : public Operator {
 public:
  DistinctOperator(OperatorPtr child, std::vector<common::LogicalType> schema,
                   std::optional<std::vector<size_t>> key_columns = std::nullopt)
      : schema_(std::move(schema)), key_columns_(std::move(key_columns)), child_(std::move(child)) {}

  ChunkResult next() override;
  void reset() override;
  std::string_view name() const noexcept override { return "Distinct"; }

 private:
  std::vector<common::LogicalType> schema_;
  std::optional<std::vector<size_t>> key_columns_;
  OperatorPtr child_;
  KeyIndex seen_;
  ValueKey key_;
};

}  // namespace velmora::execution
