#include "velmora/execution/operator/mutation/write_fault.h"

#include <new>

namespace velmora::execution {

namespace {
thread_local WriteFault* current_fault = nullptr;
}  // namespace

WriteFault::WriteFault(size_t nth, When when) noexcept : nth_(nth), when_(when), outer_(current_fault) {
  current_fault = this;
}

WriteFault::~WriteFault() { current_fault = outer_; }

WriteFault* WriteFault::current() noexcept { return current_fault; }

void WriteFault::before_write() {
  ++writes_;
  if (writes_ == nth_ && when_ == When::BeforeWrite) {
    fired_ = true;
    throw std::bad_alloc();
  }
}

void WriteFault::after_write() {
  if (writes_ == nth_ && when_ == When::AfterWrite && !fired_) {
    fired_ = true;
    throw std::bad_alloc();
  }
}

}  // namespace velmora::execution
