#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "velmora/python/object_box.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

// Equality and hash of `Node` and `Edge`: two snapshots are equal when they
// show the same entity (the same id) of the same database (the same serial,
// DatabaseHandle::serial), whatever their labels and properties were when
// each was read; they hash alike then, so that they key a dict or a set. A
// snapshot equals no object of another class.
template <class Snapshot>
struct EntityIdentity {
  static PyObject* compare(PyObject* self, PyObject* other, int op) noexcept {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
    const Snapshot& a = Box<Snapshot>::of(self)->data;
    const Snapshot& b = Box<Snapshot>::of(other)->data;
    const bool same = a.id == b.id && a.database == b.database;
    return PyBool_FromLong(same == (op == Py_EQ));
  }

  static Py_hash_t hash(PyObject* self) noexcept {
    const Snapshot& s = Box<Snapshot>::of(self)->data;
    uint64_t h = (s.id + 0x9E3779B97F4A7C15ULL) * 0xBF58476D1CE4E5B9ULL;
    h ^= (s.database + (h << 6) + (h >> 2)) * 0x94D049BB133111EBULL;
    h ^= h >> 31;
    const auto out = static_cast<Py_hash_t>(h);
    return out == -1 ? -2 : out;  // -1 says that hashing failed
  }

  static PyType_Slot compare_slot() { return slot(Py_tp_richcompare, &compare); }
  static PyType_Slot hash_slot() { return slot(Py_tp_hash, &hash); }
};

}  // namespace velmora::python
