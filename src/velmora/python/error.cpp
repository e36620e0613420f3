/*
 * Maps engine errors to PyVelmoraError kinds and raises them as Python exceptions. from_engine
 * first checks three special cases: a closed database, a forked process and a stopped statement.
 * It then keeps query and transaction texts without their prefix and sends every other error
 * through kind_of. kind_of falls back to by_source for kinds that do not say whose failure they
 * are. exception_type turns a kind into one of the module's classes or a built-in one, and raise
 * sets that exception with the message as its only argument.
 */
#include "velmora/python/error.h"

#include "velmora/engine/database.h"
#include "velmora/execution/operator/stop_request.h"
#include "velmora/python/exception_classes.h"
#include "velmora/wal/opening_process.h"

namespace velmora::python {

namespace {

using common::Error;
using Kind = PyVelmoraError::Kind;

// Both conflict kinds become WriteConflict, so either is caught as WriteConflictError; every other
// transaction kind is a plain TransactionError.
Kind transaction_kind(const common::TransactionError& error) {
  switch (error.kind) {
    case common::TransactionError::Kind::WriteConflict:
    case common::TransactionError::Kind::Conflict: return Kind::WriteConflict;
    default: return Kind::Transaction;
  }
}

// The damaged-data kinds map to Corruption, a subclass of StorageError; Full and CheckpointFailed
// leave the switch and become plain Storage.
Kind storage_kind(const common::StorageError& error) {
  switch (error.kind) {
    case common::StorageError::Kind::Corruption:
    case common::StorageError::Kind::InvalidWalEntry:
    case common::StorageError::Kind::RecoveryFailed: return Kind::Corruption;
    case common::StorageError::Kind::Full:
    case common::StorageError::Kind::CheckpointFailed: break;
  }
  return Kind::Storage;
}

// The kinds that do not say whose failure they are.
Kind by_source(ErrorSource source) {
  switch (source) {
    case ErrorSource::Statement: return Kind::Query;
    case ErrorSource::Files: return Kind::Storage;
    case ErrorSource::Call: break;
  }
  return Kind::Engine;
}

// For example, NodeNotFound gives NotFound whatever the source; InvalidValue gives Query while
// running a statement, Storage while opening or closing, and Engine in a graph method call.
Kind kind_of(const Error& error, ErrorSource source) {
  switch (error.kind()) {
    case Error::Kind::NodeNotFound:
    case Error::Kind::EdgeNotFound:
    case Error::Kind::PropertyNotFound:
    case Error::Kind::LabelNotFound: return Kind::NotFound;
    case Error::Kind::Transaction: return transaction_kind(error.transaction_error());
    case Error::Kind::Storage: return storage_kind(error.storage_error());
    case Error::Kind::Query: return Kind::Query;
    // Bytes that do not decode: a damaged file when opening reads them.
    case Error::Kind::Serialization: return source == ErrorSource::Files ? Kind::Corruption : Kind::Storage;
    case Error::Kind::Io: return Kind::Storage;
    case Error::Kind::TypeMismatch:
    case Error::Kind::InvalidValue:
    case Error::Kind::Internal: break;
  }
  return by_source(source);
}

}  // namespace

PyVelmoraError PyVelmoraError::from_engine(Error error, ErrorSource source) {
  // A change to a closed persistent database: the text alone, not "I/O error: ...".
  if (engine::is_database_closed_error(error)) return PyVelmoraError(Kind::DatabaseClosed, "Database is closed");
  // A change in a forked child: the text alone too.
  if (wal::is_forked_process_error(error)) return PyVelmoraError(Kind::Transaction, error.io_error().description);
  // This check comes before the switch because a stopped statement carries a query error, which is
  // read here for its text; the switch would otherwise map it to Kind::Query.
  if (execution::is_stopped_error(error)) return PyVelmoraError(Kind::Interrupted, error.query_error().to_string());
  switch (error.kind()) {
    case Error::Kind::Query:
      return PyVelmoraError(Kind::Query, error.query_error().to_string());
    case Error::Kind::Transaction:
      return PyVelmoraError(transaction_kind(error.transaction_error()), error.transaction_error().to_string());
    // Other kinds keep the full to_string() text, prefix included, and take their kind from
    // kind_of with the caller's source.
    default:
      return PyVelmoraError(kind_of(error, source), error.to_string());
  }
}

// Conversion and InvalidArgument share ValueError, and Interrupted shares QueryError with Query;
// the module classes fall back to RuntimeError before make_exception_classes ran.
PyObject* PyVelmoraError::exception_type() const noexcept {
  switch (kind_) {
    case Kind::Conversion:
    case Kind::InvalidArgument: return PyExc_ValueError;
    case Kind::Overflow: return PyExc_OverflowError;
    case Kind::Engine: return exception_class(ErrorClass::Error);
    case Kind::Interrupted:
    case Kind::Query: return exception_class(ErrorClass::Query);
    case Kind::Transaction: return exception_class(ErrorClass::Transaction);
    case Kind::WriteConflict: return exception_class(ErrorClass::WriteConflict);
    case Kind::DatabaseClosed: return exception_class(ErrorClass::DatabaseClosed);
    case Kind::NotFound: return exception_class(ErrorClass::NotFound);
    case Kind::Storage: return exception_class(ErrorClass::Storage);
    case Kind::Corruption: return exception_class(ErrorClass::Corruption);
  }
  // Reached only for a Kind value outside the enumerators listed.
  return exception_class(ErrorClass::Error);
}

PyObject* PyVelmoraError::raise() const noexcept {
  // "replace" turns invalid UTF-8 bytes into replacement characters, so a message with bad bytes
  // still raises; if the decode itself fails, that failure's exception is left set instead and
  // nullptr is returned.
  PyObject* text = PyUnicode_DecodeUTF8(message_.data(), static_cast<Py_ssize_t>(message_.size()),
                                        "replace");
  if (!text) return nullptr;
  // One positional argument, the message: str(exc) is exactly the message.
  PyErr_SetObject(exception_type(), text);
  Py_DECREF(text);
  return nullptr;
}

}  // namespace velmora::python
