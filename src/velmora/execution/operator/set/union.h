#pragma once

#include <cstddef>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// UNION ALL: the chunks of each child in turn, passed on unchanged (no type
// checks, duplicates kept).
class UnionOperator final : public Operator {
 public:
  UnionOperator(std::vector<OperatorPtr> children, std::vector<common::LogicalType> schema)
      : children_(std::move(children)), schema_(std::move(schema)) {}

  ChunkResult next() override;
  void reset() override;
  std::string_view name() const noexcept override { return "Union"; }

 private:
  std::vector<OperatorPtr> children_;
  std::vector<common::LogicalType> schema_;
  size_t current_ = 0;  // the child being drained
};

}  // namespace velmora::execution
