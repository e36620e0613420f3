#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/common/value.h"
#include "velmora/python/object_box.h"
#include "velmora/python/value_conversion.h"

namespace velmora::python {

// The Python class `Value`: one engine value, read through typed accessors.
// Its static members are the module's value conversion (value_conversion.h).
struct PyValue : Box<common::Value> {
  static PyRef to_py(const common::Value& value) { return python::to_py(value); }
  static PyResult<common::Value> from_py(PyObject* obj) { return python::from_py(obj); }
};
static_assert(sizeof(PyValue) == sizeof(Box<common::Value>));

// The class object, made on first use; nullptr with an exception set on failure.
PyTypeObject* value_type();

// A new `Value` object holding `value`; nullptr with an exception set on failure.
PyObject* make_value(common::Value value);

}  // namespace velmora::python
