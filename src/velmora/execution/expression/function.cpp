/*
 * Maps function names to the Function enum and reports each function's arity and whether it reads
 * a variable. It then evaluates the functions that act on a single plain value, and any other
 * function gives none there.
 */
#include "velmora/execution/expression/function.h"

#include <string>
#include <utility>

#include "velmora/execution/expression/conversions.h"

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;

std::optional<Function> function_named(std::string_view name) {
  // Several names share one function: length selects Size, tointeger selects ToInt and toboolean
  // selects ToBool.
  static const std::pair<std::string_view, Function> kTable[] = {
      {"id", Function::Id},             {"type", Function::Type},         {"labels", Function::Labels},
      {"haslabel", Function::HasLabel}, {"size", Function::Size},         {"length", Function::Size},
      {"exists", Function::Exists},     {"coalesce", Function::Coalesce}, {"tostring", Function::ToString},
      {"toint", Function::ToInt},       {"tointeger", Function::ToInt},   {"tobool", Function::ToBool},
      {"toboolean", Function::ToBool},  {"tofloat", Function::ToFloat},
  };
  // Names are lowered before the linear scan, so "toInteger" becomes "tointeger" and selects
  // ToInt; table keys must stay lowercase.
  const std::string lower = ascii_lower(name);
  for (const auto& [n, f] : kTable) {
    if (n == lower) return f;
  }
  return std::nullopt;
}

std::optional<size_t> function_arity(Function function) noexcept {
  switch (function) {
    // Coalesce takes any number of arguments, HasLabel exactly two, and every other function one.
    case Function::Coalesce: return std::nullopt;
    case Function::HasLabel: return 2;
    default: return 1;
  }
}

bool takes_variable(Function function) noexcept {
  return function == Function::Id || function == Function::Type || function == Function::Labels ||
         function == Function::HasLabel;
}

std::optional<Value> apply_value_function(Function function, const Value& v) {
  switch (function) {
    case Function::Size:
      // Text size is utf8_length of the string rather than its byte count; any kind other than
      // String or List gives none.
      if (v.is(Kind::String)) return Value::int64(static_cast<int64_t>(utf8_length(v.as_string())));
      if (v.is(Kind::List)) return Value::int64(static_cast<int64_t>(v.as_list().size()));
      return std::nullopt;
    case Function::ToString:
      // Null and String are returned unchanged, so tostring(null) stays Null.
      if (v.is_null() || v.is(Kind::String)) return v;
      return Value::string(*plain_text(v));
    case Function::ToInt: {
      auto i = to_int(v);
      if (!i) return std::nullopt;
      return Value::int64(*i);
    }
    case Function::ToBool: {
      auto b = to_bool(v);
      if (!b) return std::nullopt;
      return Value::boolean(*b);
    }
    case Function::ToFloat: {
      auto d = to_float(v);
      if (!d) return std::nullopt;
      return Value::float64(*d);
    }
    // exists gives a Bool for every value, false only for Null.
    case Function::Exists: return Value::boolean(!v.is_null());
    default: return std::nullopt;
  }
}

}  // namespace velmora::execution
