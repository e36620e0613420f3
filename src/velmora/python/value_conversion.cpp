#include "velmora/python/value_conversion.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "velmora/python/arguments.h"
#include "velmora/python/datetime_conversion.h"
#include "velmora/python/exception_text.h"
#include "velmora/python/text_object.h"

namespace velmora::python {

using common::MapEntry;
using common::Value;

namespace {

// Capacity reserved up front for a sequence whose own length we cannot trust.
constexpr Py_ssize_t kMaxCapacityHint = 4096;

PyRef text_to_py(std::string_view text) { return PyRef::steal(stored_text_object(text)); }

PyVelmoraError unsupported(PyObject* obj) {
  std::string name = "<unknown>";
  PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  Py_ssize_t size = 0;
  const char* utf8 = type_name ? PyUnicode_AsUTF8AndSize(type_name.get(), &size) : nullptr;
  if (utf8) name.assign(utf8, static_cast<size_t>(size));
  PyErr_Clear();
  return PyVelmoraError::conversion("Unsupported Python type: " + name);
}

// An int outside the signed 64-bit range. While the error unwinds, each list
// and dict it sits in puts its position in front of the message, which thus
// holds the path to the int ("[1]['a']"); from_py then makes the full text.
PyVelmoraError too_large() { return PyVelmoraError::overflow(""); }

PyVelmoraError inside(PyVelmoraError error, std::string_view position) {
  if (error.kind() != PyVelmoraError::Kind::Overflow) return error;
  return PyVelmoraError::overflow(std::string(position) + error.message());
}

std::string index_position(size_t i) { return "[" + std::to_string(i) + "]"; }

// The full text of an overflow error: what the object is, then the path.
PyVelmoraError placed(PyVelmoraError error, const char* what, PyObject* name) {
  if (error.kind() != PyVelmoraError::Kind::Overflow) return error;
  std::string text = "Python int too large to convert to a 64-bit integer";
  const std::string& path = error.message();
  if (what || !path.empty()) text += ": ";
  if (what) {
    text += what;
    if (name) text += " " + quoted_key(name);
    if (!path.empty()) text += " ";
  }
  if (!path.empty()) text += "at " + path;
  return PyVelmoraError::overflow(std::move(text));
}

bool attribute_is(PyObject* type, const char* attr, std::initializer_list<const char*> names) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(type, attr));
  if (!value || !PyUnicode_Check(value.get())) {
    PyErr_Clear();
    return false;
  }
  for (const char* name : names)
    if (PyUnicode_CompareWithASCIIString(value.get(), name) == 0) return true;
  return false;
}

// The recursive walk from Python objects to values, bounded in depth and
// refusing containers that contain themselves.
class FromPy {
 public:
  PyResult<Value> run(PyObject* obj, const char* what, PyObject* name) {
    Value out;
    PyStatus status = convert(obj, out);
    if (!status.ok()) return placed(std::move(status).error(), what, name);
    return out;
  }

 private:
  PyStatus convert(PyObject* obj, Value& out);
  PyStatus general(PyObject* obj, Value& out);
  PyStatus integer(PyObject* obj, Value& out);
  PyStatus text(PyObject* obj, Value& out);
  std::optional<PyStatus> sequence(PyObject* obj, Value& out);
  PyStatus byte_buffer(PyObject* obj, Value& out);
  PyStatus list(PyObject* obj, Value& out);
  PyStatus items(PyObject* container, std::span<const PyRef> elements, Value& out);
  PyStatus dict(PyObject* obj, Value& out);
  PyStatus enter(PyObject* container);
  void leave() { open_.pop_back(); }

  std::vector<PyObject*> open_;  // the lists and dicts being converted, outermost first
};

PyStatus FromPy::convert(PyObject* obj, Value& out) {
  if (obj == Py_None) {
    out = Value::null();
    return {};
  }
  PyTypeObject* type = Py_TYPE(obj);
  // Exact built-in types first: each gives what the ordered tests would give.
  if (type == &PyLong_Type) return integer(obj, out);
  if (type == &PyUnicode_Type) return text(obj, out);
  if (type == &PyFloat_Type) {
    out = Value::float64(PyFloat_AS_DOUBLE(obj));
    return {};
  }
  if (type == &PyBool_Type) {
    out = Value::boolean(obj == Py_True);
    return {};
  }
  if (type == &PyBytes_Type) {
    auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(obj));
    out = Value::bytes({data, static_cast<size_t>(PyBytes_GET_SIZE(obj))});
    return {};
  }
  if (type == &PyList_Type) return list(obj, out);
  if (type == &PyTuple_Type) {
    std::vector<PyRef> elements;
    elements.reserve(static_cast<size_t>(PyTuple_GET_SIZE(obj)));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i)
      elements.push_back(PyRef::borrow(PyTuple_GET_ITEM(obj, i)));
    return items(obj, elements, out);
  }
  if (type == &PyDict_Type) return dict(obj, out);
  return general(obj, out);
}

// The ordered tests for every other type.
PyStatus FromPy::general(PyObject* obj, Value& out) {
  if (is_numpy_bool(obj)) {
    int truth = numpy_bool_value(obj);
    if (truth >= 0) {
      out = Value::boolean(truth == 1);
      return {};
    }
    PyErr_Clear();
  }
  if (PyLong_Check(obj)) return integer(obj, out);  // an int subclass
  long long as_long = PyLong_AsLongLong(obj);
  if (as_long != -1 || !PyErr_Occurred()) {
    out = Value::int64(as_long);
    return {};
  }
  PyErr_Clear();
  double as_double = PyFloat_Check(obj) ? PyFloat_AS_DOUBLE(obj) : PyFloat_AsDouble(obj);
  if (as_double != -1.0 || !PyErr_Occurred()) {
    out = Value::float64(as_double);
    return {};
  }
  PyErr_Clear();
  if (PyUnicode_Check(obj)) return text(obj, out);
  if (PyBytes_Check(obj)) {
    auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(obj));
    out = Value::bytes({data, static_cast<size_t>(PyBytes_GET_SIZE(obj))});
    return {};
  }
  if (PyByteArray_Check(obj) || PyMemoryView_Check(obj)) return byte_buffer(obj, out);
  if (auto accepted = sequence(obj, out)) return std::move(*accepted);
  if (PyDict_Check(obj)) return dict(obj, out);
  if (is_datetime(obj)) {
    auto ts = datetime_to_timestamp(obj);
    if (!ts.ok()) return std::move(ts).error();
    out = Value::timestamp(ts.value());
    return {};
  }
  return unsupported(obj);
}

// An int is stored exactly or not at all: one outside the int64 range is
// refused, not rounded to a double.
PyStatus FromPy::integer(PyObject* obj, Value& out) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow != 0) return too_large();
  if (v == -1 && PyErr_Occurred()) return unsupported(obj);
  out = Value::int64(v);
  return {};
}

// A compact ASCII str is already its own UTF-8: the bytes follow the object.
Value ascii_text(PyObject* str) {
  return Value::string(std::string_view(static_cast<const char*>(PyUnicode_DATA(str)),
                                        static_cast<size_t>(PyUnicode_GET_LENGTH(str))));
}

// A str that cannot be encoded as UTF-8 passes no later test.
PyStatus FromPy::text(PyObject* obj, Value& out) {
  if (PyUnicode_IS_COMPACT_ASCII(obj)) {
    out = ascii_text(obj);
    return {};
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!utf8) return unsupported(obj);
  out = Value::string(std::string_view(utf8, static_cast<size_t>(size)));
  return {};
}

// A bytearray or memoryview is stored as the bytes it holds, as bytes(obj)
// gives them (a memoryview of wider items: their bytes in memory order).
PyStatus FromPy::byte_buffer(PyObject* obj, Value& out) {
  PyRef copy = PyRef::steal(PyBytes_FromObject(obj));
  if (!copy) return unsupported(obj);  // a released memoryview
  auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(copy.get()));
  out = Value::bytes({data, static_cast<size_t>(PyBytes_GET_SIZE(copy.get()))});
  return {};
}

// The sequence test: nullopt when the object is no sequence or cannot be
// iterated, so that the later tests run.
std::optional<PyStatus> FromPy::sequence(PyObject* obj, Value& out) {
  if (!PySequence_Check(obj)) return std::nullopt;
  Py_ssize_t hint = PyObject_Size(obj);
  if (hint < 0) {
    PyErr_Clear();
    hint = 0;
  }
  std::vector<PyRef> elements;
  elements.reserve(static_cast<size_t>(std::min(hint, kMaxCapacityHint)));
  PyRef iter = PyRef::steal(PyObject_GetIter(obj));
  if (!iter) {
    PyErr_Clear();
    return std::nullopt;
  }
  while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) elements.push_back(std::move(item));
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return items(obj, elements, out);
}

// Types whose conversion runs no user code.
bool is_plain_leaf(PyTypeObject* type) {
  return type == &PyLong_Type || type == &PyUnicode_Type || type == &PyFloat_Type || type == &PyBool_Type ||
         type == &PyBytes_Type || type == &_PyNone_Type;
}

// Unwinds SharedArray::build when an element fails.
struct ElementFailed {
  PyVelmoraError error;
};

// An exact list is read in place, straight into the value's element block.
// Elements that may run user code are held while they convert, and the list
// must keep its length meanwhile.
PyStatus FromPy::list(PyObject* obj, Value& out) {
  if (PyStatus entered = enter(obj); !entered.ok()) return entered;
  const Py_ssize_t size = PyList_GET_SIZE(obj);
  auto changed = [] { return PyVelmoraError::conversion("List changed size during conversion"); };
  common::SharedArray<Value> values;
  try {
    values = common::SharedArray<Value>::build(static_cast<size_t>(size), [&](size_t i, void* slot) {
      if (PyList_GET_SIZE(obj) != size) throw ElementFailed{changed()};
      PyObject* item = PyList_GET_ITEM(obj, static_cast<Py_ssize_t>(i));
      if (Py_IS_TYPE(item, &PyUnicode_Type) && PyUnicode_IS_COMPACT_ASCII(item)) {
        ::new (slot) Value(ascii_text(item));
        return;
      }
      Value* value = ::new (slot) Value();
      PyStatus status;
      if (is_plain_leaf(Py_TYPE(item))) {
        status = convert(item, *value);
      } else {
        PyRef held = PyRef::borrow(item);
        status = convert(item, *value);
      }
      if (!status.ok()) throw ElementFailed{inside(std::move(status).error(), index_position(i))};
    });
  } catch (ElementFailed& failed) {
    leave();
    return std::move(failed.error);
  }
  leave();
  if (PyList_GET_SIZE(obj) != size) return changed();
  out = Value::shared_list(std::move(values));
  return {};
}

PyStatus FromPy::items(PyObject* container, std::span<const PyRef> elements, Value& out) {
  if (PyStatus entered = enter(container); !entered.ok()) return entered;
  std::vector<Value> values(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    PyStatus status = convert(elements[i].get(), values[i]);
    if (!status.ok()) {
      leave();
      return inside(std::move(status).error(), index_position(i));
    }
  }
  leave();
  out = Value::list(std::move(values));
  return {};
}

PyStatus FromPy::dict(PyObject* obj, Value& out) {
  if (PyStatus entered = enter(obj); !entered.ok()) return entered;
  std::vector<MapEntry> entries;
  const Py_ssize_t size = PyDict_GET_SIZE(obj);
  entries.reserve(static_cast<size_t>(size));
  Py_ssize_t pos = 0;
  PyObject* raw_key = nullptr;
  PyObject* raw_value = nullptr;
  PyStatus status;
  while (status.ok() && PyDict_Next(obj, &pos, &raw_key, &raw_value)) {
    // Hold both while user code may run and change the dict.
    PyRef key = PyRef::borrow(raw_key);
    PyRef item = PyRef::borrow(raw_value);
    if (!PyUnicode_Check(key.get())) {
      status = PyVelmoraError::conversion("Dict key must be string: TypeError: '" + type_name_of(key.get()) +
                                          "' object cannot be cast as 'str'");
      break;
    }
    Py_ssize_t key_size = 0;
    const char* key_text = PyUnicode_AsUTF8AndSize(key.get(), &key_size);
    if (!key_text) {
      status = PyVelmoraError::conversion("Dict key must be string: " + take_exception_text());
      break;
    }
    Value value;
    status = convert(item.get(), value);
    if (!status.ok()) status = inside(std::move(status).error(), "[" + quoted_key(key.get()) + "]");
    if (status.ok() && PyDict_GET_SIZE(obj) != size)
      status = PyVelmoraError::conversion("Dictionary changed size during conversion");
    if (status.ok())
      entries.push_back(
          MapEntry{common::PropertyKey(std::string_view(key_text, static_cast<size_t>(key_size))), std::move(value)});
  }
  leave();
  if (!status.ok()) return status;
  out = Value::map(std::move(entries));
  return {};
}

PyStatus FromPy::enter(PyObject* container) {
  if (std::find(open_.begin(), open_.end(), container) != open_.end())
    return PyVelmoraError::conversion("Cannot convert a list or dict that contains itself");
  if (open_.size() >= common::kMaxValueDepth)
    return PyVelmoraError::conversion("Nesting deeper than " + std::to_string(common::kMaxValueDepth) +
                                      " levels cannot be converted");
  open_.push_back(container);
  return {};
}

}  // namespace

bool is_numpy_bool(PyObject* obj) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  return attribute_is(type, "__module__", {"numpy"}) && attribute_is(type, "__name__", {"bool_", "bool"});
}

int numpy_bool_value(PyObject* obj) {
  PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
  if (!number || !number->nb_bool) {
    PyErr_Format(PyExc_TypeError, "'%s' object has no truth value", Py_TYPE(obj)->tp_name);
    return -1;
  }
  int truth = number->nb_bool(obj);
  return truth < 0 ? -1 : (truth ? 1 : 0);
}

std::string quoted_key(PyObject* str) {
  // str's own repr, also for a subclass: no user code runs.
  PyRef repr = PyRef::steal(PyUnicode_Type.tp_repr(str));
  Py_ssize_t size = 0;
  const char* utf8 = repr ? PyUnicode_AsUTF8AndSize(repr.get(), &size) : nullptr;
  if (!utf8) {
    PyErr_Clear();
    return "'?'";
  }
  return std::string(utf8, static_cast<size_t>(size));
}

PyResult<Value> from_py(PyObject* obj, const char* what, PyObject* name) { return FromPy().run(obj, what, name); }

PyRef to_py(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return PyRef::borrow(Py_None);
    case Value::Kind::Bool: return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
    case Value::Kind::Int64: return PyRef::steal(PyLong_FromLongLong(value.as_int64()));
    case Value::Kind::Float64: return PyRef::steal(PyFloat_FromDouble(value.as_float64()));
    case Value::Kind::String: return text_to_py(value.as_string());
    case Value::Kind::Bytes: {
      auto b = value.as_bytes();
      return PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()),
                                                    static_cast<Py_ssize_t>(b.size())));
    }
    case Value::Kind::Timestamp: return timestamp_to_datetime(value.as_timestamp());
    case Value::Kind::List: {
      auto items = value.as_list();
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (!list) return list;
      for (size_t i = 0; i < items.size(); ++i) {
        PyRef item = to_py(items[i]);
        if (!item) return item;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
      }
      return list;
    }
    case Value::Kind::Map: {
      PyRef dict = PyRef::steal(PyDict_New());
      if (!dict) return dict;
      for (const MapEntry& entry : value.as_map()) {
        PyRef key = text_to_py(entry.key.view());
        if (!key) return key;
        PyRef item = to_py(entry.value);
        if (!item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return PyRef();
      }
      return dict;
    }
  }
  return PyRef::borrow(Py_None);
}

}  // namespace velmora::python
