#include "velmora/python/interrupts.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include <cstdint>

#include "velmora/python/py_ref.h"

namespace velmora::python {

namespace {

execution::StopFlag g_sigint;
struct sigaction g_previous;  // the handler this module's calls after raising the flag

// The handler checks were made at most this often: a program calling many
// short queries pays for one system call per interval.
constexpr int64_t kCheckInterval = 1'000'000;  // nanoseconds
int64_t g_last_check = INT64_MIN / 2;          // interpreter lock held

void on_sigint(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  g_sigint.request();
  if (g_previous.sa_flags & SA_SIGINFO) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
  }
  errno = saved;
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == on_sigint;
}

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Puts the module's handler in front of the one in place, unless it is there
// already or SIGINT is ignored or left to its default action. Main thread,
// interpreter lock held: signal.signal(), which replaces handlers, runs only
// there, so nothing changes the handler meanwhile.
void keep_handler_in_front(bool always) {
  const int64_t now = monotonic_ns();
  if (!always && now - g_last_check < kCheckInterval) return;
  g_last_check = now;
  struct sigaction current;
  if (sigaction(SIGINT, nullptr, &current) != 0 || is_ours(current)) return;
  if (!(current.sa_flags & SA_SIGINFO) && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) return;
  g_previous = current;
  struct sigaction ours = current;
  ours.sa_flags = current.sa_flags | SA_SIGINFO;
  ours.sa_sigaction = on_sigint;
  sigaction(SIGINT, &ours, nullptr);
}

// The interpreter's main thread (it alone runs signal handlers); 0 until known.
unsigned long g_main_thread = 0;

bool on_main_thread() {
  if (g_main_thread == 0) {
    PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
    PyRef main = threading ? PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : PyRef();
    PyRef ident = main ? PyRef::steal(PyObject_GetAttrString(main.get(), "ident")) : PyRef();
    if (!ident || !PyLong_Check(ident.get())) {
      PyErr_Clear();
      return false;
    }
    g_main_thread = PyLong_AsUnsignedLong(ident.get());
    if (PyErr_Occurred()) {
      PyErr_Clear();
      g_main_thread = 0;
      return false;
    }
  }
  return PyThread_get_thread_ident() == g_main_thread;
}

}  // namespace

bool Interrupts::begin() {
  if (!on_main_thread()) return true;
  keep_handler_in_front(false);
  // A SIGINT that came before this call (its flag still raised) is the
  // interpreter's to handle now, not a reason to stop the statement.
  if (g_sigint.clear() && PyErr_CheckSignals() < 0) return false;
  flag_ = &g_sigint;
  return true;
}

void Interrupts::before_release() {
  if (flag_) keep_handler_in_front(true);
}

bool Interrupts::raised() {
  g_sigint.clear();
  return PyErr_CheckSignals() < 0;
}

}  // namespace velmora::python
