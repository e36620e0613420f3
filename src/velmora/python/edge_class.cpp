/*
 * Defines the Python Edge class over a PyEdge snapshot. It has four read-only attributes, str and
 * repr text, property lookup by key and membership through PropertyMembers, and equality and
 * hashing by id and database through EntityIdentity. edge_type() gets the class from kClass
 * through boxed_class, and make_edge moves a snapshot into a new instance of that class or of a
 * type the caller passes.
 */
#include "velmora/python/edge_class.h"

#include <string>

#include "velmora/python/entity_identity.h"
#include "velmora/python/property_access.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

// Arrays with static storage, so they can be non-type template arguments of PropertyMembers, which
// receives them as the Edge.get and Edge.properties names.
constexpr char kGet[] = "Edge.get";
constexpr char kProperties[] = "Edge.properties";
using Members = PropertyMembers<PyEdge, kGet, kProperties>;

// Ids go out as unsigned 64-bit values, so the full range converts without a sign.
PyObject* edge_id(PyEdge& self) { return PyLong_FromUnsignedLongLong(self.id); }
PyObject* edge_type_name(PyEdge& self) { return text_object(self.edge_type); }
PyObject* edge_source(PyEdge& self) { return PyLong_FromUnsignedLongLong(self.source_id); }
PyObject* edge_target(PyEdge& self) { return PyLong_FromUnsignedLongLong(self.target_id); }

// "()-[:KNOWS]->() (id=3)"
PyObject* edge_str(PyEdge& self) {
  // Only the type and id are shown, with both endpoints written as empty node patterns; the source
  // and target ids appear in the repr alone.
  return text_object("()-[:" + self.edge_type + "]->() (id=" + std::to_string(self.id) + ")");
}

// "Edge(id=3, type='KNOWS', source=1, target=2)"
PyObject* edge_repr(PyEdge& self) {
  return text_object("Edge(id=" + std::to_string(self.id) + ", type='" + self.edge_type +
                     "', source=" + std::to_string(self.source_id) +
                     ", target=" + std::to_string(self.target_id) + ")");
}

PyMethodDef kMethods[] = {
    Members::get_method(),
    Members::properties_method(),
    {nullptr, nullptr, 0, nullptr},
};

// No setter is given, so id, edge_type, source_id and target_id cannot be assigned from Python.
PyGetSetDef kGetters[] = {
    {"id", shared_getter<PyEdge, edge_id>, nullptr, "Get the edge ID.", nullptr},
    {"edge_type", shared_getter<PyEdge, edge_type_name>, nullptr, "Get the edge type.", nullptr},
    {"source_id", shared_getter<PyEdge, edge_source>, nullptr, "Get the source node ID.", nullptr},
    {"target_id", shared_getter<PyEdge, edge_target>, nullptr, "Get the target node ID.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Rich comparison and hash come from the same EntityIdentity, so two Edge objects for one edge of
// one database compare equal and land in the same dict slot.
const PyType_Slot kSlots[] = {
    slot(Py_tp_str, shared_slot<PyEdge, edge_str>),
    slot(Py_tp_repr, shared_slot<PyEdge, edge_repr>),
    Members::item_slot(),
    Members::contains_slot(),
    EntityIdentity<PyEdge>::compare_slot(),
    EntityIdentity<PyEdge>::hash_slot(),
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetters},
};

const ClassSpec kClass{"velmora.Edge", "Python-wrapped Edge.", false, kSlots};

}  // namespace

PyTypeObject* edge_type() { return boxed_class<PyEdge>(kClass); }

// A null type falls back to edge_type(); the snapshot is moved into the new object.
PyObject* make_edge(PyEdge edge, PyTypeObject* type) {
  return new_instance(type ? type : edge_type(), std::move(edge));
}

}  // namespace velmora::python
