#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "velmora/common/value.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/snapshots.h"

namespace velmora::python {

using Rows = std::vector<std::vector<common::Value>>;

// What a `QueryResult` holds: the rows of a synchronous query with the nodes
// and edges its columns name, and the iteration cursor.
struct PyQueryResult {
  std::vector<std::string> columns;
  Rows rows;
  std::vector<PyNode> nodes;
  std::vector<PyEdge> edges;
  size_t position = 0;
  // The column names as str objects, made when rows are first read (only
  // texts: no reference cycle can pass through them).
  std::vector<PyRef> keys;
};

// The class object, made on first use; nullptr with an exception set on failure.
PyTypeObject* query_result_type();

// A new `QueryResult`; nullptr with an exception set on failure.
PyObject* make_query_result(PyQueryResult&& result);

// ["a", "b"]: the column names in debug list form, as the result classes show them.
std::string column_list_text(const std::vector<std::string>& columns);

}  // namespace velmora::python
