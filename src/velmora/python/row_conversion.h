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
// an exception set); nullptr with an exception set. The list is left out of
// the garbage collector's scans while it fills: a large list under
// construction would otherwise be walked slot by slot by every collection of
// its generation, while no other code can reach it.
template <class Make>
PyObject* filled_list(size_t count, Make&& make) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return nullptr;
  PyObject_GC_UnTrack(list.get());
  for (size_t i = 0; i < count; ++i) {
    PyObject* item = make(i);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  PyObject_GC_Track(list.get());
  return list.release();
}

}  // namespace velmora::python
