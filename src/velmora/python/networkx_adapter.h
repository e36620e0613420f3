#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/python/adapter_factories.h"
#include "velmora/python/database_handle.h"

namespace velmora::python {

// What a Python `NetworkXAdapter` holds: a handle to its database, which it
// keeps alive, and whether it shows the graph as directed.
struct NetworkXAdapter {
  DatabaseHandle db;
  bool directed = true;
};

}  // namespace velmora::python
