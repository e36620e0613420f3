#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace velmora::python {

// What a `DbStats` holds: four counts read when it was made.
struct PyDbStats {
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  uint64_t label_count = 0;
  uint64_t property_count = 0;
};

// A new `DbStats` (its class is made on first use and not registered);
// nullptr with an exception set on failure.
PyObject* make_db_stats(PyDbStats stats);

}  // namespace velmora::python
