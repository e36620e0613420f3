#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/python/object_box.h"
#include "velmora/python/snapshots.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

// The property methods shared by `Node` and `Edge`; `function` names the
// method in argument errors ("Node.get").

// get(key, default=None): a new `Value` object, or `default` when absent.
PyObject* property_get(const PropertyMap& properties, const char* function, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames);
// properties(): a new dict of plain Python values.
PyObject* property_dict(const PropertyMap& properties, const char* function, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames);
// self[key]: a new `Value` object, or KeyError "Property '{}' not found".
PyObject* property_item(const PropertyMap& properties, PyObject* key);
// key in self: 1 or 0, -1 with TypeError when the key is no str.
int property_contains(const PropertyMap& properties, PyObject* key);

// The members that `Node` and `Edge` share, for a snapshot type with a
// `properties` map; `Get` and `Properties` name the methods in argument
// errors ("Node.get", "Node.properties").
template <class Snapshot, const char* Get, const char* Properties>
struct PropertyMembers {
  static PyObject* get(Snapshot& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return property_get(self.properties, Get, args, nargs, kwnames);
  }
  static PyObject* properties(Snapshot& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return property_dict(self.properties, Properties, args, nargs, kwnames);
  }
  static PyObject* item(Snapshot& self, PyObject* key) { return property_item(self.properties, key); }
  static int contains(Snapshot& self, PyObject* key) { return property_contains(self.properties, key); }

  static PyMethodDef get_method() {
    return {"get", as_method(shared_method<Snapshot, get>), kMethodFlags,
            "get($self, key, default=None)\n--\n\nGet a property value."};
  }
  static PyMethodDef properties_method() {
    return {"properties", as_method(shared_method<Snapshot, properties>), kMethodFlags,
            "properties($self)\n--\n\nGet all properties as a dictionary.\n\n"
            "# Panics\n\nFails only when memory for the dictionary runs out."};
  }
  static PyType_Slot item_slot() { return slot(Py_mp_subscript, shared_binary_slot<Snapshot, item>); }
  static PyType_Slot contains_slot() { return slot(Py_sq_contains, shared_contains_slot<Snapshot, contains>); }
};

}  // namespace velmora::python
