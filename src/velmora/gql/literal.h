#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "velmora/common/value.h"

namespace velmora::gql {

// A literal of the query text: null, a boolean, a signed 64-bit integer, a
// 64-bit float or a string (the text between the quotes exactly as written;
// no escape sequence is interpreted). It holds the engine value it stands for.
class AstLiteral {
 public:
  enum class Kind : uint8_t { Null, Boolean, Integer, Float, String };

  AstLiteral() noexcept = default;
  static AstLiteral null() noexcept { return AstLiteral(); }
  static AstLiteral boolean(bool b) noexcept { return AstLiteral(common::Value::boolean(b)); }
  static AstLiteral integer(int64_t i) noexcept { return AstLiteral(common::Value::int64(i)); }
  static AstLiteral floating(double d) noexcept { return AstLiteral(common::Value::float64(d)); }
  static AstLiteral string(std::string_view s) { return AstLiteral(common::Value::string(s)); }

  Kind kind() const noexcept {
    switch (value_.kind()) {
      case common::Value::Kind::Bool: return Kind::Boolean;
      case common::Value::Kind::Int64: return Kind::Integer;
      case common::Value::Kind::Float64: return Kind::Float;
      case common::Value::Kind::String: return Kind::String;
      default: return Kind::Null;
    }
  }

  // Accessors; the kind must match.
  bool as_boolean() const noexcept { return value_.as_bool(); }
  int64_t as_integer() const noexcept { return value_.as_int64(); }
  double as_float() const noexcept { return value_.as_float64(); }
  std::string_view as_string() const noexcept { return value_.as_string(); }

  // The literal as an engine value: Null, Bool, Int64, Float64 or String.
  const common::Value& value() const noexcept { return value_; }

 private:
  explicit AstLiteral(common::Value v) noexcept : value_(std::move(v)) {}

  common::Value value_;
};

}  // namespace velmora::gql
