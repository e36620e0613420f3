#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "velmora/engine/query_result.h"

namespace velmora::python {

// What a `QueryBuilder` holds: a query text and parameters set on it, which
// nothing else reads.
struct PyQueryBuilder {
  std::string query;
  engine::QueryParams params;
};

// A new `QueryBuilder` holding `query` and no parameters (its class is made on
// first use and not registered); nullptr with an exception set on failure.
PyObject* make_query_builder(std::string query);

}  // namespace velmora::python
