#pragma once

#include <cstddef>
#include <span>

#include "velmora/execution/operator/operator.h"
#include "velmora/execution/operator/stop_request.h"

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
  // Called on a copy's thread once it read its input, when it may be
  // merged with copies up to `copies` in all: prepares what absorb_all
  // reads of it, on that thread.
  virtual void prepare_merge(size_t copies) { (void)copies; }
  // Folds in the states of `others` as absorb does, each once; called once
  // a run, for the copies that read the run's other rows. By default one
  // after another, on the calling thread, looking at the stop request
  // before each (a copy's rows or collected values take a while to fold in).
  virtual OperatorStatus absorb_all(std::span<Operator* const> others) {
    for (Operator* other : others) {
      if (stop_requested()) return OperatorError::engine(stopped_error());
      OperatorStatus absorbed = absorb(*other);
      if (!absorbed.ok()) return absorbed;
    }
    return {};
  }
  // The scan that drives the input (see Operator::morsel_scan).
  virtual ScanOperator* input_scan() noexcept = 0;

 protected:
  ~PartialInput() = default;
};

}  // namespace velmora::execution
