#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/python/database_handle.h"

namespace velmora::python {

// The algorithm adapter classes (algorithms_class.cpp, networkx_adapter.cpp,
// quarix_adapter.cpp): made once per process, registered by module.cpp.
PyTypeObject* algorithms_type();
PyTypeObject* networkx_adapter_type();
PyTypeObject* quarix_adapter_type();

// New adapter objects holding a clone of `db`, for `VelmoraDB.algorithms`,
// `VelmoraDB.as_networkx(directed)` and `VelmoraDB.as_quarix()`; nullptr with
// an exception set on failure.
PyObject* make_algorithms(const DatabaseHandle& db);
PyObject* make_networkx_adapter(const DatabaseHandle& db, bool directed);
PyObject* make_quarix_adapter(const DatabaseHandle& db);

}  // namespace velmora::python
