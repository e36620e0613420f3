#include "velmora/python/close_reports.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/diagnostics.h"
#include "velmora/common/fork_guard.h"
#include "velmora/common/no_destructor.h"
#include "velmora/engine/database.h"

namespace velmora::python {

namespace {

// Never destroyed (a thread may drop a database while the process ends),
// so reached as const: its fields are mutable.
struct Kept {
  mutable common::ForkGuardedMutex<std::mutex> mutex{common::kForkOrderDiagnostics};
  mutable std::vector<std::string> messages;
  mutable bool call_pending = false;  // a pending call will report them
};

const Kept& kept() {
  static const common::NoDestructor<Kept> instance;
  return *instance;
}

int report_pending(void*) {
  report_close_failures();
  return 0;
}

void keep(std::string message) {
  const Kept& k = kept();
  bool schedule = false;
  {
    std::lock_guard lock(k.mutex);
    k.messages.push_back(std::move(message));
    schedule = !k.call_pending;
    k.call_pending = true;
  }
  // Needs neither the interpreter lock nor a thread state, but an
  // interpreter: once it has ended (a worker thread letting go at exit)
  // nothing reports them. It fails while the interpreter ends; the next
  // report_close_failures takes them.
  if (schedule && (!Py_IsInitialized() || Py_AddPendingCall(report_pending, nullptr) != 0)) {
    std::lock_guard lock(k.mutex);
    k.call_pending = false;
  }
}

}  // namespace

void install_close_report_receiver() {
  common::set_diagnostic_receiver([](const common::DiagnosticEvent& event) {
    // Only a close on drop reports at this level; every other event goes
    // with an error that its caller returns, or a note that the open hands on.
    if (event.level == common::DiagnosticLevel::Error && event.target == engine::kDatabaseTarget) {
      keep(event.message);
    }
  });
}

void report_close_failures() noexcept {
  std::vector<std::string> messages;
  {
    const Kept& k = kept();
    std::lock_guard lock(k.mutex);
    messages.swap(k.messages);
    k.call_pending = false;
  }
  if (messages.empty()) return;
  PyObject* in_progress = PyErr_GetRaisedException();
  for (const std::string& message : messages) {
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
    PyErr_WriteUnraisable(nullptr);
  }
  PyErr_SetRaisedException(in_progress);
}

}  // namespace velmora::python
