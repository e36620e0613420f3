#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "velmora/engine/query_result.h"
#include "velmora/python/database_handle.h"

namespace velmora::python {

// Runs the query on the asynchronous run time, outside any transaction, and
// returns the asyncio future that resolves with an `AsyncQueryResult` or the
// query's mapped exception (async_runtime.h). The arguments are converted
// already; nullptr with an exception set when no event loop runs.
PyObject* execute_async(const DatabaseHandle& db, std::string query, std::optional<engine::QueryParams> params);

// Interpreter lock held, as the database closes or its Python object goes:
// stops the queries on it whose event loop is closed (stop_unawaitable_tasks).
void stop_unawaitable_queries(const DatabaseHandle& db);

}  // namespace velmora::python
