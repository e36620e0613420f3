// velmora_testing: helpers for the Python tests, never installed. It reaches
// the binding layer's internals directly (conversion, error mapping, the
// access flag) and makes Node and Edge objects of the imported velmora
// module from store snapshots.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "velmora/common/error.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/python/edge_class.h"
#include "velmora/python/node_class.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/snapshots.h"
#include "velmora/python/arguments.h"
#include "velmora/python/async_runtime.h"
#include "velmora/python/boundary.h"
#include "velmora/python/database_handle.h"
#include "velmora/python/error.h"
#include "velmora/python/object_box.h"
#include "velmora/python/type_builder.h"
#include "velmora/python/value_conversion.h"

namespace {

using namespace velmora::python;
using velmora::common::Error;
using velmora::common::Value;

constexpr std::array<Param, 1> kObj = {Param{"obj"}};

// Matches the call against the single parameter "obj" and returns that argument without taking a
// new reference. It returns nullptr when match_arguments rejects the call, and each caller passes
// that straight back to Python.
PyObject* one_argument(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[1];
  if (!match_arguments(Signature{function, kObj}, args, nargs, kwnames, out)) return nullptr;
  return out[0];
}

// from_py, then the value's debug text.
PyObject* convert_debug(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The body runs inside guard with nullptr as its fallback result. Every early return below is
  // nullptr with a Python exception already set.
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* obj = one_argument("convert_debug", args, nargs, kwnames);
    if (!obj) return nullptr;
    auto value = from_py(obj);
    // raise() sets the mapped Python exception, and its result is returned as this function's
    // failure value.
    if (!value.ok()) return value.error().raise();
    // The debug text is a temporary that lives until the end of this statement, so c_str() stays
    // valid while PyUnicode_FromString copies it.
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
    // release() hands the new reference made by to_py to the caller.
    return to_py(value.value()).release();
  });
}

// to_py of a Timestamp of the given microseconds.
PyObject* timestamp_to_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* obj = one_argument("timestamp_to_py", args, nargs, kwnames);
    if (!obj) return nullptr;
    long long micros = PyLong_AsLongLong(obj);
    // PyLong_AsLongLong also returns -1 for a real -1, so only a set exception marks failure. A
    // non-int gives TypeError and an out-of-range int gives OverflowError, while
    // timestamp_to_py(-1) yields Timestamp(-1).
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
    // The name "obj" is what a type error for a non-str argument reports.
    auto which = str_argument(obj, "obj");
    if (!which) return nullptr;
    using velmora::common::QueryError;
    using velmora::common::QueryErrorKind;
    using velmora::common::TransactionError;
    // Each branch builds one fixed engine error and passes it through from_engine, so tests can
    // match the exception class and its message.
    if (*which == "query")
      return PyVelmoraError::from_engine(Error::query(QueryError(QueryErrorKind::Syntax, "unexpected token"))).raise();
    if (*which == "transaction")
      return PyVelmoraError::from_engine(
                 Error::transaction(TransactionError{TransactionError::Kind::InvalidState, "not active"}))
          .raise();
    if (*which == "io")
      return PyVelmoraError::from_engine(Error::io(velmora::common::IoError::custom("disk gone"))).raise();
    if (*which == "internal") return PyVelmoraError::from_engine(Error::internal("broken plan")).raise();
    if (*which == "node_not_found")
      return PyVelmoraError::from_engine(Error::node_not_found(velmora::common::NodeId(7))).raise();
    // These two are built directly as PyVelmoraError, not mapped from an engine Error.
    if (*which == "conversion") return PyVelmoraError::conversion("bad value").raise();
    if (*which == "invalid_argument") return PyVelmoraError::invalid_argument("bad argument").raise();
    // These C++ exceptions leave the lambda and are handled by guard.
    if (*which == "bad_alloc") throw std::bad_alloc();
    if (*which == "logic") throw std::logic_error("unexpected state");
    // Any other name returns None without raising.
    Py_RETURN_NONE;
  });
}

// Probe: an object with one shared and one exclusive method, each calling
// back into Python, to exercise the access flag through re-entrant calls.
using Probe = Box<int>;

// Both probe methods share this. A None callback returns None without calling anything; otherwise
// the callback runs with no arguments, and its result or its failure (nullptr) is returned.
// `function` names the method in argument errors.
PyObject* call_back(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* function) {
  static constexpr std::array<Param, 1> kCallback = {Param{"callback"}};
  PyObject* out[1];
  if (!match_arguments(Signature{function, kCallback}, args, nargs, kwnames, out)) return nullptr;
  if (out[0] == Py_None) Py_RETURN_NONE;
  return PyObject_CallNoArgs(out[0]);
}

// The boxed int is unused. What is exercised is the borrow that shared_method holds around this
// call while the callback may re-enter the same object.
PyObject* probe_shared(int&, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_back(args, nargs, kwnames, "Probe.shared");
}

PyObject* probe_exclusive(int&, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_back(args, nargs, kwnames, "Probe.exclusive");
}

// The trailing all-null entry ends the table. Each docstring's "name(sig)\n--\n\n" prefix is
// CPython's text-signature form.
PyMethodDef kProbeMethods[] = {
    {"shared", as_method(shared_method<int, probe_shared>), kMethodFlags,
     "shared($self, callback)\n--\n\nCalls back holding a shared borrow."},
    {"exclusive", as_method(exclusive_method<int, probe_exclusive>), kMethodFlags,
     "exclusive($self, callback)\n--\n\nCalls back holding an exclusive borrow."},
    {nullptr, nullptr, 0, nullptr},
};

// The class defines only its methods slot.
const PyType_Slot kProbeSlots[] = {{Py_tp_methods, kProbeMethods}};
const ClassSpec kProbeClass{"velmora_testing.Probe", "Probe()\n--\n\nAccess-flag probe.", true, kProbeSlots};

PyObject* make_probe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    // make_probe accepts no arguments, and every probe starts with the payload 0.
    if (!match_arguments(Signature{"make_probe", {}}, args, nargs, kwnames, {})) return nullptr;
    return new_instance(boxed_class<int>(kProbeClass), 0);
  });
}

// The class object `name` of the imported velmora module, whose layout this
// module shares; nullptr with an exception set.
PyTypeObject* velmora_class(const char* name) {
  // Both lookups return new references, so PyRef::steal owns them and releases them when the
  // function returns.
  PyRef module = PyRef::steal(PyImport_ImportModule("velmora"));
  if (!module) return nullptr;
  PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), name));
  if (!cls) return nullptr;
  // The attribute may exist without being a class, so anything that is not a type is rejected.
  if (!PyType_Check(cls.get())) {
    PyErr_SetString(PyExc_TypeError, "not a class");
    return nullptr;
  }
  // The caller gets a borrowed pointer and must not release it.
  return reinterpret_cast<PyTypeObject*>(cls.get());  // the module keeps it alive
}

// Stores every entry of a property dict through `set(key, value)`; false with
// an exception set.
template <class Set>
bool store_properties(PyObject* properties, Set&& set) {
  // A missing or None properties argument means there is nothing to store, which counts as
  // success.
  if (!properties || properties == Py_None) return true;
  // The whole dict goes through from_py, so keys and values follow the same conversion rules as
  // roundtrip. A result that is not a Map is rejected.
  auto converted = from_py(properties);
  if (!converted.ok()) {
    converted.error().raise();
    return false;
  }
  const Value& map = converted.value();
  if (!map.is(Value::Kind::Map)) {
    PyVelmoraError::invalid_argument("properties must be a dict").raise();
    return false;
  }
  // `set` runs once per entry in map order. The key view points into `map`, which stays alive for
  // the whole loop.
  for (const auto& entry : map.as_map()) set(entry.key.view(), entry.value);
  return true;
}

// PySequence_Fast accepts any iterable, including a str, which yields its characters one by one.
// Each item must be a str, and the first that is not returns nullopt with the exception set. An
// empty sequence gives no labels.
std::optional<std::vector<std::string>> label_list(PyObject* labels) {
  std::vector<std::string> out;
  PyRef seq = PyRef::steal(PySequence_Fast(labels, "labels must be a sequence"));
  if (!seq) return std::nullopt;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    auto text = str_argument(PySequence_Fast_GET_ITEM(seq.get(), i), "labels");
    if (!text) return std::nullopt;
    out.emplace_back(*text);
  }
  return out;
}

// node(id, labels, properties=None): a Node read from a fresh store, which is
// dropped before the snapshot is returned.
PyObject* make_node_snapshot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    // When properties is omitted, out[2] may stay null; store_properties treats that as no
    // properties.
    static constexpr std::array<Param, 3> kParams = {Param{"id"}, Param{"labels"}, Param{"properties", false}};
    PyObject* out[3];
    if (!match_arguments(Signature{"node", kParams}, args, nargs, kwnames, out)) return nullptr;
    // The store is local to the lambda, so a failed argument check below just discards it empty.
    velmora::core::LpgStore store;
    auto raw_id = u64_argument(out[0], "id");
    if (!raw_id) return nullptr;
    velmora::common::NodeId id(*raw_id);
    auto labels = label_list(out[1]);
    if (!labels) return nullptr;
    // Creating a node in a fresh, empty store is not expected to fail, so failure is thrown as an
    // internal error rather than raised as an argument error.
    if (!store.create_node_with_id(id, *labels)) throw std::logic_error("node not created");
    // The result of each set_node_property call is not checked. A store_properties failure returns
    // with its exception set.
    if (!store_properties(out[2], [&](std::string_view key, const Value& v) { store.set_node_property(id, key, v); }))
      return nullptr;
    // Reading at the current epoch makes the node and every property written above visible in the
    // snapshot.
    auto snapshot = store.get_node_at_epoch(id, store.current_epoch());
    if (!snapshot) throw std::logic_error("node not visible");
    PyTypeObject* type = velmora_class("Node");
    if (!type) return nullptr;
    // No database handle exists here, so the snapshot gets a fresh serial from
    // next_database_serial.
    return make_node(node_snapshot(*snapshot, next_database_serial()), type);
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
    auto raw_id = u64_argument(out[0], "id");
    if (!raw_id) return nullptr;
    velmora::common::EdgeId id(*raw_id);
    auto type = str_argument(out[1], "edge_type");
    if (!type) return nullptr;
    auto raw_source = u64_argument(out[2], "source");
    if (!raw_source) return nullptr;
    auto raw_target = u64_argument(out[3], "target");
    if (!raw_target) return nullptr;
    velmora::common::NodeId source(*raw_source), target(*raw_target);
    // The end nodes are created without labels, and these results are not checked; only the edge
    // creation below is.
    store.create_node_with_id(source, std::initializer_list<std::string_view>{});
    store.create_node_with_id(target, std::initializer_list<std::string_view>{});
    // A failed edge creation in this store is thrown as an internal error, as for nodes.
    if (!store.create_edge_with_id(id, source, target, *type)) throw std::logic_error("edge not created");
    if (!store_properties(out[4], [&](std::string_view key, const Value& v) { store.set_edge_property(id, key, v); }))
      return nullptr;
    auto snapshot = store.get_edge_at_epoch(id, store.current_epoch());
    if (!snapshot) throw std::logic_error("edge not visible");
    // The variable is named edge_class because `type` already holds the edge-type string.
    PyTypeObject* edge_class = velmora_class("Edge");
    if (!edge_class) return nullptr;
    return make_edge(edge_snapshot(*snapshot, next_database_serial()), edge_class);
  });
}

// sleep_async(seconds, value, fail=False): an awaitable from the asynchronous
// run time whose task sleeps on a worker thread, then gives `value` (or
// raises RuntimeError("failed: " + str(value)) when `fail`).
class SleepTask final : public AsyncTask {
 public:
  // Py_NewRef takes a strong reference, because the argument is only borrowed for the duration of
  // the call.
  SleepTask(double seconds, PyObject* value, bool fail) : seconds_(seconds), value_(Py_NewRef(value)), fail_(fail) {}
  // XDECREF is needed because outcome() may already have taken value_ and left it null.
  ~SleepTask() override { Py_XDECREF(value_); }
  // The task ignores the stop flag and always sleeps the full time. It touches only seconds_,
  // never a Python object.
  void run(const velmora::execution::StopFlag&) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds_));
  }
  PyObject* outcome() override {
    // std::exchange moves ownership of value_ into PyRef and leaves the field null. On failure the
    // PyRef drops the value after the message is formatted. Example: value 3 with fail gives
    // RuntimeError("failed: 3").
    PyRef value = PyRef::steal(std::exchange(value_, nullptr));
    if (!fail_) return value.release();
    PyErr_Format(PyExc_RuntimeError, "failed: %S", value.get());
    return nullptr;
  }

 private:
  double seconds_;
  // This is a strong reference until outcome() takes it, and null afterwards.
  PyObject* value_;
  bool fail_;
};

PyObject* sleep_async(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    static constexpr std::array<Param, 3> kParams = {Param{"seconds"}, Param{"value"}, Param{"fail", false}};
    PyObject* out[3];
    if (!match_arguments(Signature{"sleep_async", kParams}, args, nargs, kwnames, out)) return nullptr;
    double seconds = PyFloat_AsDouble(out[0]);
    // PyFloat_AsDouble returns -1.0 both on error and for a real -1.0, so a set exception is what
    // tells them apart.
    if (seconds == -1.0 && PyErr_Occurred()) return nullptr;
    // fail is true only when the argument is given and PyObject_IsTrue returns 1.
    bool fail = out[2] && PyObject_IsTrue(out[2]) == 1;
    // submit_async takes ownership of the task.
    return submit_async(std::make_unique<SleepTask>(seconds, out[1], fail));
  });
}

// hold_while(make, callback): holds the object make() returns, only here,
// while callback() runs, then drops it. When the interpreter ends this thread
// inside the callback, the object must not be released by the unwinding.
PyObject* hold_while(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    static constexpr std::array<Param, 2> kParams = {Param{"make"}, Param{"callback"}};
    PyObject* out[2];
    if (!match_arguments(Signature{"hold_while", kParams}, args, nargs, kwnames, out)) return nullptr;
    // `held` keeps make()'s result alive while the callback runs. It is released when the lambda
    // returns, after the callback's result or failure is known.
    PyRef held = PyRef::steal(PyObject_CallNoArgs(out[0]));
    if (!held) return nullptr;
    return PyObject_CallNoArgs(out[1]);
  });
}

// The Python names "node" and "edge" map to make_node_snapshot and make_edge_snapshot. The null
// entry ends the table.
PyMethodDef kFunctions[] = {
    {"sleep_async", as_method(sleep_async), kMethodFlags, "sleep_async(seconds, value, fail=False)\n--\n\n"},
    {"node", as_method(make_node_snapshot), kMethodFlags, "node(id, labels, properties=None)\n--\n\n"},
    {"edge", as_method(make_edge_snapshot), kMethodFlags,
     "edge(id, edge_type, source, target, properties=None)\n--\n\n"},
    {"convert_debug", as_method(convert_debug), kMethodFlags, "convert_debug(obj)\n--\n\n"},
    {"roundtrip", as_method(roundtrip), kMethodFlags, "roundtrip(obj)\n--\n\n"},
    {"timestamp_to_py", as_method(timestamp_to_py), kMethodFlags, "timestamp_to_py(obj)\n--\n\n"},
    {"raise_error", as_method(raise_error), kMethodFlags, "raise_error(obj)\n--\n\n"},
    {"make_probe", as_method(make_probe), kMethodFlags, "make_probe()\n--\n\n"},
    {"hold_while", as_method(hold_while), kMethodFlags, "hold_while(make, callback)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 declares that the module keeps no per-module state.
PyModuleDef testing_module = {
    PyModuleDef_HEAD_INIT, "velmora_testing", "Test helpers for velmora.", -1, kFunctions,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// The Probe class is not added to the module, so Python code reaches it only through make_probe().
PyMODINIT_FUNC PyInit_velmora_testing() { return PyModule_Create(&testing_module); }
