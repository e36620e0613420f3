/*
 * Converts engine values into Python objects. column_keys turns column names into str keys once,
 * so many rows can share them. A RowConverter then turns each row into a dict or list: null, bool,
 * int64 and float64 go straight through C-API constructors, strings go through its text cache, and
 * every other kind goes through to_py.
 */
#include "velmora/python/row_conversion.h"

#include <algorithm>

#include "velmora/python/text_object.h"
#include "velmora/python/value_conversion.h"

namespace velmora::python {

using common::Value;

std::vector<PyRef> column_keys(const std::vector<std::string>& columns) {
  std::vector<PyRef> keys;
  keys.reserve(columns.size());
  for (const std::string& name : columns) {
    PyRef key = PyRef::steal(text_object(name));
    // One failed str drops the keys made so far and returns empty; callers detect this by
    // comparing the size with the column count.
    if (!key) return {};
    keys.push_back(std::move(key));
  }
  return keys;
}

PyObject* RowConverter::value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return Py_NewRef(Py_None);
    case Value::Kind::Bool: return Py_NewRef(value.as_bool() ? Py_True : Py_False);
    case Value::Kind::Int64: return PyLong_FromLongLong(value.as_int64());
    case Value::Kind::Float64: return PyFloat_FromDouble(value.as_float64());
    case Value::Kind::String: return texts_.str(value);
    // to_py's owned reference is released to the caller.
    default: return to_py(value).release();
  }
}

PyObject* RowConverter::dict(std::span<const PyRef> keys, std::span<const Value> row) {
  // Cells past the shorter span are skipped, so 3 keys and a 2-value row give a 2-entry dict.
  const size_t n = std::min(keys.size(), row.size());
  // Room for every key up front: no table grows while the row is added.
  PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(n));
  if (!dict) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = value(row[i]);
    if (!item) {
      Py_DECREF(dict);
      return nullptr;
    }
    // PyDict_SetItem takes its own references, so the item's reference is dropped next whether or
    // not it succeeded.
    const int failed = PyDict_SetItem(dict, keys[i].get(), item);
    Py_DECREF(item);
    if (failed < 0) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

PyObject* RowConverter::list(std::span<const Value> row) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(row.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < row.size(); ++i) {
    PyObject* item = value(row[i]);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    // The macro steals the new reference into a preallocated slot. On an earlier failure the
    // unfilled slots are still NULL, which list deallocation skips.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

}  // namespace velmora::python
