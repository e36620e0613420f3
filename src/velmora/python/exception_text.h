#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

namespace velmora::python {

// Takes the pending Python exception and describes it as "{class}: {str(exc)}",
// e.g. "TypeError: must be real number, not str". Clears the exception.
std::string take_exception_text();

}  // namespace velmora::python
