#include "velmora/python/boundary.h"

#include <unistd.h>

#include <exception>
#include <new>

namespace velmora::python {

void raise_active_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "Internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Internal error: unknown exception");
  }
}

void stop_exiting_thread() noexcept {
  for (;;) pause();
}

void restore_thread(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    stop_exiting_thread();
  }
}

bool other_python_threads() noexcept {
  PyThreadState* self = PyThreadState_Get();
  // A thread that comes meanwhile (made by C code, which does not hold the
  // lock) waits for the lock until the work is done, as for any call that
  // keeps it.
  return PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(self)) != self ||
         PyThreadState_Next(self) != nullptr;
}

}  // namespace velmora::python
