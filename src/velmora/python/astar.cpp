/*
 * Handles the optional heuristic dict of an A* call in two stages. heuristic_argument only checks
 * the type while arguments are bound, and heuristic_items later turns the entries into (node,
 * estimate) pairs for the algorithm library.
 */
#include "velmora/python/astar.h"

#include "velmora/python/arguments.h"
#include "velmora/python/py_ref.h"

namespace velmora::python {

bool heuristic_argument(PyObject* obj, const char* name) {
  // The borrowed pointer is discarded; only whether the check passed matters.
  return optional_dict_argument(obj, name).has_value();
}

bool heuristic_items(PyObject* obj, Heuristic& out) {
  // On failure, `out` keeps the pairs converted before the failing item.
  out.clear();
  if (obj == nullptr || obj == Py_None) return true;
  // A copy of the items: converting a key or value may run code that
  // changes the dict.
  PyRef items = PyRef::steal(PyDict_Items(obj));
  if (!items) return false;
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    // PyDict_Items yields 2-tuples, so the unchecked item access holds. Through the index protocol
    // a bool key counts as 0 or 1.
    PyRef key = PyRef::steal(PyNumber_Index(PyTuple_GET_ITEM(item, 0)));
    if (!key) return false;
    const unsigned long long id = PyLong_AsUnsignedLongLong(key.get());
    if (id == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    PyObject* value = PyTuple_GET_ITEM(item, 1);
    double estimate = 0.0;
    // Exact floats are read directly. Other values go through PyFloat_AsDouble, whose -1.0 result
    // is an error only when an exception is set.
    if (PyFloat_CheckExact(value)) {
      estimate = PyFloat_AS_DOUBLE(value);
    } else {
      estimate = PyFloat_AsDouble(value);
      if (estimate == -1.0 && PyErr_Occurred()) return false;
    }
    out.emplace_back(common::NodeId(id), estimate);
  }
  return true;
}

}  // namespace velmora::python
