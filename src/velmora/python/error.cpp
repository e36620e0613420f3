#include "velmora/python/error.h"

#include "velmora/engine/database.h"
#include "velmora/execution/operator/stop_request.h"
#include "velmora/wal/opening_process.h"

namespace velmora::python {

PyVelmoraError PyVelmoraError::from_engine(common::Error error) {
  // A change to a closed persistent database: the text alone, not "I/O error: ...".
  if (engine::is_database_closed_error(error)) return PyVelmoraError(Kind::Engine, "Database is closed");
  // A change in a forked child: the text alone too.
  if (wal::is_forked_process_error(error)) return PyVelmoraError(Kind::Engine, error.io_error().description);
  if (execution::is_stopped_error(error)) return PyVelmoraError(Kind::Interrupted, error.query_error().to_string());
  switch (error.kind()) {
    case common::Error::Kind::Query:
      return PyVelmoraError(Kind::Query, error.query_error().to_string());
    case common::Error::Kind::Transaction:
      return PyVelmoraError(Kind::Transaction, error.transaction_error().to_string());
    default:
      return PyVelmoraError(Kind::Engine, error.to_string());
  }
}

PyObject* PyVelmoraError::exception_type() const noexcept {
  switch (kind_) {
    case Kind::Conversion:
    case Kind::InvalidArgument: return PyExc_ValueError;
    case Kind::Overflow: return PyExc_OverflowError;
    case Kind::Engine:
    case Kind::Interrupted:
    case Kind::Query:
    case Kind::Transaction: break;
  }
  return PyExc_RuntimeError;
}

PyObject* PyVelmoraError::raise() const noexcept {
  PyObject* text = PyUnicode_DecodeUTF8(message_.data(), static_cast<Py_ssize_t>(message_.size()),
                                        "replace");
  if (!text) return nullptr;
  // One positional argument, the message: str(exc) is exactly the message.
  PyErr_SetObject(exception_type(), text);
  Py_DECREF(text);
  return nullptr;
}

}  // namespace velmora::python
