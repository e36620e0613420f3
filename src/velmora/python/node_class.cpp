/*
 * Wraps a PyNode snapshot as the Python class Node. It offers the id and labels getters,
 * has_label, get, properties, node[key] and "key" in node, str and repr text, and equality and
 * hashing from EntityIdentity. Every entry point goes through shared_method, shared_slot or
 * shared_getter, which take a shared borrow of the box before the body sees the snapshot.
 * node_type builds the class once through boxed_class. make_node moves a snapshot into a new
 * instance of that class or of a type the caller passes.
 */
#include "velmora/python/node_class.h"

#include <algorithm>
#include <array>
#include <string>

#include "velmora/common/text.h"
#include "velmora/python/arguments.h"
#include "velmora/python/entity_identity.h"
#include "velmora/python/property_access.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

// These are arrays with static storage, so their addresses can be template arguments of
// PropertyMembers. They are the names that argument errors report for get and properties.
constexpr char kGet[] = "Node.get";
constexpr char kProperties[] = "Node.properties";
using Members = PropertyMembers<PyNode, kGet, kProperties>;

// Takes one argument, "label", by position or keyword, and it must be a str. The check compares it
// exactly against each label in order, so labels ["Person", "Employee"] give True for "Person" and
// False for "person".
PyObject* node_has_label(PyNode& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kLabel = {Param{"label"}};
  PyObject* out[1];
  if (!match_arguments(Signature{"Node.has_label", kLabel}, args, nargs, kwnames, out)) return nullptr;
  auto label = str_argument(out[0], "label");
  if (!label) return nullptr;
  return PyBool_FromLong(std::find(self.labels.begin(), self.labels.end(), *label) != self.labels.end());
}

PyObject* node_id(PyNode& self) { return PyLong_FromUnsignedLongLong(self.id); }

PyObject* node_labels(PyNode& self) {
  // The list is made at its final length and each slot filled with PyList_SET_ITEM, which takes
  // over the new reference. On a failed conversion the partly filled list is released; its
  // unfilled slots are still NULL, which list deallocation tolerates.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(self.labels.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < self.labels.size(); ++i) {
    PyObject* label = text_object(self.labels[i]);
    if (!label) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), label);
  }
  return list;
}

// "(:Person:Employee {id: 5})"
PyObject* node_str(PyNode& self) {
  // Labels are joined by ':' after a leading "(:". A node without labels still keeps the colon: id
  // 7 gives "(: {id: 7})".
  std::string out = "(:";
  for (size_t i = 0; i < self.labels.size(); ++i) {
    if (i > 0) out += ':';
    out += self.labels[i];
  }
  out += " {id: " + std::to_string(self.id) + "})";
  return text_object(out);
}

// Node(id=5, labels=["Person", "Employee"], properties={...})
PyObject* node_repr(PyNode& self) {
  // Each label is quoted by append_quoted and the labels are separated by ", ". Property values
  // are never printed; only the fixed text "{...}" appears.
  std::string out = "Node(id=" + std::to_string(self.id) + ", labels=[";
  for (size_t i = 0; i < self.labels.size(); ++i) {
    if (i > 0) out += ", ";
    common::append_quoted(out, self.labels[i]);
  }
  out += "], properties={...})";
  return text_object(out);
}

// get and properties come from PropertyMembers, so Node and Edge share one implementation of them.
// The all-null entry ends the table.
PyMethodDef kMethods[] = {
    Members::get_method(),
    Members::properties_method(),
    {"has_label", as_method(shared_method<PyNode, node_has_label>), kMethodFlags,
     "has_label($self, label)\n--\n\nCheck if node has a label."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetters[] = {
    {"id", shared_getter<PyNode, node_id>, nullptr, "Get the node ID.", nullptr},
    {"labels", shared_getter<PyNode, node_labels>, nullptr, "Get the node labels.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// item_slot makes node["key"] work and contains_slot makes "key" in node work. Equality and
// hashing follow EntityIdentity and not the property contents.
const PyType_Slot kSlots[] = {
    slot(Py_tp_str, shared_slot<PyNode, node_str>),
    slot(Py_tp_repr, shared_slot<PyNode, node_repr>),
    Members::item_slot(),
    Members::contains_slot(),
    EntityIdentity<PyNode>::compare_slot(),
    EntityIdentity<PyNode>::hash_slot(),
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetters},
};

const ClassSpec kClass{"velmora.Node", "Python-wrapped Node.", false, kSlots};

}  // namespace

PyTypeObject* node_type() { return boxed_class<PyNode>(kClass); }

// A null type falls back to node_type(). The snapshot is moved into the new instance.
PyObject* make_node(PyNode node, PyTypeObject* type) {
  return new_instance(type ? type : node_type(), std::move(node));
}

}  // namespace velmora::python
