#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/execution/operator/stop_request.h"

namespace velmora::python {

// Ctrl-C while a statement runs. The interpreter runs its SIGINT handler only
// on the main thread and only between bytecodes, never while the engine
// works; so a C handler of this module stands in front of the interpreter's
// (which it calls in turn: the interpreter still learns of every signal and
// its handler still decides what happens) and also raises a stop flag that
// statements run from the main thread watch. Such a statement stops between
// chunks and is undone; back with the interpreter lock, the call lets the
// interpreter run its handler and raises what that raises (KeyboardInterrupt
// by default). A handler that raises nothing lets the call run its statement
// again.
//
// The module's handler is put in place on the main thread's first query and
// again whenever the interpreter's was put back (signal.signal() replaces
// it): before every statement that lets the interpreter lock go, and at most
// once a millisecond before the short ones that keep it (a check is a system
// call). While SIGINT is ignored or has its default action it stays out.
class Interrupts {
 public:
  // Interpreter lock held, before a statement runs on this thread. False,
  // with the exception set, when the interpreter's handler raised for a
  // SIGINT that came before.
  bool begin();
  // Before the statement lets the interpreter lock go (it may take long).
  void before_release();
  // The flag the statement watches: null off the main thread.
  const execution::StopFlag* flag() const noexcept { return flag_; }
  // Interpreter lock held, after a statement that stopped on the flag: runs
  // the interpreter's handlers. True when they raised (the call returns with
  // that exception), false when they did not (the call runs the statement
  // again).
  bool raised();

 private:
  const execution::StopFlag* flag_ = nullptr;
};

}  // namespace velmora::python
