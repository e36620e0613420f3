/*
 * Wraps a store together with a snapshot of its graph so algorithm calls can read per-edge values
 * by property name, or a constant fallback when no name is given. It also turns library errors
 * into a Python ValueError, returning nullptr for direct use as a method result.
 */
#include "velmora/python/algorithms_class_run.h"

#include "velmora/python/text_object.h"

namespace velmora::python {

GraphAccess::GraphAccess(const core::LpgStore& store)
    : store_(store), graph_(algorithms::snapshot_of(store)) {}

algorithms::EdgeValues GraphAccess::values(const std::optional<std::string>& name, double fallback) const {
  if (!name) return algorithms::EdgeValues(fallback);
  return algorithms::read_edge_values(store_, *graph_, std::string_view(*name), fallback);
}

PyObject* raise_library_error(const common::Error& error) {
  // InvalidValue errors show only their text, and any other kind shows its full to_string form.
  const std::string text =
      error.kind() == common::Error::Kind::InvalidValue ? error.text() : error.to_string();
  PyObject* message = text_object(text);
  if (!message) return nullptr;
  PyErr_SetObject(PyExc_ValueError, message);
  Py_DECREF(message);
  return nullptr;
}

PyObject* raise_value_error(const char* text) {
  PyErr_SetString(PyExc_ValueError, text);
  return nullptr;
}

}  // namespace velmora::python
