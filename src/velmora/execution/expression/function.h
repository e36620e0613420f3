#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/common/value.h"

namespace velmora::execution {

// The functions expressions can call.
enum class Function : uint8_t {
  Id,        // id(v): the node or edge id of a variable
  Type,      // type(r): an edge's type name
  Labels,    // labels(n): a node's label names
  HasLabel,  // haslabel(n, label)
  Size,      // size(x), length(x): characters of a text, elements of a list
  Exists,    // exists(x): x has a value other than Null
  Coalesce,  // coalesce(x, ...): the first argument with a value other than Null
  ToString,
  ToInt,     // toint, tointeger
  ToBool,    // tobool, toboolean
  ToFloat,
};

// The function a name selects, matched without regard to case; none for a
// name no function has.
std::optional<Function> function_named(std::string_view name);

// The number of arguments the function takes; none when it takes any number.
std::optional<size_t> function_arity(Function function) noexcept;

// Whether the function reads its (single or first) argument's column rather
// than the argument's value: id, type, labels and haslabel take a variable.
bool takes_variable(Function function) noexcept;

// size, tostring, toint, tobool and tofloat of an argument value; none when
// the function does not apply to it.
std::optional<common::Value> apply_value_function(Function function, const common::Value& arg);

}  // namespace velmora::execution
