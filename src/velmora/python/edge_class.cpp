#include "velmora/python/edge_class.h"

#include <string>

#include "velmora/python/property_access.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

PyObject* edge_get(PyEdge& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return property_get(self.properties, "Edge.get", args, nargs, kwnames);
}

PyObject* edge_properties(PyEdge& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return property_dict(self.properties, "Edge.properties", args, nargs, kwnames);
}

PyObject* edge_item(PyEdge& self, PyObject* key) { return property_item(self.properties, key); }

int edge_contains(PyEdge& self, PyObject* key) { return property_contains(self.properties, key); }

PyObject* edge_id(PyEdge& self) { return PyLong_FromUnsignedLongLong(self.id); }
PyObject* edge_type_name(PyEdge& self) { return text_object(self.edge_type); }
PyObject* edge_source(PyEdge& self) { return PyLong_FromUnsignedLongLong(self.source_id); }
PyObject* edge_target(PyEdge& self) { return PyLong_FromUnsignedLongLong(self.target_id); }

// "()-[:KNOWS]->() (id=3)"
PyObject* edge_str(PyEdge& self) {
  return text_object("()-[:" + self.edge_type + "]->() (id=" + std::to_string(self.id) + ")");
}

// "Edge(id=3, type='KNOWS', source=1, target=2)"
PyObject* edge_repr(PyEdge& self) {
  return text_object("Edge(id=" + std::to_string(self.id) + ", type='" + self.edge_type +
                     "', source=" + std::to_string(self.source_id) +
                     ", target=" + std::to_string(self.target_id) + ")");
}

PyMethodDef kMethods[] = {
    {"get", as_method(shared_method<PyEdge, edge_get>), kMethodFlags,
     "get($self, key)\n--\n\nGet a property value."},
    {"properties", as_method(shared_method<PyEdge, edge_properties>), kMethodFlags,
     "properties($self)\n--\n\nGet all properties as a dictionary.\n\n"
     "# Panics\n\nFails only when memory for the dictionary runs out."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetters[] = {
    {"id", shared_getter<PyEdge, edge_id>, nullptr, "Get the edge ID.", nullptr},
    {"edge_type", shared_getter<PyEdge, edge_type_name>, nullptr, "Get the edge type.", nullptr},
    {"source_id", shared_getter<PyEdge, edge_source>, nullptr, "Get the source node ID.", nullptr},
    {"target_id", shared_getter<PyEdge, edge_target>, nullptr, "Get the target node ID.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* edge_type() {
  static PyTypeObject* type = nullptr;  // made once per process, kept for its life
  if (!type) {
    type = build_type("velmora.Edge", "Python-wrapped Edge.", sizeof(PyEdgeObject), false,
                      {
                          {Py_tp_dealloc, reinterpret_cast<void*>(PyEdgeObject::dealloc)},
                          {Py_tp_str, reinterpret_cast<void*>(shared_slot<PyEdge, edge_str>)},
                          {Py_tp_repr, reinterpret_cast<void*>(shared_slot<PyEdge, edge_repr>)},
                          {Py_mp_subscript, reinterpret_cast<void*>(shared_binary_slot<PyEdge, edge_item>)},
                          {Py_sq_contains, reinterpret_cast<void*>(shared_contains_slot<PyEdge, edge_contains>)},
                          {Py_tp_methods, kMethods},
                          {Py_tp_getset, kGetters},
                      });
  }
  return type;
}

PyObject* make_edge(PyEdge edge, PyTypeObject* type) {
  if (!type) type = edge_type();
  if (!type) throw PythonErrorSet{};
  return PyEdgeObject::make(type, std::move(edge));
}

}  // namespace velmora::python
