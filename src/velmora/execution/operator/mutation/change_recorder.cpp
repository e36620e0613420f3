/*
 * Runs the given write unconditionally and reports success, without checking touched entities.
 */
#include "velmora/execution/operator/mutation/change_recorder.h"

namespace velmora::execution {

common::Status ChangeRecorder::write(TouchedEntities, bool, absl::FunctionRef<WriteOutcome()> apply) {
  (void)apply();
  return {};
}

}  // namespace velmora::execution
