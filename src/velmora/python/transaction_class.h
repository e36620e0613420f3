#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "velmora/python/database_handle.h"

namespace velmora::engine {
class Transaction;
}

namespace velmora::python {

// A new `Transaction` (its class is made on first use and not registered)
// running `tx` on the database of `db`; nullptr with an exception set on
// failure (the engine transaction is then rolled back).
PyObject* make_transaction(const DatabaseHandle& db, std::unique_ptr<engine::Transaction> tx);

}  // namespace velmora::python
