#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/common/error.h"
#include "velmora/common/result.h"

namespace velmora::execution {

// The error of an operator's `next`.
class OperatorError {
 public:
  enum class Kind : uint8_t {
    TypeMismatch = 0,  // expected and found texts
    ColumnNotFound,    // the column's description
    Execution,         // a message; reported as an internal error
    Engine,            // an engine error (e.g. from the store), reported unchanged
  };

  static OperatorError type_mismatch(std::string expected, std::string found) {
    return OperatorError(Kind::TypeMismatch, std::move(expected), std::move(found));
  }
  static OperatorError column_not_found(std::string column) {
    return OperatorError(Kind::ColumnNotFound, std::move(column), {});
  }
  static OperatorError execution(std::string message) {
    return OperatorError(Kind::Execution, std::move(message), {});
  }
  static OperatorError engine(common::Error error);

  Kind kind() const noexcept { return kind_; }
  // TypeMismatch: expected; ColumnNotFound: the column; Execution: the message.
  const std::string& text() const noexcept { return text_; }
  const std::string& expected() const noexcept { return text_; }
  const std::string& found() const noexcept { return found_; }
  const std::optional<common::Error>& engine_error() const noexcept { return engine_; }

  // The engine error the query reports: "Type mismatch: expected {}, found {}",
  // "Invalid value: Column not found: {}", "Internal error: {}", or the engine error.
  common::Error to_error() const;
  std::string to_string() const { return to_error().to_string(); }

 private:
  OperatorError(Kind kind, std::string text, std::string found)
      : kind_(kind), text_(std::move(text)), found_(std::move(found)) {}

  Kind kind_;
  std::string text_;
  std::string found_;
  std::optional<common::Error> engine_;
};

// A value or an OperatorError. Works with VELMORA_TRY / VELMORA_ASSIGN_OR_RETURN.
template <class T>
using OperatorResult = common::Result<T, OperatorError>;

using OperatorStatus = OperatorResult<void>;

}  // namespace velmora::execution
