#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/python/networkx_adapter.h"

namespace velmora::python {

// A new networkx DiGraph (Graph when the adapter is undirected) holding the
// adapter's visible graph: every node with the attribute "labels" and its
// properties, every edge with "type" and its properties. Parallel edges
// collapse into one entry, as networkx keeps them. nullptr with an exception
// set on failure (the import of networkx, a call into the graph).
PyObject* to_networkx(const NetworkXAdapter& adapter);

// A new adapter over a new in-memory database built from a networkx graph (or
// anything offering is_directed(), nodes(True) and edges(data=True)): one
// node per reported node key, one edge per reported edge, ids in reported
// order. nullptr with an exception set on failure; nothing is kept then.
PyObject* from_networkx(PyObject* graph);

}  // namespace velmora::python
