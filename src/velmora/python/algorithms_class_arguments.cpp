/*
 * Turns the matched Python arguments of the algorithm classes into C++ values. Each overload first
 * checks whether the argument was left out (nullptr) and otherwise hands the object to a shared
 * parser, writing `out` only on success. The optional overloads also treat None as left out and
 * then defer to the plain overload.
 */
#include "velmora/python/algorithms_class_arguments.h"

#include "velmora/python/arguments.h"

namespace velmora::python {

namespace {

// Left-out and None count alike here, while the plain overloads test only nullptr, so None reaches
// the parser there and is refused.
bool absent(PyObject* obj) { return obj == nullptr || obj == Py_None; }

}  // namespace

bool node_argument(PyObject* obj, const char* name, common::NodeId& out) {
  if (!obj) return true;
  auto value = u64_argument(obj, name);
  if (!value) return false;
  out = common::NodeId(*value);
  return true;
}

bool node_argument(PyObject* obj, const char* name, std::optional<common::NodeId>& out) {
  if (absent(obj)) return true;
  common::NodeId id;
  if (!node_argument(obj, name, id)) return false;
  out = id;
  return true;
}

bool count_argument(PyObject* obj, const char* name, uint64_t& out) {
  if (!obj) return true;
  auto value = u64_argument(obj, name);
  if (!value) return false;
  out = *value;
  return true;
}

bool count_argument(PyObject* obj, const char* name, std::optional<uint64_t>& out) {
  if (absent(obj)) return true;
  uint64_t value = 0;
  if (!count_argument(obj, name, value)) return false;
  out = value;
  return true;
}

bool float_argument(PyObject* obj, const char* name, double& out) {
  if (!obj) return true;
  if (PyFloat_CheckExact(obj)) {
    out = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  // PyFloat_AsDouble returns -1.0 both as a real value and as its error signal, so only
  // PyErr_Occurred tells them apart; passing -1 gives -1.0 with no error and is accepted.
  double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) {
    prefix_argument_error(name);
    return false;
  }
  out = value;
  return true;
}

bool flag_argument(PyObject* obj, const char* name, bool& out) {
  if (!obj) return true;
  auto flag = bool_argument(obj, name);
  if (!flag) return false;
  out = *flag;
  return true;
}

bool text_argument(PyObject* obj, const char* name, std::string& out) {
  if (!obj) return true;
  auto text = str_argument(obj, name);
  if (!text) return false;
  out = std::string(*text);
  return true;
}

bool text_argument(PyObject* obj, const char* name, std::optional<std::string>& out) {
  if (absent(obj)) return true;
  std::string text;
  if (!text_argument(obj, name, text)) return false;
  out = std::move(text);
  return true;
}

}  // namespace velmora::python
