#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/python/object_box.h"
#include "velmora/python/snapshots.h"

namespace velmora::python {

// The Python class `Edge`: a read-only snapshot of one edge.
using PyEdgeObject = Box<PyEdge>;

// The class object, made on first use; nullptr with an exception set on failure.
PyTypeObject* edge_type();

// A new `Edge` object of `type` (normally edge_type()) holding the snapshot;
// nullptr with an exception set on failure.
PyObject* make_edge(PyEdge edge, PyTypeObject* type = nullptr);

}  // namespace velmora::python
