#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/python/boundary.h"
#include "velmora/python/interrupts.h"
#include "velmora/query/run_gate.h"

namespace velmora::python {

// The interpreter lock as a statement's RunGate: made with the lock held, it
// keeps it until the statement (or the caller) releases it, and takes it back
// when it ends. Between release and its end the work touches no Python object.
class GilGate final : public query::RunGate {
 public:
  // `interrupts`: the call's, told before the lock goes.
  explicit GilGate(Interrupts& interrupts) : interrupts_(interrupts) {}
  ~GilGate() {
    if (state_) restore_thread(state_);
  }
  GilGate(const GilGate&) = delete;
  GilGate& operator=(const GilGate&) = delete;

  void release() override {
    if (state_) return;
    interrupts_.before_release();
    state_ = PyEval_SaveThread();
  }
  bool released() const noexcept { return state_ != nullptr; }

 private:
  Interrupts& interrupts_;
  PyThreadState* state_ = nullptr;
};

}  // namespace velmora::python
