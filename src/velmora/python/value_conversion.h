#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "velmora/common/value.h"
#include "velmora/python/error.h"
#include "velmora/python/py_ref.h"

namespace velmora::python {

// A new Python object for an engine value: None, bool, int, float, str,
// bytes, a naive UTC datetime (None outside the datetime range), list, or a
// dict in key-byte order. nullptr with an exception set only when the
// interpreter cannot make an object (memory).
PyRef to_py(const common::Value& value);

// The engine value of a Python object, or a conversion error (raised as
// ValueError): "Unsupported Python type: {}", "Dict key must be string: {}",
// "Failed to get datetime timestamp: {}", or the nesting errors. An int
// (or int subclass) outside the signed 64-bit range is refused with an
// overflow error (raised as OverflowError) that names where it stood: `what`
// and `name` (a str) say what the object is, as in "property 'k'" or
// "parameter 'p'", and the path inside it follows ("at [1]['a']"). No Python
// exception is left pending; the caller raises the returned error. May run
// user code (__index__, __float__, __iter__, timestamp(), ...).
PyResult<common::Value> from_py(PyObject* obj, const char* what = nullptr, PyObject* name = nullptr);

// A str as Python shows it, quotes included ('k').
std::string quoted_key(PyObject* str);

// True when the object's type is a NumPy boolean scalar type (its __module__
// is "numpy" and its __name__ "bool_" or "bool").
bool is_numpy_bool(PyObject* obj);

// The truth-value slot of a NumPy boolean: 0 or 1, or -1 with an exception set.
int numpy_bool_value(PyObject* obj);

}  // namespace velmora::python
