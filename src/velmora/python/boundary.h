#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace velmora::python {

// Thrown by binding code when a Python exception is already set and the call
// must unwind to the boundary.
struct PythonErrorSet {};

// Turns the C++ exception being handled into a Python exception: a
// PyVelmoraError into its RuntimeError or ValueError, std::bad_alloc into
// MemoryError, anything else into SystemError. Call only inside a catch block.
void raise_active_exception() noexcept;

// The boundary of every entry point from the interpreter: runs `body` and
// returns its result, or `failure` with a Python exception set when it threw.
// No C++ exception passes through.
template <class R, class F>
R guard(R failure, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    raise_active_exception();
    return failure;
  }
}

}  // namespace velmora::python
