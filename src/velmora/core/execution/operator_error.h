#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/common/error.h"

namespace velmora::core {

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
class [[nodiscard]] OperatorResult {
 public:
  OperatorResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  OperatorResult(OperatorError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                             !std::is_same_v<std::decay_t<U>, T> &&
                                             !std::is_same_v<std::decay_t<U>, OperatorError> &&
                                             !std::is_same_v<std::decay_t<U>, OperatorResult>>>
  OperatorResult(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const OperatorError& error() const& { assert(!ok()); return std::get<1>(state_); }
  OperatorError&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, OperatorError> state_;
};

template <>
class [[nodiscard]] OperatorResult<void> {
 public:
  OperatorResult() = default;
  OperatorResult(OperatorError error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const OperatorError& error() const& { assert(!ok()); return *error_; }
  OperatorError&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<OperatorError> error_;
};

using OperatorStatus = OperatorResult<void>;

}  // namespace velmora::core
