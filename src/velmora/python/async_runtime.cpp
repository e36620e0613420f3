#include "velmora/python/async_runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "velmora/python/boundary.h"
#include "velmora/python/py_ref.h"

namespace velmora::python {

namespace {

// The pool grows by one thread whenever a task finds no idle worker to take
// it, up to max_workers() (tasks block on engine work, so they do not share
// workers; more of them than processors would only take turns, and a task
// beyond them waits in the queue); a worker idle for kKeepAlive ends.
size_t max_workers() {
  static const size_t n = std::clamp<size_t>(2 * size_t{std::thread::hardware_concurrency()}, 4, 64);
  return n;
}
constexpr auto kKeepAlive = std::chrono::seconds(2);
// How often exit's wait for the tasks looks for a signal to handle.
constexpr auto kSignalCheck = std::chrono::milliseconds(20);

// One submitted task with the Python objects of its delivery. The Python
// references are owned and dropped only with the interpreter lock held.
struct Job {
  Job(std::unique_ptr<AsyncTask> t, PyObject* l, PyObject* f, PyObject* c, std::shared_ptr<Cancellation> flag)
      : task(std::move(t)), loop(l), future(f), context(c), cancelled(std::move(flag)) {}
  Job(Job&& other) noexcept
      : task(std::move(other.task)),
        loop(std::exchange(other.loop, nullptr)),
        future(std::exchange(other.future, nullptr)),
        context(std::exchange(other.context, nullptr)),
        cancelled(std::move(other.cancelled)),
        failure(std::move(other.failure)) {}
  Job& operator=(Job&&) = delete;
  // A job still holding references when destroyed leaks them: it may be
  // destroyed without the interpreter lock.
  ~Job() = default;

  std::unique_ptr<AsyncTask> task;
  PyObject* loop;
  PyObject* future;
  PyObject* context;
  std::shared_ptr<Cancellation> cancelled;
  std::string failure;  // why run() did not complete, when it threw

  // Interpreter lock held.
  void drop_python_references() {
    Py_CLEAR(loop);
    Py_CLEAR(future);
    Py_CLEAR(context);
  }
};

// The worker pool. Made on first use and never destroyed: its threads are
// detached and may outlive every static object of the process.
class Runtime {
 public:
  // Queues the job and returns nullptr, or leaves the job untouched and
  // returns why not: the interpreter exits, or no worker can be started.
  const char* submit(Job& job) {
    std::unique_lock lock(mutex_);
    if (closed_) return "cannot start an asynchronous query while the interpreter exits";
    // Idle workers not yet woken still count as idle: each takes one queued job.
    if (queue_.size() >= idle_ && workers_ < max_workers()) {
      try {
        std::thread([this] { work(); }).detach();
        ++workers_;
      } catch (const std::system_error&) {
        if (workers_ == 0) return "cannot start a worker thread";
      }
    }
    queue_.push_back(std::move(job));
    ++pending_;
    wake_.notify_one();
    return nullptr;
  }

  // At interpreter exit, interpreter lock held: takes no new task, asks the
  // statements of the queued and running ones to stop, waits with the lock
  // released until every task is done, then drops the Python references that
  // deliveries left behind. False with an exception set when a signal
  // handler raised meanwhile: the tasks left run on, and their references
  // are never dropped.
  bool shut_down() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (Job& job : queue_) job.cancelled->abandon();
      for (Job* job : running_) job->cancelled->abandon();
    }
    for (;;) {
      const bool done = without_gil([&] {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, kSignalCheck, [&] { return pending_ == 0; });
      });
      if (done) break;
      if (PyErr_CheckSignals() < 0) return false;
    }
    std::vector<Job> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(undelivered_);
    }
    for (Job& job : left) job.drop_python_references();
    return true;
  }

  // Interpreter lock held: the loops (new references) and flags of the
  // queued and running tasks on `database`.
  std::vector<std::pair<PyRef, std::shared_ptr<Cancellation>>> tasks_on(const void* database) {
    std::vector<std::pair<PyRef, std::shared_ptr<Cancellation>>> out;
    std::lock_guard lock(mutex_);
    auto note = [&](const Job& job) {
      if (job.task && job.task->database() == database) out.emplace_back(PyRef::borrow(job.loop), job.cancelled);
    };
    for (const Job& job : queue_) note(job);
    for (const Job* job : running_) note(*job);
    return out;
  }

  std::mutex& mutex() { return mutex_; }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woke = wake_.wait_for(lock, kKeepAlive, [&] { return !queue_.empty(); });
      --idle_;
      if (!woke) break;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      running_.push_back(&job);
      lock.unlock();
      try {
        job.task->run(job.cancelled->stop());
      } catch (const std::exception& e) {
        job.failure = e.what()[0] ? e.what() : "unknown failure";
      } catch (...) {
        job.failure = "unknown failure";
      }
      job.cancelled->finish();
      lock.lock();
      std::erase(running_, &job);
      lock.unlock();
      deliver(std::move(job));
      lock.lock();
      if (--pending_ == 0) done_.notify_all();
    }
    --workers_;
  }

  void deliver(Job job);

  std::mutex mutex_;
  std::condition_variable wake_;  // a task was queued
  std::condition_variable done_;  // pending_ fell to 0
  std::deque<Job> queue_;
  std::vector<Job*> running_;      // the jobs workers run now
  std::vector<Job> undelivered_;  // finished while the interpreter exits
  size_t workers_ = 0;
  size_t idle_ = 0;
  size_t pending_ = 0;  // queued or running
  bool closed_ = false;
};

Runtime* the_runtime = nullptr;  // guarded by the interpreter lock

// obj.name(arg); a new reference, or nullptr with an exception set.
PyObject* call_method(PyObject* obj, const char* name, PyObject* arg) {
  PyRef method = PyRef::steal(PyUnicode_FromString(name));
  if (!method) return nullptr;
  return PyObject_CallMethodOneArg(obj, method.get(), arg);
}

// The job's cancellation flag, from the capsule a future of ours keeps in
// its slot kCancellationSlot; nullptr with an exception set.
constexpr const char* kCancellationSlot = "_velmora_cancellation";
constexpr const char* kMessageSlot = "_velmora_cancel_message";

std::shared_ptr<Cancellation>* cancellation_of(PyObject* future) {
  PyRef capsule = PyRef::steal(PyObject_GetAttrString(future, kCancellationSlot));
  if (!capsule) return nullptr;
  return static_cast<std::shared_ptr<Cancellation>*>(PyCapsule_GetPointer(capsule.get(), nullptr));
}

// asyncio.Future.cancel(future, message): the future's own cancellation,
// which wakes whoever awaits it with CancelledError.
PyObject* cancel_now(PyObject* future, PyObject* message) {
  PyRef asyncio = PyRef::steal(PyImport_ImportModule("asyncio"));
  if (!asyncio) return nullptr;
  PyRef base = PyRef::steal(PyObject_GetAttrString(asyncio.get(), "Future"));
  if (!base) return nullptr;
  PyRef cancel = PyRef::steal(PyObject_GetAttrString(base.get(), "cancel"));
  if (!cancel) return nullptr;
  return PyObject_CallFunctionObjArgs(cancel.get(), future, message, nullptr);
}

// Completes a future of ours on its loop's thread, once its task ended:
// complete(future, value, failed). A future whose cancel() was called is
// cancelled now (its statement is undone, or had committed before the
// cancellation came); any other gets the value as its result, or as its
// exception when `failed`.
PyObject* complete_future(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) {
    PyErr_SetString(PyExc_TypeError, "expected a future, a value and a flag");
    return nullptr;
  }
  PyObject* future = args[0];
  PyRef done = PyRef::steal(PyObject_CallMethod(future, "done", nullptr));
  if (!done) return nullptr;
  if (done.get() == Py_True) Py_RETURN_NONE;  // cancelled through asyncio.Future.cancel itself
  std::shared_ptr<Cancellation>* flag = cancellation_of(future);
  if (!flag) return nullptr;
  if ((*flag)->cancelled()) {
    PyRef message = PyRef::steal(PyObject_GetAttrString(future, kMessageSlot));
    if (!message) return nullptr;
    return cancel_now(future, message.get());
  }
  return call_method(future, args[2] == Py_True ? "set_exception" : "set_result", args[1]);
}

// The cancel() of a future of ours: cancel(self, msg=None). It stops the
// statement at once (its task's stop flag is raised here, on the loop's
// thread) but leaves the future pending: the future is cancelled, and its
// awaiter gets CancelledError, only once the worker has undone the
// statement. True unless the future is done already.
PyObject* cancel_future(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t given = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
  if (nargs < 1 || given > 2 || (kwnames && PyTuple_GET_SIZE(kwnames) == 1 &&
                                 PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "msg") != 0)) {
    PyErr_SetString(PyExc_TypeError, "cancel() takes an optional argument 'msg'");
    return nullptr;
  }
  PyObject* future = args[0];
  PyObject* message = given == 2 ? args[1] : Py_None;
  PyRef done = PyRef::steal(PyObject_CallMethod(future, "done", nullptr));
  if (!done) return nullptr;
  if (done.get() == Py_True) Py_RETURN_FALSE;
  std::shared_ptr<Cancellation>* flag = cancellation_of(future);
  if (!flag) return nullptr;
  if (!(*flag)->cancelled() && PyObject_SetAttrString(future, kMessageSlot, message) < 0) return nullptr;
  (*flag)->cancel();
  Py_RETURN_TRUE;
}

// The done callback of a future: a future cancelled through
// asyncio.Future.cancel itself, past its own cancel(), stops the statement
// too. `self` is a capsule holding the job's cancellation flag.
PyObject* note_cancellation(PyObject* self, PyObject* future) {
  PyRef cancelled = PyRef::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) return nullptr;
  if (cancelled.get() == Py_True) {
    auto* flag = static_cast<std::shared_ptr<Cancellation>*>(PyCapsule_GetPointer(self, nullptr));
    if (!flag) return nullptr;
    (*flag)->cancel();
  }
  Py_RETURN_NONE;
}

PyObject* shut_down_runtime(PyObject*, PyObject*) {
  if (the_runtime && !the_runtime->shut_down()) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kComplete = {"_complete_velmora_future",
                         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(complete_future)), METH_FASTCALL,
                         nullptr};
PyMethodDef kCancel = {"cancel", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cancel_future)),
                       METH_FASTCALL | METH_KEYWORDS,
                       "Stops the statement; the future is cancelled once the statement is undone."};
PyMethodDef kNoteCancellation = {"_note_cancellation", note_cancellation, METH_O, nullptr};
PyMethodDef kShutDown = {"_shut_down_velmora_runtime", shut_down_runtime, METH_NOARGS, nullptr};

// The completion, made once and kept for the life of the process.
PyObject* completion() {
  static PyObject* made = nullptr;
  if (!made) made = PyCFunction_New(&kComplete, nullptr);
  return made;
}

// The class of the futures execute_async returns, made once and kept: an
// asyncio.Future whose cancel() stops the statement first (see
// cancel_future). nullptr with an exception set.
PyObject* future_class() {
  static PyObject* made = nullptr;
  if (made) return made;
  PyRef asyncio = PyRef::steal(PyImport_ImportModule("asyncio"));
  if (!asyncio) return nullptr;
  PyRef base = PyRef::steal(PyObject_GetAttrString(asyncio.get(), "Future"));
  if (!base) return nullptr;
  PyRef function = PyRef::steal(PyCFunction_New(&kCancel, nullptr));
  if (!function) return nullptr;
  PyRef method = PyRef::steal(PyInstanceMethod_New(function.get()));
  if (!method) return nullptr;
  PyRef body = PyRef::steal(Py_BuildValue("{s:O,s:s,s:(ss)}", "cancel", method.get(), "__module__", "velmora",
                                          "__slots__", kCancellationSlot, kMessageSlot));
  if (!body) return nullptr;
  made = PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", "QueryFuture", base.get(),
                               body.get());
  return made;
}

void Runtime::deliver(Job job) {
  // Once the interpreter exits no worker touches Python: shut_down() drops
  // the references.
  {
    std::lock_guard lock(mutex_);
    if (closed_ || _Py_IsFinalizing()) {
      undelivered_.push_back(std::move(job));
      return;
    }
  }
  PyGILState_STATE gil = PyGILState_Ensure();
  // Always delivered: a future whose cancel() was called is cancelled only
  // now, on its loop's thread (the completion looks once more, in case the
  // cancellation comes meanwhile).
  PyRef value = PyRef::borrow(Py_None);
  bool failed = false;
  if (!job.cancelled->cancelled()) {
    if (job.failure.empty()) {
      value = PyRef::steal(job.task->outcome());
    } else {
      PyErr_Format(PyExc_RuntimeError, "async task failed: %s", job.failure.c_str());
      value = PyRef();
    }
    failed = !value;
    if (failed) value = PyRef::steal(PyErr_GetRaisedException());
  }
  PyObject* callback = completion();
  if (callback && value) {
    // loop.call_soon_threadsafe(callback, future, value, failed, context=context)
    PyObject* args[] = {job.loop, callback, job.future, value.get(), failed ? Py_True : Py_False, job.context};
    PyRef names = PyRef::steal(Py_BuildValue("(s)", "context"));
    PyRef name = PyRef::steal(PyUnicode_FromString("call_soon_threadsafe"));
    if (names && name) PyRef::steal(PyObject_VectorcallMethod(name.get(), args, 5, names.get()));
  }
  // A closed loop refuses the delivery; the outcome is dropped.
  PyErr_Clear();
  job.task.reset();
  job.drop_python_references();
  PyGILState_Release(gil);
}

// The pool, made on first use with the interpreter lock held, which also
// registers its shut-down with atexit. nullptr with an exception set.
Runtime* runtime() {
  if (the_runtime) return the_runtime;
  PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return nullptr;
  PyRef hook = PyRef::steal(PyCFunction_New(&kShutDown, nullptr));
  if (!hook) return nullptr;
  PyRef registered = PyRef::steal(call_method(atexit.get(), "register", hook.get()));
  if (!registered) return nullptr;
  the_runtime = new Runtime();
  // A forked child has none of the parent's workers: it starts a pool of its
  // own on first use (the parent's, with its queue, is left unused).
  static bool fork_handlers = [] {
    pthread_atfork([] { if (the_runtime) the_runtime->mutex().lock(); },
                   [] { if (the_runtime) the_runtime->mutex().unlock(); },
                   [] { the_runtime = nullptr; });
    return true;
  }();
  (void)fork_handlers;
  return the_runtime;
}

// The calling thread's running loop, a copy of the current context, and a new
// future of that loop told to report its cancellation to `flag`.
struct Waiting {
  PyRef loop, context, future;
};

std::optional<Waiting> make_future(const std::shared_ptr<Cancellation>& flag) {
  PyRef asyncio = PyRef::steal(PyImport_ImportModule("asyncio"));
  if (!asyncio) return std::nullopt;
  Waiting w;
  w.loop = PyRef::steal(PyObject_CallMethod(asyncio.get(), "get_running_loop", nullptr));
  if (!w.loop) return std::nullopt;
  PyRef contextvars = PyRef::steal(PyImport_ImportModule("contextvars"));
  if (!contextvars) return std::nullopt;
  w.context = PyRef::steal(PyObject_CallMethod(contextvars.get(), "copy_context", nullptr));
  if (!w.context) return std::nullopt;
  PyObject* type = future_class();
  if (!type) return std::nullopt;
  PyRef no_args = PyRef::steal(PyTuple_New(0));
  PyRef loop_arg = PyRef::steal(Py_BuildValue("{s:O}", "loop", w.loop.get()));
  if (!no_args || !loop_arg) return std::nullopt;
  w.future = PyRef::steal(PyObject_Call(type, no_args.get(), loop_arg.get()));
  if (!w.future) return std::nullopt;
  PyRef capsule = PyRef::steal(PyCapsule_New(new std::shared_ptr<Cancellation>(flag), nullptr, [](PyObject* c) {
    delete static_cast<std::shared_ptr<Cancellation>*>(PyCapsule_GetPointer(c, nullptr));
  }));
  if (!capsule) return std::nullopt;
  if (PyObject_SetAttrString(w.future.get(), kCancellationSlot, capsule.get()) < 0 ||
      PyObject_SetAttrString(w.future.get(), kMessageSlot, Py_None) < 0)
    return std::nullopt;
  PyRef callback = PyRef::steal(PyCFunction_New(&kNoteCancellation, capsule.get()));
  if (!callback) return std::nullopt;
  PyRef added = PyRef::steal(call_method(w.future.get(), "add_done_callback", callback.get()));
  if (!added) return std::nullopt;
  return w;
}

}  // namespace

void Cancellation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (!finished_) stop_.request();
}

void Cancellation::abandon() {
  std::lock_guard lock(mutex_);
  if (!finished_) stop_.request();
}

bool Cancellation::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Cancellation::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  stop_.clear();
}

PyObject* submit_async(std::unique_ptr<AsyncTask> task) {
  auto flag = std::make_shared<Cancellation>();
  std::optional<Waiting> waiting = make_future(flag);
  if (!waiting) return nullptr;
  Runtime* pool = runtime();
  if (!pool) return nullptr;
  Job job{std::move(task), waiting->loop.release(), Py_NewRef(waiting->future.get()), waiting->context.release(),
          flag};
  if (const char* refused = pool->submit(job)) {
    job.drop_python_references();
    PyErr_SetString(PyExc_RuntimeError, refused);
    return nullptr;
  }
  return waiting->future.release();
}

void stop_unawaitable_tasks(const void* database) {
  if (!the_runtime || !database) return;
  auto tasks = the_runtime->tasks_on(database);
  if (tasks.empty()) return;
  // Also from a finalizer, which may run while an exception is set.
  PyObject* pending = PyErr_GetRaisedException();
  for (auto& [loop, flag] : tasks) {
    PyRef closed = PyRef::steal(PyObject_CallMethod(loop.get(), "is_closed", nullptr));
    // A loop that cannot say counts as open: its task runs on.
    if (!closed) PyErr_Clear();
    if (closed && PyObject_IsTrue(closed.get()) == 1) flag->abandon();
    PyErr_Clear();
  }
  PyErr_SetRaisedException(pending);
}

}  // namespace velmora::python
