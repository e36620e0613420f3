#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace velmora::python {

// Failures of closes that no caller sees. An engine database is closed when
// its last handle goes (a VelmoraDB, Transaction or adapter collected, an
// asynchronous query finishing on its worker thread), and a failure of that
// close is reported as an error event. The module's receiver keeps those
// events, from any thread and without touching the interpreter, and they
// reach sys.unraisablehook as RuntimeError "Error closing database: ...":
// at once where the Python layer itself let a handle go (report_close_failures),
// else through a call the interpreter runs on its main thread soon after.

// Installs the receiver; called once when the module is made.
void install_close_report_receiver();

// Hands the kept failures to sys.unraisablehook, leaving any exception in
// progress as it was. Call with the interpreter lock held.
void report_close_failures() noexcept;

}  // namespace velmora::python
