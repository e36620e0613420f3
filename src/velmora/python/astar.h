#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>
#include <vector>

#include "velmora/common/ids.h"

namespace velmora::python {

// The per-node estimates of an A* search, as the algorithm library takes them:
// (node, estimate) pairs in which a later pair for the same node counts.
using Heuristic = std::vector<std::pair<common::NodeId, double>>;

// The `heuristic` argument: left out or None is accepted; anything else must be
// a dict (or a subclass), else the argument error naming `name` is set and
// false returned.
bool heuristic_argument(PyObject* obj, const char* name);

// The items of a heuristic dict (or nothing for None / left out), in the
// dict's order: each key as an unsigned 64-bit id through its index, each
// value as a float. The first item that does not convert ends the walk with
// the interpreter's own exception, unprefixed (the dict itself was accepted):
// TypeError for a key that is no integer or a value that is no number,
// OverflowError for a key outside the unsigned 64-bit range.
bool heuristic_items(PyObject* obj, Heuristic& out);

}  // namespace velmora::python
