#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/python/adapter_factories.h"
#include "velmora/python/database_handle.h"

namespace velmora::python {

// What a Python `Algorithms` object holds: a handle to its database, which it
// keeps alive.
struct Algorithms {
  DatabaseHandle db;
};

}  // namespace velmora::python
