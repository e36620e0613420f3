#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "velmora/python/query_result_class.h"

namespace velmora::python {

// What an `AsyncQueryResult` holds: the column names and the engine's rows,
// converted to Python objects only when read. The rows never change and are
// shared with the iterators made from the result.
struct PyAsyncQueryResult {
  std::vector<std::string> columns;
  std::shared_ptr<const Rows> rows;
};

// What an `AsyncQueryResultIter` holds.
struct PyAsyncQueryResultIter {
  std::shared_ptr<const Rows> rows;
  size_t index = 0;
};

// The class objects, made on first use; nullptr with an exception set on failure.
PyTypeObject* async_query_result_type();
PyTypeObject* async_query_result_iter_type();

// A new `AsyncQueryResult`; nullptr with an exception set on failure.
PyObject* make_async_query_result(PyAsyncQueryResult result);

}  // namespace velmora::python
