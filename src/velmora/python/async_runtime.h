#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

namespace velmora::python {

// Work handed to the asynchronous run time by an awaitable method.
class AsyncTask {
 public:
  virtual ~AsyncTask() = default;
  // Runs on a worker thread without the interpreter lock; touches no Python
  // object. The task itself is destroyed with the interpreter lock held.
  virtual void run() = 0;
  // With the interpreter lock held, after run(): the awaited value as a new
  // reference, or nullptr with the exception to raise from `await` set.
  virtual PyObject* outcome() = 0;
};

// Hands `task` to the process-wide worker pool (made on the first call) and
// returns an asyncio future of the calling thread's running event loop that
// resolves with the task's outcome. In order: asyncio.get_running_loop() (its
// RuntimeError propagates and nothing runs), contextvars.copy_context(),
// loop.create_future(), future.add_done_callback() to learn of a
// cancellation; then the task is queued. The outcome is delivered through
// loop.call_soon_threadsafe() in the copied context, unless the future was
// cancelled: cancelling stops the waiting, never the task, which runs to its
// end. When the loop is closed before delivery the outcome is dropped.
//
// At interpreter exit the pool takes no new tasks; exit waits, with the
// interpreter lock released, until the queued and running tasks are done.
// nullptr with an exception set on failure; the task is then not run.
PyObject* submit_async(std::unique_ptr<AsyncTask> task);

}  // namespace velmora::python
