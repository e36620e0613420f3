/*
 * Wraps engine errors and maps each OperatorError kind to the common::Error that the query
 * reports.
 */
#include "velmora/execution/operator/operator_error.h"

namespace velmora::execution {

OperatorError OperatorError::engine(common::Error error) {
  OperatorError e(Kind::Engine, {}, {});
  // text_ keeps the engine error's string form, so text() and the internal fallback below still
  // have a message.
  e.text_ = error.to_string();
  e.engine_ = std::move(error);
  return e;
}

common::Error OperatorError::to_error() const {
  switch (kind_) {
    case Kind::TypeMismatch: return common::Error::type_mismatch(text_, found_);
    case Kind::ColumnNotFound: return common::Error::invalid_value("Column not found: " + text_);
    case Kind::Execution: return common::Error::internal(text_);
    case Kind::Engine: break;
  }
  // The Engine kind returns the wrapped error unchanged; the internal error covers an Engine error
  // without a stored one.
  if (engine_) return *engine_;
  return common::Error::internal(text_);
}

}  // namespace velmora::execution
