#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "velmora/execution/operator/operator.h"
#include "velmora/execution/operator/scan/node_morsels.h"

namespace velmora::execution {

// Runs copies of one operator that reads its whole input first (see
// PartialInput) on several threads: each copy's input is driven by a scan
// that takes its nodes a morsel at a time from `morsels`, shared by all of
// them. Once every copy has read its part, the others are folded into the
// first, which then emits the rows.
//
// The copies run inside the call of next() that needs them and have ended
// when it returns: every read happens within the statement's run, under
// its view. They watch the stop flag the calling thread watches. Once a
// copy failed the others take no further morsel, and the operator's error
// is that of the copy that failed at the earliest morsel in the scan's
// order: the error the plan would meet on one thread, reading the morsels
// one after another.
class ParallelOperator final : public Operator {
 public:
  // `copies`: at least one; each a PartialInput whose input scan shares `morsels`.
  // The copies after the first start on other threads only once the first,
  // alone on the calling thread, finds that the rest of its morsels would
  // take it `split_after` or longer (0: at once); in a run after one that
  // split (a kept tree's next call), at once.
  ParallelOperator(std::vector<OperatorPtr> copies, std::shared_ptr<NodeMorsels> morsels,
                   std::chrono::nanoseconds split_after = std::chrono::nanoseconds(0));

  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "Parallel"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override {
    return copies_.front()->output_types();
  }

  size_t copies() const noexcept { return copies_.size(); }
  // The copy the others are folded into, which emits the rows.
  Operator& merged() noexcept { return *copies_.front(); }
  // How many times copies were started in this process (for tests and diagnostics).
  static size_t runs() noexcept;
  // How many were made in this process (for tests and diagnostics).
  static size_t made() noexcept;

 private:
  ChunkResult next_chunk() override;
  // Reads every copy's part and folds them into the first.
  OperatorStatus run_copies();

  std::vector<OperatorPtr> copies_;
  std::shared_ptr<NodeMorsels> morsels_;
  std::chrono::nanoseconds split_after_;
  bool merged_ = false;
  // Whether the last run's copies started on other threads.
  bool last_split_ = false;
};

}  // namespace velmora::execution
