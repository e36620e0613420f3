/*
 * Defines the Python Value class over common::Value. Static factories build a Value from a Python
 * object using the interpreter's own conversions. The accessors check the Value's kind before
 * reading it and raise ValueError on a mismatch, without converting between kinds. Python cannot
 * construct the class directly, so instances come from the factories or from make_value, which
 * boxes a Value into the class made on first use. str and repr both show the value's debug string,
 * repr wrapped in "Value(...)".
 */
#include "velmora/python/value_class.h"

#include <array>
#include <string>

#include "velmora/python/arguments.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"
#include "velmora/python/value_conversion.h"

namespace velmora::python {

using common::Value;

namespace {

constexpr std::array<Param, 1> kV = {Param{"v"}};

// Matches the single argument `v` of a factory; nullptr with TypeError set.
PyObject* single_v(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[1];
  // When the arguments don't match, the exception is already set and the caller gets nullptr.
  if (!match_arguments(Signature{function, kV}, args, nargs, kwnames, out)) return nullptr;
  return out[0];
}

PyObject* new_value(Value value) { return make_value(std::move(value)); }

PyObject* null_factory(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!match_arguments(Signature{"Value.null", {}}, args, nargs, kwnames, {})) return nullptr;
  return new_value(Value::null());
}

PyObject* boolean_factory(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* v = single_v("Value.boolean", args, nargs, kwnames);
  if (!v) return nullptr;
  // Only bool and numpy bool values are accepted; an int such as 1 raises a cast error rather than
  // being read as a truth value.
  if (PyBool_Check(v)) return new_value(Value::boolean(v == Py_True));
  if (!is_numpy_bool(v)) {
    raise_cast_error("v", v, "bool");
    return nullptr;
  }
  int truth = numpy_bool_value(v);
  // A negative result means the numpy value could not be read; the pending error gets the argument
  // name prefixed.
  if (truth < 0) {
    prefix_argument_error("v");
    return nullptr;
  }
  return new_value(Value::boolean(truth == 1));
}

PyObject* integer_factory(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* v = single_v("Value.integer", args, nargs, kwnames);
  if (!v) return nullptr;
  // Accepts ints and objects with __index__. Outside the 64-bit range, e.g. 2**63, it returns -1
  // with OverflowError set. Since -1 is also a valid value, PyErr_Occurred tells the two apart.
  long long i = PyLong_AsLongLong(v);
  if (i == -1 && PyErr_Occurred()) {
    prefix_argument_error("v");  // OverflowError stays as the interpreter raised it
    return nullptr;
  }
  return new_value(Value::int64(i));
}

PyObject* float_factory(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* v = single_v("Value.float", args, nargs, kwnames);
  if (!v) return nullptr;
  // Exact floats are read directly. Subclasses and other objects go through PyFloat_AsDouble,
  // where -1.0 is ambiguous in the same way as -1 for integers.
  if (PyFloat_CheckExact(v)) return new_value(Value::float64(PyFloat_AS_DOUBLE(v)));
  double d = PyFloat_AsDouble(v);
  if (d == -1.0 && PyErr_Occurred()) {
    prefix_argument_error("v");
    return nullptr;
  }
  return new_value(Value::float64(d));
}

PyObject* string_factory(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* v = single_v("Value.string", args, nargs, kwnames);
  if (!v) return nullptr;
  // Non-str objects fail here with the exception naming the argument v.
  auto text = str_argument(v, "v");
  if (!text) return nullptr;
  return new_value(Value::string(*text));
}

// The accessors take no arguments.
bool no_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return match_arguments(Signature{function, {}}, args, nargs, kwnames, {});
}

PyObject* wrong_kind(const char* message) {
  PyErr_SetString(PyExc_ValueError, message);
  return nullptr;
}

PyObject* is_null(Value& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_arguments("Value.is_null", args, nargs, kwnames)) return nullptr;
  return PyBool_FromLong(self.is_null());
}

PyObject* as_bool(Value& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_arguments("Value.as_bool", args, nargs, kwnames)) return nullptr;
  // No conversion between kinds: as_bool on an Int64 value such as 1 raises ValueError.
  if (!self.is(Value::Kind::Bool)) return wrong_kind("Value is not a boolean");
  return PyBool_FromLong(self.as_bool());
}

PyObject* as_int(Value& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_arguments("Value.as_int", args, nargs, kwnames)) return nullptr;
  // An Int64 fits a long long, so PyLong_FromLongLong cannot overflow.
  if (!self.is(Value::Kind::Int64)) return wrong_kind("Value is not an integer");
  return PyLong_FromLongLong(self.as_int64());
}

PyObject* as_float(Value& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_arguments("Value.as_float", args, nargs, kwnames)) return nullptr;
  if (!self.is(Value::Kind::Float64)) return wrong_kind("Value is not a float");
  return PyFloat_FromDouble(self.as_float64());
}

PyObject* as_str(Value& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_arguments("Value.as_str", args, nargs, kwnames)) return nullptr;
  if (!self.is(Value::Kind::String)) return wrong_kind("Value is not a string");
  // Only the String kind reaches to_py here; release hands its reference to the caller.
  return to_py(self).release();
}

// text_object replaces invalid UTF-8 bytes, so str() never fails on decoding.
PyObject* value_str(Value& self) { return text_object(self.debug_string()); }

PyObject* value_repr(Value& self) { return text_object("Value(" + self.debug_string() + ")"); }

// Factories are static methods called on the class, e.g. Value.integer(5). The accessors go
// through shared_method, which hands the body the boxed Value.
PyMethodDef kMethods[] = {
    {"null", as_method(static_method<null_factory>), kMethodFlags | METH_STATIC,
     "null()\n--\n\nCreate a null value."},
    {"boolean", as_method(static_method<boolean_factory>), kMethodFlags | METH_STATIC,
     "boolean(v)\n--\n\nCreate a boolean value."},
    {"integer", as_method(static_method<integer_factory>), kMethodFlags | METH_STATIC,
     "integer(v)\n--\n\nCreate an integer value."},
    {"float", as_method(static_method<float_factory>), kMethodFlags | METH_STATIC,
     "float(v)\n--\n\nCreate a float value."},
    {"string", as_method(static_method<string_factory>), kMethodFlags | METH_STATIC,
     "string(v)\n--\n\nCreate a string value."},
    {"is_null", as_method(shared_method<Value, is_null>), kMethodFlags,
     "is_null($self)\n--\n\nCheck if value is null."},
    {"as_bool", as_method(shared_method<Value, as_bool>), kMethodFlags,
     "as_bool($self)\n--\n\nGet boolean value."},
    {"as_int", as_method(shared_method<Value, as_int>), kMethodFlags,
     "as_int($self)\n--\n\nGet integer value."},
    {"as_float", as_method(shared_method<Value, as_float>), kMethodFlags,
     "as_float($self)\n--\n\nGet float value."},
    {"as_str", as_method(shared_method<Value, as_str>), kMethodFlags,
     "as_str($self)\n--\n\nGet string value."},
    {nullptr, nullptr, 0, nullptr},
};

const PyType_Slot kSlots[] = {
    slot(Py_tp_str, shared_slot<Value, value_str>),
    slot(Py_tp_repr, shared_slot<Value, value_repr>),
    {Py_tp_methods, kMethods},
};

// Not constructible, so Value() can't be called from Python and the static factories are the way
// in.
const ClassSpec kClass{"velmora.Value", "Python-wrapped Value type.", false, kSlots};

}  // namespace

// The class is made on the first call that succeeds and reused after that.
PyTypeObject* value_type() { return boxed_class<Value>(kClass); }

// Returns nullptr with an exception set when the class can't be made or the instance can't be
// allocated.
PyObject* make_value(Value value) { return new_instance(value_type(), std::move(value)); }

}  // namespace velmora::python
