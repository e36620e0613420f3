#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <mutex>

#include "velmora/execution/operator/stop_request.h"

namespace velmora::python {

// Whether the future of a task was cancelled, and the stop flag the task's
// statements watch while it runs: raised by a cancellation that comes before
// the task ended, never left raised afterwards.
class Cancellation {
 public:
  void cancel();
  // Stops the running statement without cancelling the future: its outcome
  // can reach nobody any more.
  void abandon();
  bool cancelled() const;
  const execution::StopFlag& stop() const noexcept { return stop_; }
  // The task ended: a later cancellation raises nothing.
  void finish();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  bool finished_ = false;
  execution::StopFlag stop_;
};

// Work handed to the asynchronous run time by an awaitable method.
class AsyncTask {
 public:
  virtual ~AsyncTask() = default;
  // Runs on a worker thread without the interpreter lock; touches no Python
  // object. The task itself is destroyed with the interpreter lock held. Its
  // statements watch `cancelled`: they stop once the future is cancelled.
  virtual void run(const execution::StopFlag& cancelled) = 0;
  // With the interpreter lock held, after run(): the awaited value as a new
  // reference, or nullptr with the exception to raise from `await` set.
  virtual PyObject* outcome() = 0;
  // The database the task works on (to find it when that closes), or null.
  virtual const void* database() const noexcept { return nullptr; }
};

// Hands `task` to the process-wide worker pool (made on the first call) and
// returns an asyncio future of the calling thread's running event loop that
// resolves with the task's outcome. In order: asyncio.get_running_loop() (its
// RuntimeError propagates and nothing runs), contextvars.copy_context(),
// loop.create_future(), future.add_done_callback() to learn of a
// cancellation; then the task is queued. The outcome is delivered through
// loop.call_soon_threadsafe() in the copied context, unless the future was
// cancelled: cancelling stops the waiting and the task's running statement
// (it is undone), whose outcome is dropped. When the loop is closed before
// delivery the outcome is dropped.
//
// At interpreter exit the pool takes no new tasks and stops the statements
// of the queued and running ones (they are undone, as cancelled ones are:
// nobody can receive their outcome any more); exit waits, with the
// interpreter lock released, until every task is done. Ctrl-C (a signal
// whose handler raises) ends that wait.
// nullptr with an exception set on failure; the task is then not run.
PyObject* submit_async(std::unique_ptr<AsyncTask> task);

// Interpreter lock held, when `database` closes or its Python object goes:
// stops the statements of its queued and running tasks whose event loop is
// closed, whose outcome can therefore reach nobody. Tasks of a loop that is
// still open may yet be awaited and run on.
void stop_unawaitable_tasks(const void* database);

}  // namespace velmora::python
