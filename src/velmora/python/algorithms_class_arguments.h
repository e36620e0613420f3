#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/common/ids.h"

namespace velmora::python {

// Argument conversions of the algorithm classes. Each takes the matched
// argument (nullptr when it was left out) and the parameter's name, and
// returns false with the argument error set: TypeError "argument '{name}':
// ..." for a value of the wrong kind, the interpreter's OverflowError
// unchanged for an integer outside the unsigned 64-bit range. A left-out
// argument keeps `out` as it is (its default).

// A node id (an int or an object with __index__).
bool node_argument(PyObject* obj, const char* name, common::NodeId& out);
// A node id, or none when left out or None.
bool node_argument(PyObject* obj, const char* name, std::optional<common::NodeId>& out);
// An unsigned 64-bit count (None is refused).
bool count_argument(PyObject* obj, const char* name, uint64_t& out);
// A count, or none when left out or None.
bool count_argument(PyObject* obj, const char* name, std::optional<uint64_t>& out);
// A float, or anything the interpreter turns into one (None is refused).
bool float_argument(PyObject* obj, const char* name, double& out);
// A Python bool (an int is refused).
bool flag_argument(PyObject* obj, const char* name, bool& out);
// A str (None is refused).
bool text_argument(PyObject* obj, const char* name, std::string& out);
// An edge property name: a str, or none when left out or None.
bool text_argument(PyObject* obj, const char* name, std::optional<std::string>& out);

}  // namespace velmora::python
