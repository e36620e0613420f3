#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/python/object_box.h"
#include "velmora/python/snapshots.h"

namespace velmora::python {

// The Python class `Node`: a read-only snapshot of one node.
using PyNodeObject = Box<PyNode>;

// The class object, made on first use; nullptr with an exception set on failure.
PyTypeObject* node_type();

// A new `Node` object of `type` (normally node_type()) holding the snapshot;
// nullptr with an exception set on failure.
PyObject* make_node(PyNode node, PyTypeObject* type = nullptr);

}  // namespace velmora::python
