/*
 * Counts the GraphWriter writes made on a thread and throws std::bad_alloc at the nth. Instances
 * nest, and each one restores the outer current_ when destroyed.
 */
#include "velmora/execution/operator/mutation/write_fault.h"

#include <new>

namespace velmora::execution {

WriteFault::WriteFault(size_t nth, When when) noexcept : nth_(nth), when_(when), outer_(current_) { current_ = this; }

WriteFault::~WriteFault() { current_ = outer_; }

void WriteFault::before_write() {
  ++writes_;
  if (writes_ == nth_ && when_ == When::BeforeWrite) {
    fired_ = true;
    throw std::bad_alloc();
  }
}

void WriteFault::after_write() {
  // The !fired_ check stops a second after_write call at the same count from throwing again.
  if (writes_ == nth_ && when_ == When::AfterWrite && !fired_) {
    fired_ = true;
    throw std::bad_alloc();
  }
}

}  // namespace velmora::execution
