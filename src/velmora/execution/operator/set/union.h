#pragma once

#include <cstddef>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// UNION ALL: the chunks of each child in turn (duplicates kept). A column
// keeps its type where every child gives it the same type and is of type Any
// where they differ; a child's chunk is passed on unchanged unless one of its
// columns is stored otherwise than its output type says, in which case that
// column is rewritten to it.
class UnionOperator final : public Operator {
 public:
  explicit UnionOperator(std::vector<OperatorPtr> children);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "Union"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return schema_; }

 private:
  void conform(DataChunk& chunk) const;

  std::vector<OperatorPtr> children_;
  std::vector<common::LogicalType> schema_;
  size_t current_ = 0;  // the child being drained
};

}  // namespace velmora::execution
