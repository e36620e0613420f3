/*
 * Implements the property lookups that Node and Edge share over a PropertyMap. Keys go through
 * str_argument, which requires a str, and are looked up as absl::string_view. A hit becomes a
 * Value object (get, item) or a plain Python value (properties). A miss gives the default, a
 * KeyError or 0. Failures return nullptr or -1 with the Python exception set, and PyRef releases
 * the objects built so far on every early return.
 */
#include "velmora/python/property_access.h"

#include <array>
#include <string>

#include "velmora/python/arguments.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/value_class.h"
#include "velmora/python/value_conversion.h"

namespace velmora::python {

PyObject* property_get(const PropertyMap& properties, const char* function, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
  // "default" is optional. When it is absent out[1] stays null and None is returned. Either result
  // gets a new reference, because the caller owns what is returned.
  static constexpr std::array<Param, 2> kKey = {Param{"key"}, Param{"default", false}};
  PyObject* out[2];
  if (!match_arguments(Signature{function, kKey}, args, nargs, kwnames, out)) return nullptr;
  auto key = str_argument(out[0], "key");
  if (!key) return nullptr;
  auto it = properties.find(absl::string_view(key->data(), key->size()));
  // get("age", 0) on a map without "age" returns that same 0 object, not a Value wrapping it.
  if (it == properties.end()) return Py_NewRef(out[1] ? out[1] : Py_None);
  return make_value(it->second);
}

PyObject* property_dict(const PropertyMap& properties, const char* function, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames) {
  // An empty parameter list makes any positional or keyword argument an error.
  if (!match_arguments(Signature{function, {}}, args, nargs, kwnames, {})) return nullptr;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [name, value] : properties) {
    // Names are decoded as UTF-8. Invalid bytes fail with the decoder's exception, and returning
    // drops the half-built dict through its PyRef.
    PyRef key = PyRef::steal(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
    if (!key) return nullptr;
    // to_py produces plain Python values here, unlike make_value, which get and item return as
    // Value objects.
    PyRef item = to_py(value);
    if (!item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* property_item(const PropertyMap& properties, PyObject* key_obj) {
  auto key = str_argument(key_obj, "key");
  if (!key) return nullptr;
  auto it = properties.find(absl::string_view(key->data(), key->size()));
  if (it == properties.end()) {
    // A missing "age" raises KeyError("Property 'age' not found"). If building that text fails,
    // the decoding error is what stays set.
    std::string message = "Property '" + std::string(*key) + "' not found";
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), nullptr));
    if (text) PyErr_SetObject(PyExc_KeyError, text.get());
    return nullptr;
  }
  return make_value(it->second);
}

int property_contains(const PropertyMap& properties, PyObject* key_obj) {
  auto key = str_argument(key_obj, "key");
  if (!key) return -1;
  // Returns -1 only for a non-str key; any str gives 1 or 0.
  return properties.contains(absl::string_view(key->data(), key->size())) ? 1 : 0;
}

}  // namespace velmora::python
