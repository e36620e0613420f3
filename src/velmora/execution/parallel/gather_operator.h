#pragma once

#include <string_view>
#include <vector>

#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/parallel/partial_input.h"

namespace velmora::execution {

// The rows of a pipeline that runs as copies on several threads: each copy
// keeps the chunks of its part, and the parts are handed out one after the
// other (in no promised order, as rows without ORDER BY are).
class GatherOperator final : public Operator, public PartialInput {
 public:
  explicit GatherOperator(OperatorPtr child) : child_(std::move(child)) {}

  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "Gather"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return child_->output_types(); }

  bool can_merge() const noexcept override { return true; }
  OperatorStatus read_input() override;
  OperatorStatus absorb(Operator& other) override;
  ScanOperator* input_scan() noexcept override { return child_->morsel_scan(); }
  PartialInput* partial_input() noexcept override { return this; }

  // The pipeline itself, for a plan that runs it on one thread after all.
  OperatorPtr release_child() && { return std::move(child_); }

 private:
  ChunkResult next_chunk() override;
  void restart();

  OperatorPtr child_;
  std::vector<DataChunk> chunks_;
  MemoryCharge charge_;  // the chunks not yet handed out
  size_t position_ = 0;
  bool read_ = false;
};

}  // namespace velmora::execution
