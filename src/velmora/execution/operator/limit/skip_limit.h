#pragma once

#include <cstddef>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// SKIP n: drops the first n rows of its input. Whole chunks are dropped or
// passed on untouched; only the chunk that straddles the boundary is rebuilt.
class SkipOperator final : public Operator {
 public:
  SkipOperator(OperatorPtr child, size_t n) : child_(std::move(child)), n_(n) {}

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override {
    if (!child_->rearm(run)) return false;
    counter_ = 0;
    return true;
  }
  std::string_view name() const noexcept override { return "Skip"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return child_->output_types(); }

 private:
  OperatorPtr child_;
  size_t n_;
  size_t counter_ = 0;  // rows skipped so far
};

// LIMIT n: passes on at most n rows and stops pulling its input once it has.
class LimitOperator final : public Operator {
 public:
  LimitOperator(OperatorPtr child, size_t n) : child_(std::move(child)), n_(n) {}

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override {
    if (!child_->rearm(run)) return false;
    counter_ = 0;
    return true;
  }
  std::string_view name() const noexcept override { return "Limit"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return child_->output_types(); }

 private:
  OperatorPtr child_;
  size_t n_;
  size_t counter_ = 0;  // rows returned so far
};

// The rows of `chunk` from row position `from` for `n` rows, copied into a new
// chunk with the same column types and no selection.
DataChunk copy_row_range(const DataChunk& chunk, size_t from, size_t n);

}  // namespace velmora::execution
