#pragma once

#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// An operator that reads its whole input before its first row (an
// aggregation, ...) and whose copies can each read a part of the rows of its
// input, to be folded into one afterwards: the copies of a pipeline run on
// several threads, each over the morsels of the same scan it takes.
class PartialInput {
 public:
  // Whether the states of copies can be folded into one.
  virtual bool can_merge() const noexcept = 0;
  // Reads the whole input into the operator's state; next() then only emits.
  virtual OperatorStatus read_input() = 0;
  // Folds in the state of `other`, a copy of this operator (planned the
  // same) that read other rows; both have read their input. `other` is left
  // spent: only reset or rearm bring it back.
  virtual OperatorStatus absorb(Operator& other) = 0;
  // The scan that drives the input (see Operator::morsel_scan).
  virtual ScanOperator* input_scan() noexcept = 0;

 protected:
  ~PartialInput() = default;
};

}  // namespace velmora::execution
