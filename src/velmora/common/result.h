#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/common/error.h"

namespace velmora::common {

// A value or an error: the return type of every fallible engine operation.
// The error type is the engine's Error unless a layer keeps its own (operators).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}  // NOLINT
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  // A value made in place from `args`.
  template <class... Args>
  explicit Result(std::in_place_t, Args&&... args) : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                             !std::is_same_v<std::decay_t<U>, T> &&
                                             !std::is_same_v<std::decay_t<U>, E> &&
                                             !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// Success or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const E& error() const& { assert(!ok()); return *error_; }
  E&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace velmora::common

// Returns the error of a Result-valued expression from the enclosing function.
#define VELMORA_TRY(expr)                                       \
  do {                                                          \
    auto&& velmora_try_result_ = (expr);                        \
    if (!velmora_try_result_.ok())                              \
      return std::move(velmora_try_result_).error();            \
  } while (0)

#define VELMORA_CONCAT_INNER_(a, b) a##b
#define VELMORA_CONCAT_(a, b) VELMORA_CONCAT_INNER_(a, b)
// Declares `lhs` from a Result-valued expression or returns its error.
#define VELMORA_ASSIGN_OR_RETURN(lhs, expr) \
  VELMORA_ASSIGN_OR_RETURN_IMPL_(VELMORA_CONCAT_(velmora_res_, __LINE__), lhs, expr)
#define VELMORA_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                   \
  if (!tmp.ok()) return std::move(tmp).error();        \
  lhs = std::move(tmp).value()
