#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/python/snapshots.h"

namespace velmora::python {

// The property methods shared by `Node` and `Edge`; `function` names the
// method in argument errors ("Node.get").

// get(key): a new `Value` object, or None when absent.
PyObject* property_get(const PropertyMap& properties, const char* function, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames);
// properties(): a new dict of plain Python values.
PyObject* property_dict(const PropertyMap& properties, const char* function, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames);
// self[key]: a new `Value` object, or KeyError "Property '{}' not found".
PyObject* property_item(const PropertyMap& properties, PyObject* key);
// key in self: 1 or 0, -1 with TypeError when the key is no str.
int property_contains(const PropertyMap& properties, PyObject* key);

}  // namespace velmora::python
