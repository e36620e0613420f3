// velmora_testing: helpers for the Python tests, never installed. It reaches
// the binding layer's internals directly (conversion, error mapping, the
// access flag) and makes Node and Edge objects of the imported velmora
// module from store snapshots.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <new>
#include <stdexcept>
#include <string>

#include "velmora/common/error.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/python/edge_class.h"
#include "velmora/python/node_class.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/snapshots.h"
#include "velmora/python/arguments.h"
#include "velmora/python/boundary.h"
#include "velmora/python/error.h"
#include "velmora/python/object_box.h"
#include "velmora/python/type_builder.h"
#include "velmora/python/value_conversion.h"

namespace {

using namespace velmora::python;
using velmora::common::Error;
using velmora::common::Value;

constexpr std::array<Param, 1> kObj = {Param{"obj"}};

PyObject* one_argument(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[1];
  if (!match_arguments(Signature{function, kObj}, args, nargs, kwnames, out)) return nullptr;
  return out[0];
}

// from_py, then the value's debug text.
PyObject* convert_debug(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* obj = one_argument("convert_debug", args, nargs, kwnames);
    if (!obj) return nullptr;
    auto value = from_py(obj);
    if (!value.ok()) return value.error().raise();
    return PyUnicode_FromString(value.value().debug_string().c_str());
  });
}

// from_py, then to_py.
PyObject* roundtrip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* obj = one_argument("roundtrip", args, nargs, kwnames);
    if (!obj) return nullptr;
    auto value = from_py(obj);
    if (!value.ok()) return value.error().raise();
    return to_py(value.value()).release();
  });
}

// to_py of a Timestamp of the given microseconds.
PyObject* timestamp_to_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* obj = one_argument("timestamp_to_py", args, nargs, kwnames);
    if (!obj) return nullptr;
    long long micros = PyLong_AsLongLong(obj);
    if (micros == -1 && PyErr_Occurred()) return nullptr;
    return to_py(Value::timestamp(velmora::common::Timestamp(micros))).release();
  });
}

// Raises the engine error named by the argument through the error mapping,
// or lets a C++ exception reach the boundary.
PyObject* raise_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* obj = one_argument("raise_error", args, nargs, kwnames);
    if (!obj) return nullptr;
    auto which = str_argument(obj, "obj");
    if (!which) return nullptr;
    using velmora::common::QueryError;
    using velmora::common::QueryErrorKind;
    using velmora::common::TransactionError;
    if (*which == "query")
      throw PyVelmoraError::from_engine(Error::query(QueryError(QueryErrorKind::Syntax, "unexpected token")));
    if (*which == "transaction")
      throw PyVelmoraError::from_engine(
          Error::transaction(TransactionError{TransactionError::Kind::InvalidState, "not active"}));
    if (*which == "io") throw PyVelmoraError::from_engine(Error::io(velmora::common::IoError::custom("disk gone")));
    if (*which == "internal") throw PyVelmoraError::from_engine(Error::internal("broken plan"));
    if (*which == "node_not_found")
      throw PyVelmoraError::from_engine(Error::node_not_found(velmora::common::NodeId(7)));
    if (*which == "conversion") throw PyVelmoraError::conversion("bad value");
    if (*which == "invalid_argument") throw PyVelmoraError::invalid_argument("bad argument");
    if (*which == "bad_alloc") throw std::bad_alloc();
    if (*which == "logic") throw std::logic_error("unexpected state");
    Py_RETURN_NONE;
  });
}

// Probe: an object with one shared and one exclusive method, each calling
// back into Python, to exercise the access flag through re-entrant calls.
using Probe = Box<int>;

PyObject* call_back(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* function) {
  static constexpr std::array<Param, 1> kCallback = {Param{"callback"}};
  PyObject* out[1];
  if (!match_arguments(Signature{function, kCallback}, args, nargs, kwnames, out)) return nullptr;
  if (out[0] == Py_None) Py_RETURN_NONE;
  return PyObject_CallNoArgs(out[0]);
}

PyObject* probe_shared(int&, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_back(args, nargs, kwnames, "Probe.shared");
}

PyObject* probe_exclusive(int&, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_back(args, nargs, kwnames, "Probe.exclusive");
}

PyMethodDef kProbeMethods[] = {
    {"shared", as_method(shared_method<int, probe_shared>), kMethodFlags,
     "shared($self, callback)\n--\n\nCalls back holding a shared borrow."},
    {"exclusive", as_method(exclusive_method<int, probe_exclusive>), kMethodFlags,
     "exclusive($self, callback)\n--\n\nCalls back holding an exclusive borrow."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* probe_type() {
  static PyTypeObject* type = nullptr;
  if (!type) {
    type = build_type("velmora_testing.Probe", "Probe()\n--\n\nAccess-flag probe.", sizeof(Probe), true,
                      {
                          {Py_tp_dealloc, reinterpret_cast<void*>(Probe::dealloc)},
                          {Py_tp_methods, kProbeMethods},
                      });
  }
  return type;
}

PyObject* make_probe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!match_arguments(Signature{"make_probe", {}}, args, nargs, kwnames, {})) return nullptr;
    PyTypeObject* type = probe_type();
    if (!type) return nullptr;
    return Probe::make(type, 0);
  });
}

// The class object `name` of the imported velmora module, whose layout this
// module shares.
PyTypeObject* velmora_class(const char* name) {
  PyRef module = PyRef::steal(PyImport_ImportModule("velmora"));
  if (!module) throw PythonErrorSet{};
  PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), name));
  if (!cls) throw PythonErrorSet{};
  if (!PyType_Check(cls.get())) throw std::logic_error("not a class");
  return reinterpret_cast<PyTypeObject*>(cls.get());  // the module keeps it alive
}

// Stores every entry of a property dict through `set(key, value)`.
template <class Set>
void store_properties(PyObject* properties, Set&& set) {
  if (properties == Py_None) return;
  auto converted = from_py(properties);
  if (!converted.ok()) throw std::move(converted).error();
  const Value& map = converted.value();
  if (!map.is(Value::Kind::Map)) throw PyVelmoraError::invalid_argument("properties must be a dict");
  for (const auto& entry : map.as_map()) set(entry.key.view(), entry.value);
}

std::vector<std::string> label_list(PyObject* labels) {
  std::vector<std::string> out;
  PyRef seq = PyRef::steal(PySequence_Fast(labels, "labels must be a sequence"));
  if (!seq) throw PythonErrorSet{};
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    auto text = str_argument(PySequence_Fast_GET_ITEM(seq.get(), i), "labels");
    if (!text) throw PythonErrorSet{};
    out.emplace_back(*text);
  }
  return out;
}

uint64_t id_argument(PyObject* obj, const char* arg) {
  auto id = u64_argument(obj, arg);
  if (!id) throw PythonErrorSet{};
  return *id;
}

// node(id, labels, properties=None): a Node read from a fresh store, which is
// dropped before the snapshot is returned.
PyObject* make_node_snapshot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    static constexpr std::array<Param, 3> kParams = {Param{"id"}, Param{"labels"}, Param{"properties", false}};
    PyObject* out[3];
    if (!match_arguments(Signature{"node", kParams}, args, nargs, kwnames, out)) return nullptr;
    velmora::core::LpgStore store;
    velmora::common::NodeId id(id_argument(out[0], "id"));
    if (!store.create_node_with_id(id, label_list(out[1]))) throw std::logic_error("node not created");
    store_properties(out[2] ? out[2] : Py_None,
                     [&](std::string_view key, const Value& v) { store.set_node_property(id, key, v); });
    auto snapshot = store.get_node_at_epoch(id, store.current_epoch());
    if (!snapshot) throw std::logic_error("node not visible");
    return make_node(node_snapshot(*snapshot), velmora_class("Node"));
  });
}

// edge(id, edge_type, source, target, properties=None): an Edge read from a
// fresh store holding its two end nodes.
PyObject* make_edge_snapshot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    static constexpr std::array<Param, 5> kParams = {Param{"id"}, Param{"edge_type"}, Param{"source"},
                                                     Param{"target"}, Param{"properties", false}};
    PyObject* out[5];
    if (!match_arguments(Signature{"edge", kParams}, args, nargs, kwnames, out)) return nullptr;
    velmora::core::LpgStore store;
    velmora::common::EdgeId id(id_argument(out[0], "id"));
    auto type = str_argument(out[1], "edge_type");
    if (!type) return nullptr;
    velmora::common::NodeId source(id_argument(out[2], "source")), target(id_argument(out[3], "target"));
    store.create_node_with_id(source, std::initializer_list<std::string_view>{});
    store.create_node_with_id(target, std::initializer_list<std::string_view>{});
    if (!store.create_edge_with_id(id, source, target, *type)) throw std::logic_error("edge not created");
    store_properties(out[4] ? out[4] : Py_None,
                     [&](std::string_view key, const Value& v) { store.set_edge_property(id, key, v); });
    auto snapshot = store.get_edge_at_epoch(id, store.current_epoch());
    if (!snapshot) throw std::logic_error("edge not visible");
    return make_edge(edge_snapshot(*snapshot), velmora_class("Edge"));
  });
}

PyMethodDef kFunctions[] = {
    {"node", as_method(make_node_snapshot), kMethodFlags, "node(id, labels, properties=None)\n--\n\n"},
    {"edge", as_method(make_edge_snapshot), kMethodFlags,
     "edge(id, edge_type, source, target, properties=None)\n--\n\n"},
    {"convert_debug", as_method(convert_debug), kMethodFlags, "convert_debug(obj)\n--\n\n"},
    {"roundtrip", as_method(roundtrip), kMethodFlags, "roundtrip(obj)\n--\n\n"},
    {"timestamp_to_py", as_method(timestamp_to_py), kMethodFlags, "timestamp_to_py(obj)\n--\n\n"},
    {"raise_error", as_method(raise_error), kMethodFlags, "raise_error(obj)\n--\n\n"},
    {"make_probe", as_method(make_probe), kMethodFlags, "make_probe()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef testing_module = {
    PyModuleDef_HEAD_INIT, "velmora_testing", "Test helpers for velmora.", -1, kFunctions,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_velmora_testing() { return PyModule_Create(&testing_module); }
