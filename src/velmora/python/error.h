#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <utility>

#include "velmora/common/error.h"
#include "velmora/common/result.h"

namespace velmora::python {

// What an engine call that failed was doing: the kinds of error that only
// say "internal", "type mismatch" or "invalid value" belong to it.
enum class ErrorSource : uint8_t {
  Statement,  // running a statement: they are the statement's (QueryError)
  Files,      // opening or closing a database: they are its files' (StorageError)
  Call,       // a graph method, a commit or rollback: velmora.Error itself
};

// The Python layer's own error: one message, raised as one of the module's
// exception classes (engine, query and transaction failures, all subclasses
// of RuntimeError; exception_classes.h), ValueError (conversion and argument
// failures) or OverflowError (an int outside the 64-bit range) with the
// message as the exception's only argument.
class PyVelmoraError {
 public:
  // Engine: velmora.Error itself. Interrupted: a statement that stopped on
  // request (Ctrl-C, a cancelled task); the caller handles it before it
  // could ever be raised (were it raised, it is a QueryError).
  enum class Kind : uint8_t {
    Engine, Query, Conversion, Transaction, InvalidArgument, Overflow, Interrupted,
    WriteConflict, DatabaseClosed, NotFound, Storage, Corruption,
  };

  PyVelmoraError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // Query and transaction errors keep their own text without the "Query
  // error: " / "Transaction error: " prefix; every other error its full text.
  // The kind follows the engine error's kind (and `source` where that alone
  // does not say whose failure it is).
  static PyVelmoraError from_engine(common::Error error, ErrorSource source = ErrorSource::Statement);
  static PyVelmoraError conversion(std::string message) {
    return PyVelmoraError(Kind::Conversion, std::move(message));
  }
  static PyVelmoraError invalid_argument(std::string message) {
    return PyVelmoraError(Kind::InvalidArgument, std::move(message));
  }
  static PyVelmoraError overflow(std::string message) { return PyVelmoraError(Kind::Overflow, std::move(message)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

  // The Python exception class of this error (borrowed).
  PyObject* exception_type() const noexcept;
  // Sets the Python exception and returns nullptr, for `return err.raise();`.
  PyObject* raise() const noexcept;

 private:
  Kind kind_;
  std::string message_;
};

// A value or a PyVelmoraError: the result of the Python layer's own fallible
// steps (an engine call, a value conversion) whose error is not yet a Python
// exception. The caller raises it with `error().raise()`.
template <class T>
using PyResult = common::Result<T, PyVelmoraError>;
using PyStatus = common::Result<void, PyVelmoraError>;

// Raises an engine error through the mapping; nullptr, for
// `return raise_engine_error(...)`.
inline PyObject* raise_engine_error(common::Error error, ErrorSource source = ErrorSource::Statement) {
  return PyVelmoraError::from_engine(std::move(error), source).raise();
}

}  // namespace velmora::python
