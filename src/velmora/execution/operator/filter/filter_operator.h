#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "velmora/execution/expression/expression_predicate.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// Passes on the child's chunks with a selection naming the rows the predicate
// accepts; chunks without such a row are skipped. Rows are never copied.
class FilterOperator final : public Operator {
 public:
  FilterOperator(OperatorPtr child, std::unique_ptr<Predicate> predicate)
      : child_(std::move(child)), predicate_(std::move(predicate)) {}

  ChunkResult next_chunk() override;
  void reset() override { child_->reset(); }
  bool rearm(const RunBinding& run) override { return child_->rearm(run) && predicate_->rearm(run); }
  std::string_view name() const noexcept override { return "Filter"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return child_->output_types(); }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }

 private:
  OperatorPtr child_;
  std::unique_ptr<Predicate> predicate_;
  std::vector<uint32_t> candidates_;  // scratch, reused across chunks
  std::vector<uint32_t> passed_;
};

}  // namespace velmora::execution
