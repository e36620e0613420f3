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

}  // namespace velmora::python
