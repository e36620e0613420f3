/*
 * Wraps a PyDbStats snapshot in a Python DbStats object whose four counts are read-only attributes
 * and whose repr lists them. make_db_stats gets the class from kClass through boxed_class and
 * copies the struct into a new instance. Each getter then reads one field of that boxed copy.
 */
#include "velmora/python/db_stats_class.h"

#include <string>

#include "velmora/python/object_box.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

// One body serves all four getters: the pointer-to-member template argument picks the count, and
// PyLong_FromUnsignedLongLong keeps the full unsigned 64-bit range.
template <uint64_t PyDbStats::*Field>
PyObject* count(PyDbStats& self) {
  return PyLong_FromUnsignedLongLong(self.*Field);
}

// The labels are shorter than the attribute names, e.g. "DbStats(nodes=3, edges=2, labels=1,
// properties=4)".
PyObject* repr(PyDbStats& self) {
  return text_object("DbStats(nodes=" + std::to_string(self.node_count) + ", edges=" +
                     std::to_string(self.edge_count) + ", labels=" + std::to_string(self.label_count) +
                     ", properties=" + std::to_string(self.property_count) + ")");
}

// Each setter is null, so every attribute is read-only; the all-null entry ends the table.
PyGetSetDef kGetters[] = {
    {"node_count", shared_getter<PyDbStats, count<&PyDbStats::node_count>>, nullptr, nullptr, nullptr},
    {"edge_count", shared_getter<PyDbStats, count<&PyDbStats::edge_count>>, nullptr, nullptr, nullptr},
    {"label_count", shared_getter<PyDbStats, count<&PyDbStats::label_count>>, nullptr, nullptr, nullptr},
    {"property_count", shared_getter<PyDbStats, count<&PyDbStats::property_count>>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kSlots[] = {
    slot(Py_tp_repr, shared_slot<PyDbStats, repr>),
    {Py_tp_getset, kGetters},
};

const ClassSpec kClass{"velmora.DbStats", "Database statistics.", false, kSlots};

}  // namespace

PyObject* make_db_stats(PyDbStats stats) { return new_instance(boxed_class<PyDbStats>(kClass), stats); }

}  // namespace velmora::python
