#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::python {

// One parameter of a method's text signature. Keyword-only parameters come
// after every other one.
struct Param {
  const char* name;
  bool required = true;
  bool keyword_only = false;
};

// A method's parameters, matched by position or keyword; `function` names the
// method in error texts ("Value.integer").
struct Signature {
  const char* function;
  std::span<const Param> params;
};

// Matches vectorcall arguments against `sig`: on success `out[i]` holds the
// borrowed argument for parameter i, or nullptr for an absent optional one.
// On failure sets a TypeError in the interpreter's own wording ("X() missing 1
// required positional argument: 'id'", "X() takes 1 positional argument but 2
// were given", "X() got an unexpected keyword argument 'x'", "X() got multiple
// values for argument 'id'") and returns false. A keyword-only parameter is
// matched by keyword alone.
bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::span<PyObject*> out);

// The borrowed arguments of a method with N parameters, in parameter order
// (nullptr for an absent optional one).
template <size_t N>
using BoundArguments = std::array<PyObject*, N>;

// match_arguments for the method `function` with the parameters `params`.
template <size_t N>
bool bind_arguments(const char* function, const std::array<Param, N>& params, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, BoundArguments<N>& out) {
  return match_arguments(Signature{function, params}, args, nargs, kwnames, out);
}

// match_arguments for a method that takes no arguments.
inline bool bind_no_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return match_arguments(Signature{function, {}}, args, nargs, kwnames, {});
}

// The same for a call made with an argument tuple and a keyword dict (a
// class's constructor).
bool match_tuple_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

// The qualified name of an object's type ("int", "Node"), "<unknown>" when unreadable.
std::string type_name_of(PyObject* obj);

// TypeError "argument '{arg}': '{type}' object cannot be cast as '{expected}'";
// with a null `arg` the bare "'{type}' object cannot be cast as '{expected}'".
void raise_cast_error(const char* arg, PyObject* obj, const char* expected);

// When the pending exception is a TypeError, replaces it by TypeError
// "argument '{arg}': {old text}" that keeps the old one's __cause__; any other
// exception stays as it is.
void prefix_argument_error(const char* arg);

// A `str` argument as UTF-8 (borrowed from the object). A non-str raises the
// cast error naming `arg`; text that cannot be encoded raises the
// interpreter's UnicodeEncodeError unchanged.
std::optional<std::string_view> str_argument(PyObject* obj, const char* arg);

// An unsigned 64-bit id argument through the index protocol: a non-integer
// raises TypeError "argument '{arg}': '{type}' object cannot be interpreted as
// an integer"; a negative value or one of 2**64 and more raises the
// interpreter's OverflowError unchanged.
std::optional<uint64_t> u64_argument(PyObject* obj, const char* arg);

// An optional dict argument (`params`, `properties`): None or absent gives
// nullptr; a dict, subclasses included, is returned borrowed; anything else
// raises the cast error naming `arg` and gives nullopt.
std::optional<PyObject*> optional_dict_argument(PyObject* obj, const char* arg);

// A count argument (`threads`, `memory_limit`): an int, or an object the
// interpreter turns into one through its index protocol, of 1 or more; a
// value beyond 64 bits is taken as the largest one. A bool or another type
// raises TypeError naming `arg`; 0 or less raises ValueError "argument
// '{arg}': must be 1 or more, not {value}".
std::optional<uint64_t> positive_count_argument(PyObject* obj, const char* arg);

// A bool argument: exactly True or False (the int 1 raises the cast error).
std::optional<bool> bool_argument(PyObject* obj, const char* arg);

}  // namespace velmora::python
