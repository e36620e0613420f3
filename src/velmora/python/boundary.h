#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <utility>

namespace velmora::python {

// How the Python layer reports failure (two ways, nothing else):
// - A pending Python exception, signalled by the return value: nullptr, an
//   empty PyRef or optional, false, or -1. Every function that touches the
//   interpreter reports this way.
// - A PyResult<T> (error.h) holding a PyVelmoraError, for the layer's own
//   steps whose failure is not yet a Python exception (engine calls, value
//   conversion); the caller raises it with `error().raise()`.
// C++ exceptions are no way of reporting: guard() only stops the ones that
// escape by accident (std::bad_alloc, a fault in a library) at the boundary.

// Turns the C++ exception being handled into a Python exception:
// std::bad_alloc into MemoryError, anything else into SystemError. Call only
// inside a catch block.
void raise_active_exception() noexcept;

// Once interpreter finalization has begun, a thread other than the finalizing
// one that asks for the interpreter lock is ended by the interpreter with
// pthread_exit, which unwinds its stack. The frames of this module must not
// be unwound that way: entry points are noexcept, their destructors touch
// Python objects, and a forced unwind that is caught must not end. Such a
// thread stops where the unwind reaches this module and sleeps until the
// process ends; it holds no engine lock then.
[[noreturn]] void stop_exiting_thread() noexcept;

// The boundary of every entry point from the interpreter: runs `body` and
// returns its result, or `failure` with a Python exception set when it threw.
// No C++ exception passes through.
template <class R, class F>
R guard(R failure, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (abi::__forced_unwind&) {
    stop_exiting_thread();
  } catch (...) {
    raise_active_exception();
    return failure;
  }
}

// PyEval_RestoreThread(state), except that a thread the interpreter ends on
// the way (see stop_exiting_thread) stops here, before anything unwinds.
void restore_thread(PyThreadState* state) noexcept;

// Whether the interpreter has a thread besides the calling one (which holds
// the interpreter lock). Without one, releasing the lock around short engine
// work only costs: nothing else could take it meanwhile.
bool other_python_threads() noexcept;

// Runs `work` with the interpreter lock released and returns its result; the
// lock is taken back before returning, also when `work` throws. For engine
// work that touches no Python object. `work` may wait for engine locks: no
// thread ever waits for the interpreter lock while it holds one, so this
// cannot deadlock.
template <class F>
decltype(auto) without_gil(F&& work) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { restore_thread(state); }
  } reacquire{PyEval_SaveThread()};
  return std::forward<F>(work)();
}

}  // namespace velmora::python
