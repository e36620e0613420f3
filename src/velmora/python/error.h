#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cassert>
#include <string>
#include <utility>
#include <variant>

#include "velmora/common/error.h"

namespace velmora::python {

// The Python layer's own error: one message, raised as RuntimeError (engine,
// query and transaction failures) or ValueError (conversion and argument
// failures) with the message as the exception's only argument.
class PyVelmoraError {
 public:
  enum class Kind : uint8_t { Engine, Query, Conversion, Transaction, InvalidArgument };

  PyVelmoraError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // Query and transaction errors keep their own text without the "Query
  // error: " / "Transaction error: " prefix; every other error its full text.
  static PyVelmoraError from_engine(common::Error error);
  static PyVelmoraError conversion(std::string message) {
    return PyVelmoraError(Kind::Conversion, std::move(message));
  }
  static PyVelmoraError invalid_argument(std::string message) {
    return PyVelmoraError(Kind::InvalidArgument, std::move(message));
  }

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

// A value or a PyVelmoraError: the result of the Python layer's own fallible steps.
template <class T>
class [[nodiscard]] PyResult {
 public:
  PyResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  PyResult(PyVelmoraError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  T& value() & { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  const PyVelmoraError& error() const& { assert(!ok()); return std::get<1>(state_); }
  PyVelmoraError&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, PyVelmoraError> state_;
};

}  // namespace velmora::python
