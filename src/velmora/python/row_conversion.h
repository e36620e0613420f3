#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "velmora/common/value.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/text_cache.h"

namespace velmora::python {

// The column names as new str objects, made once for many rows; an empty
// vector with an exception set on failure (unless there are no columns).
std::vector<PyRef> column_keys(const std::vector<std::string>& columns);

// Turns rows of engine values into Python objects for one call. The values
// of the rows must stay alive and unchanged while it is in use (see
// TextCache); equal texts among them come back as one shared str.
class RowConverter {
 public:
  // `cells`: about how many values the call converts (sizes the text cache).
  explicit RowConverter(size_t cells) : texts_(cells) {}

  // {column: value} for one row: one key per value the row has, up to the
  // number of keys; a repeated column name keeps its first place and the last
  // value. nullptr with an exception set.
  PyObject* dict(std::span<const PyRef> keys, std::span<const common::Value> row);

  // [value, ...] for one row; nullptr with an exception set.
  PyObject* list(std::span<const common::Value> row);

  // A new reference to the Python form of one value, as to_py makes it;
  // nullptr with an exception set.
  PyObject* value(const common::Value& value);

 private:
  TextCache texts_;
};

// A new list of `count` items made by `make(i)` (new references, nullptr with
// an exception set); nullptr with an exception set. The list shows only the
// items made so far, so the collector may run meanwhile, as it would between
// the steps of a Python loop (and it ages the list while the list is short);
// pending signals are handled every kSignalCheck items, and an exception they
// raise (KeyboardInterrupt) stops the fill. Code run meanwhile could reach
// the list through the collector: a list changed under the fill is an error.
inline constexpr size_t kSignalCheck = 4096;

template <class Make>
PyObject* filled_list(size_t count, Make&& make) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return nullptr;
  auto* raw = reinterpret_cast<PyListObject*>(list.get());
  PyObject** const items = raw->ob_item;
  Py_SET_SIZE(raw, 0);
  for (size_t i = 0; i < count; ++i) {
    if (i % kSignalCheck == kSignalCheck - 1 && PyErr_CheckSignals() < 0) return nullptr;
    PyObject* item = make(i);
    if (!item) return nullptr;
    if (raw->ob_item != items || Py_SIZE(raw) != static_cast<Py_ssize_t>(i)) {
      Py_DECREF(item);
      PyErr_SetString(PyExc_RuntimeError, "List changed while it was filled");
      return nullptr;
    }
    items[i] = item;
    Py_SET_SIZE(raw, static_cast<Py_ssize_t>(i + 1));
  }
  return list.release();
}

}  // namespace velmora::python
