#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace velmora::python {

// The module's own exception classes, each a subclass of `Error`, itself a
// subclass of RuntimeError (so `except RuntimeError` catches every one).
enum class ErrorClass : uint8_t {
  Error,           // the base of the rest; an engine failure no other class names
  Query,           // a statement's syntax, semantic or execution error, or a form not handled yet
  WriteConflict,   // a change that another writer's active transaction holds
  DatabaseClosed,  // a change to a closed database in a directory
  NotFound,        // a node or edge named by id that does not exist
  Transaction,     // a completed transaction, a change in a forked child
  Storage,         // the files: I/O, a directory in use
  Corruption,      // damaged files (a subclass of StorageError)
};

inline constexpr size_t kErrorClassCount = 8;

// The Python name of a class ("QueryError").
const char* error_class_name(ErrorClass which) noexcept;

// Makes the classes, once per process; false with an exception set on failure.
bool make_exception_classes();

// The class object (borrowed); RuntimeError before make_exception_classes ran.
PyObject* exception_class(ErrorClass which) noexcept;

}  // namespace velmora::python
