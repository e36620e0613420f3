#include "velmora/python/dict_conversion.h"

#include <string_view>

#include "velmora/python/arguments.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/value_conversion.h"

namespace velmora::python {

namespace {

// Calls `add(key, value)` for each entry; false with an exception set. An
// int too large for 64 bits names the entry as `what` (property, parameter).
// With `empty_key_error`, an empty key raises ValueError with that text.
template <class Add>
bool convert_entries(PyObject* dict, const char* what, const char* empty_key_error, Add&& add) {
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  Py_ssize_t pos = 0;
  PyObject* raw_key = nullptr;
  PyObject* raw_value = nullptr;
  while (PyDict_Next(dict, &pos, &raw_key, &raw_value)) {
    // Held while the conversion may run user code that changes the dict.
    PyRef key = PyRef::borrow(raw_key);
    PyRef item = PyRef::borrow(raw_value);
    auto name = str_argument(key.get(), nullptr);
    if (!name) return false;
    if (empty_key_error && name->empty()) {
      PyErr_SetString(PyExc_ValueError, empty_key_error);
      return false;
    }
    PyResult<common::Value> value = from_py(item.get(), what, key.get());
    if (!value.ok()) {
      value.error().raise();
      return false;
    }
    if (PyDict_GET_SIZE(dict) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return false;
    }
    add(*name, std::move(value).value());
  }
  return true;
}

}  // namespace

std::optional<engine::QueryParams> query_params(PyObject* dict) {
  engine::QueryParams params;
  params.reserve(static_cast<size_t>(PyDict_GET_SIZE(dict)));
  bool ok = convert_entries(dict, "parameter", nullptr, [&](std::string_view key, common::Value value) {
    params.insert_or_assign(std::string(key), std::move(value));
  });
  if (!ok) return std::nullopt;
  return params;
}

std::optional<std::vector<std::pair<std::string, common::Value>>> property_list(PyObject* dict) {
  std::vector<std::pair<std::string, common::Value>> properties;
  properties.reserve(static_cast<size_t>(PyDict_GET_SIZE(dict)));
  // A property named "" could never be read by a statement.
  const char* empty = "argument 'properties': a property key cannot be empty";
  bool ok = convert_entries(dict, "property", empty, [&](std::string_view key, common::Value value) {
    properties.emplace_back(std::string(key), std::move(value));
  });
  if (!ok) return std::nullopt;
  return properties;
}

}  // namespace velmora::python
