/*
 * Binds the arguments of a Python call to a method's declared parameters and converts single
 * arguments, raising errors in the interpreter's own wording. match_arguments places the
 * positional arguments first, then finds each keyword by a linear search over the parameters, and
 * only then checks the required ones. match_tuple_arguments lays a tuple and a dict out in the
 * same vectorcall form and reuses it. Each converter returns nullopt with an exception set, and
 * its message names the argument through raise_cast_error or prefix_argument_error.
 */
#include "velmora/python/arguments.h"

#include <vector>

#include "velmora/python/py_ref.h"

namespace velmora::python {

namespace {

// Joins the names the way the interpreter does: one gives "'a'", two give "'a' and 'b'", and three
// give "'a', 'b', and 'c'", since ", " is added before "and " at the last name.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() > 2 ? ", " : " ";
    if (i > 0 && i + 1 == names.size()) out += "and ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// Collects every required slot that is still empty, not only the first one, so the count and the
// list cover all of them.
void raise_missing(const Signature& sig, std::span<PyObject*> out) {
  std::vector<const char*> missing;
  for (size_t i = 0; i < sig.params.size(); ++i)
    if (sig.params[i].required && !out[i]) missing.push_back(sig.params[i].name);
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", sig.function,
               missing.size(), missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
}

// The parameters that may be given by position: those before the keyword-only ones.
size_t positional_count(const Signature& sig) {
  size_t n = 0;
  while (n < sig.params.size() && !sig.params[n].keyword_only) ++n;
  return n;
}

// Only positional parameters count here. For (a required, b optional) called with 3 arguments,
// required is 1 and most is 2, giving "takes from 1 to 2 positional arguments but 3 were given".
void raise_too_many(const Signature& sig, Py_ssize_t given) {
  size_t required = 0;
  const size_t most = positional_count(sig);
  for (size_t i = 0; i < most; ++i) required += sig.params[i].required ? 1 : 0;
  std::string takes = required == most ? std::to_string(most) + (most == 1 ? " positional argument"
                                                                             : " positional arguments")
                                       : "from " + std::to_string(required) + " to " +
                                             std::to_string(most) + " positional arguments";
  PyErr_Format(PyExc_TypeError, "%s() takes %s but %zd %s given", sig.function, takes.c_str(), given,
               given == 1 ? "was" : "were");
}

}  // namespace

bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::span<PyObject*> out) {
  // PyVectorcall_NARGS strips the PY_VECTORCALL_ARGUMENTS_OFFSET flag bit, leaving the plain
  // count.
  nargs = PyVectorcall_NARGS(nargs);
  // Clearing first makes absent optional slots read nullptr and lets the duplicate check below see
  // which slots are taken. `out` needs one slot per parameter.
  for (auto& slot : out) slot = nullptr;
  // The count is checked before copying, so out[i] never goes past the positional parameters.
  if (static_cast<size_t>(nargs) > positional_count(sig)) {
    raise_too_many(sig, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  // In vectorcall the keyword values follow the positional ones, so the k-th name's value is
  // args[nargs + k].
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    size_t found = sig.params.size();
    for (size_t i = 0; i < sig.params.size(); ++i) {
      if (PyUnicode_CompareWithASCIIString(name, sig.params[i].name) == 0) {
        found = i;
        break;
      }
    }
    if (found == sig.params.size()) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function, name);
      return false;
    }
    // The slot was already filled by position or by an earlier keyword.
    if (out[found]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function,
                   sig.params[found].name);
      return false;
    }
    out[found] = args[nargs + k];
  }
  // Required parameters are checked only after all keywords, so a keyword may fill a required
  // positional one.
  for (size_t i = 0; i < sig.params.size(); ++i) {
    if (sig.params[i].required && !out[i]) {
      raise_missing(sig, out);
      return false;
    }
  }
  return true;
}

bool match_tuple_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  std::vector<PyObject*> stack(static_cast<size_t>(nargs));
  for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<size_t>(i)] = PyTuple_GET_ITEM(args, i);
  PyRef names;
  // An empty dict leaves `names` null, the same as no keywords. Names get new references because
  // PyTuple_SET_ITEM steals one; the values stay borrowed from the dict.
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    names = PyRef::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    if (!names) return false;
    Py_ssize_t pos = 0, k = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyTuple_SET_ITEM(names.get(), k++, Py_NewRef(key));
      stack.push_back(value);
    }
  }
  return match_arguments(sig, stack.data(), nargs, names.get(), out);
}

std::string type_name_of(PyObject* obj) {
  // PyType_GetQualName returns a new reference; any failure is cleared below so the caller can
  // raise its own error.
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size)) return std::string(text, size);
  }
  PyErr_Clear();
  return "<unknown>";
}

void raise_cast_error(const char* arg, PyObject* obj, const char* expected) {
  std::string type = type_name_of(obj);
  if (arg) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be cast as '%s'", arg,
                 type.c_str(), expected);
  } else {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be cast as '%s'", type.c_str(), expected);
  }
}

void prefix_argument_error(const char* arg) {
  // Other exceptions, such as the OverflowError from u64_argument, pass through unprefixed.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  // Taking the exception clears the error indicator; %S then embeds str(old).
  PyRef old = PyRef::steal(PyErr_GetRaisedException());
  PyRef text = PyRef::steal(PyUnicode_FromFormat("argument '%s': %S", arg, old.get()));
  // When str(old) fails, `old` is dropped and that failure's exception stays pending.
  if (!text) return;  // MemoryError stays pending
  PyRef fresh = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, text.get()));
  if (!fresh) return;
  // PyException_GetCause returns a new reference, which PyException_SetCause steals; only the
  // cause is carried over, not the traceback.
  PyException_SetCause(fresh.get(), PyException_GetCause(old.get()));
  PyErr_SetRaisedException(fresh.release());
}

std::optional<std::string_view> str_argument(PyObject* obj, const char* arg) {
  if (!PyUnicode_Check(obj)) {
    raise_cast_error(arg, obj, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  // The UTF-8 buffer is cached inside the str object, so the view stays valid while `obj` lives.
  const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!text) return std::nullopt;
  return std::string_view(text, static_cast<size_t>(size));
}

std::optional<uint64_t> u64_argument(PyObject* obj, const char* arg) {
  // PyNumber_Index accepts ints and objects with __index__; a float fails with TypeError, which
  // gets the argument prefix.
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) {
    prefix_argument_error(arg);
    return std::nullopt;
  }
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // -1 is both the largest value and the error mark, so PyErr_Occurred tells them apart.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::optional<PyObject*> optional_dict_argument(PyObject* obj, const char* arg) {
  // Absent and None both give an engaged optional holding nullptr, which differs from the nullopt
  // of a failure.
  if (!obj || obj == Py_None) return nullptr;
  if (PyDict_Check(obj)) return obj;
  raise_cast_error(arg, obj, "dict");
  return std::nullopt;
}

std::optional<uint64_t> positive_count_argument(PyObject* obj, const char* arg) {
  // bool is a subclass of int, so it must be rejected before the index protocol would accept it as
  // 0 or 1.
  if (PyBool_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': a bool is not a count, give an int", arg);
    return std::nullopt;
  }
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) {
    prefix_argument_error(arg);
    return std::nullopt;
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // When there is no overflow, -1 with an error set is a failed conversion; a genuine -1 falls
  // through to the range check.
  if (value == -1 && !overflow && PyErr_Occurred()) return std::nullopt;
  // Any value of 2**63 or more is clamped to UINT64_MAX.
  if (overflow > 0) return UINT64_MAX;
  // Both a negative overflow and values such as 0 land here; 0 reads "must be 1 or more, not 0".
  if (overflow < 0 || value < 1) {
    PyErr_Format(PyExc_ValueError, "argument '%s': must be 1 or more, not %S", arg, index.get());
    return std::nullopt;
  }
  return static_cast<uint64_t>(value);
}

std::optional<bool> bool_argument(PyObject* obj, const char* arg) {
  // True and False are singletons, so an identity comparison reads the value.
  if (PyBool_Check(obj)) return obj == Py_True;
  raise_cast_error(arg, obj, "bool");
  return std::nullopt;
}

}  // namespace velmora::python
