#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/common/value.h"
#include "velmora/python/object_box.h"

namespace velmora::python {

// The Python class `Value`: one engine value, read through typed accessors.
using PyValue = Box<common::Value>;

// The class object, made on first use; nullptr with an exception set on failure.
PyTypeObject* value_type();

// A new `Value` object holding `value` (throws PythonErrorSet on failure).
PyObject* make_value(common::Value value);

}  // namespace velmora::python
