#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// The rows of one input, read by several readers of one tree (an EXISTS
// asked about the rows its filter goes over reads them to find what to ask,
// and the filter reads them again to keep the answered ones): the first
// reader to need them pulls the input to its end and keeps every chunk, and
// each reader hands them out again from its own position.
class SharedRows {
 public:
  explicit SharedRows(OperatorPtr input) : input_(std::move(input)) {}

  // Pulls the input to its end, once per run; the input's error otherwise.
  OperatorStatus fill();
  const std::vector<DataChunk>& chunks() const noexcept { return chunks_; }
  const std::vector<common::LogicalType>& types() const noexcept { return input_->output_types(); }
  ScanOperator* morsel_scan() noexcept { return input_->morsel_scan(); }
  // Every reader passes on its reset and rearm: the input starts over (a
  // second call before any row is read again changes nothing more).
  void reset();
  bool rearm(const RunBinding& run);

 private:
  OperatorPtr input_;
  std::vector<DataChunk> chunks_;
  MemoryCharge charge_;  // the chunks kept
  bool filled_ = false;
};

// One reader of shared rows: every chunk of the input, in order.
class SharedRowsReader final : public Operator {
 public:
  explicit SharedRowsReader(std::shared_ptr<SharedRows> rows) : rows_(std::move(rows)) {}

  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "SharedRows"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return rows_->types(); }
  ScanOperator* morsel_scan() noexcept override { return rows_->morsel_scan(); }

 private:
  ChunkResult next_chunk() override;

  std::shared_ptr<SharedRows> rows_;
  size_t position_ = 0;
};

}  // namespace velmora::execution
