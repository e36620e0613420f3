// The methods of VelmoraDB that work on single nodes and edges by identifier.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/engine/database.h"
#include "velmora/python/arguments.h"
#include "velmora/python/database_class.h"
#include "velmora/python/dict_conversion.h"
#include "velmora/python/edge_class.h"
#include "velmora/python/error.h"
#include "velmora/python/node_class.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/value_conversion.h"

namespace velmora::python {

namespace {

using common::EdgeId;
using common::NodeId;

// A direct change: on a database with a log it writes to the log before it
// returns (and now and then rotates it or writes an image), so it runs with
// the interpreter lock released there, for the interpreter's other threads.
// With none, the lock is kept: releasing and taking it back would cost a
// direct change more than anything else it adds in a directory.
template <class F>
decltype(auto) change(const engine::VelmoraDB& db, F&& work) {
  if (db.is_persistent() && other_python_threads()) return without_gil(std::forward<F>(work));
  return std::forward<F>(work)();
}

// The outcome of an engine call as a Python object made by `make`, or the
// mapped error raised.
template <class T, class Make>
PyObject* answer(common::Result<T> result, Make&& make) {
  if (!result.ok()) return raise_engine_error(std::move(result).error(), ErrorSource::Call);
  return make(std::move(result).value());
}

// A label, edge type or property key: a str, and not "" (which no statement
// could name). An empty one raises ValueError "argument '{arg}': {what} cannot
// be empty".
std::optional<std::string_view> name_argument(PyObject* obj, const char* arg, const char* what) {
  auto text = str_argument(obj, arg);
  if (text && text->empty()) {
    PyErr_Format(PyExc_ValueError, "argument '%s': %s cannot be empty", arg, what);
    return std::nullopt;
  }
  return text;
}

// `labels`: a sequence other than a str, of str items. The items are taken as
// list(labels) takes them, so a length that the sequence reports but cannot
// back fails as it does there (MemoryError, ValueError, OverflowError) and
// sizes no buffer here.
std::optional<std::vector<std::string>> labels_argument(PyObject* obj) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "argument 'labels': a str cannot be taken as a list of labels");
    return std::nullopt;
  }
  if (!PySequence_Check(obj)) {
    raise_cast_error("labels", obj, "Sequence");
    return std::nullopt;
  }
  PyRef items = PyRef::steal(PySequence_List(obj));
  if (!items) {
    prefix_argument_error("labels");
    return std::nullopt;
  }
  // The list is ours alone, and reading a str runs no Python code.
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  std::vector<std::string> labels;
  labels.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto text = name_argument(PyList_GET_ITEM(items.get(), i), "labels", "a label");
    if (!text) return std::nullopt;
    labels.emplace_back(*text);
  }
  return labels;
}

PyObject* node_or_none(const std::optional<core::Node>& node, uint64_t database) {
  if (!node) Py_RETURN_NONE;
  return make_node(node_snapshot(*node, database));
}

PyObject* edge_or_none(const std::optional<core::Edge>& edge, uint64_t database) {
  if (!edge) Py_RETURN_NONE;
  return make_edge(edge_snapshot(*edge, database));
}

constexpr std::array<Param, 1> kId = {Param{"id"}};

// Matches the single `id` argument; nullopt with an exception set.
std::optional<uint64_t> id_only(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[1];
  if (!match_arguments(Signature{function, kId}, args, nargs, kwnames, out)) return std::nullopt;
  return u64_argument(out[0], "id");
}

}  // namespace

PyObject* create_node(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 2> kParams = {Param{"labels"}, Param{"properties", false}};
  PyObject* out[2];
  if (!match_arguments(Signature{"VelmoraDB.create_node", kParams}, args, nargs, kwnames, out)) return nullptr;
  auto labels = labels_argument(out[0]);
  if (!labels) return nullptr;
  auto dict = optional_dict_argument(out[1], "properties");
  if (!dict) return nullptr;
  auto hold = self.db.hold();
  std::optional<engine::Properties> properties;
  if (*dict) {
    properties = property_list(*dict);
    if (!properties) return nullptr;
  }
  // The node as the engine made it, not looked up again: a concurrent
  // writer may change it the moment it exists.
  auto created = change(*hold, [&] {
    return hold->create_node_snapshot(*labels, properties ? std::move(*properties) : engine::Properties{});
  });
  const uint64_t database = self.db.serial();
  return answer(std::move(created),
                [&](const core::Node& node) { return make_node(node_snapshot(node, database)); });
}

PyObject* create_edge(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 4> kParams = {Param{"source_id"}, Param{"target_id"}, Param{"edge_type"},
                                                   Param{"properties", false}};
  PyObject* out[4];
  if (!match_arguments(Signature{"VelmoraDB.create_edge", kParams}, args, nargs, kwnames, out)) return nullptr;
  auto source = u64_argument(out[0], "source_id");
  if (!source) return nullptr;
  auto target = u64_argument(out[1], "target_id");
  if (!target) return nullptr;
  auto type = name_argument(out[2], "edge_type", "an edge type");
  if (!type) return nullptr;
  auto dict = optional_dict_argument(out[3], "properties");
  if (!dict) return nullptr;
  auto hold = self.db.hold();
  std::optional<engine::Properties> properties;
  if (*dict) {
    properties = property_list(*dict);
    if (!properties) return nullptr;
  }
  auto created = change(*hold, [&] {
    return hold->create_edge_snapshot(NodeId(*source), NodeId(*target), *type,
                                      properties ? std::move(*properties) : engine::Properties{});
  });
  const uint64_t database = self.db.serial();
  return answer(std::move(created),
                [&](const core::Edge& edge) { return make_edge(edge_snapshot(edge, database)); });
}

PyObject* get_node(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto id = id_only("VelmoraDB.get_node", args, nargs, kwnames);
  if (!id) return nullptr;
  auto hold = self.db.hold();
  return node_or_none(hold->get_node(NodeId(*id)), self.db.serial());
}

PyObject* get_edge(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto id = id_only("VelmoraDB.get_edge", args, nargs, kwnames);
  if (!id) return nullptr;
  auto hold = self.db.hold();
  return edge_or_none(hold->get_edge(EdgeId(*id)), self.db.serial());
}

PyObject* delete_node(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto id = id_only("VelmoraDB.delete_node", args, nargs, kwnames);
  if (!id) return nullptr;
  auto hold = self.db.hold();
  return answer(change(*hold, [&] { return hold->delete_node(NodeId(*id)); }),
                [](bool deleted) { return PyBool_FromLong(deleted); });
}

PyObject* delete_edge(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto id = id_only("VelmoraDB.delete_edge", args, nargs, kwnames);
  if (!id) return nullptr;
  auto hold = self.db.hold();
  return answer(change(*hold, [&] { return hold->delete_edge(EdgeId(*id)); }),
                [](bool deleted) { return PyBool_FromLong(deleted); });
}

namespace {

// set_node_property / set_edge_property: (id, key, value), the value
// converted under the hold; RuntimeError "Node not found: {id}" ("Edge not
// found: {id}") when no such entity is visible.
template <bool IsNode>
PyObject* set_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 3> kParams = {Param{IsNode ? "node_id" : "edge_id"}, Param{"key"},
                                                   Param{"value"}};
  PyObject* out[3];
  if (!match_arguments(Signature{IsNode ? "VelmoraDB.set_node_property" : "VelmoraDB.set_edge_property", kParams},
                       args, nargs, kwnames, out))
    return nullptr;
  auto id = u64_argument(out[0], kParams[0].name);
  if (!id) return nullptr;
  auto key = name_argument(out[1], "key", "a property key");
  if (!key) return nullptr;
  auto hold = self.db.hold();
  PyResult<common::Value> value = from_py(out[2], "property", out[1]);
  if (!value.ok()) return value.error().raise();
  auto stored = change(*hold, [&] {
    return IsNode ? hold->set_node_property(NodeId(*id), *key, std::move(value).value())
                  : hold->set_edge_property(EdgeId(*id), *key, std::move(value).value());
  });
  // Nothing was stored or logged: no such entity is visible.
  return answer(std::move(stored), [&](bool done) -> PyObject* {
    if (!done)
      return raise_engine_error(
          IsNode ? common::Error::node_not_found(NodeId(*id)) : common::Error::edge_not_found(EdgeId(*id)),
          ErrorSource::Call);
    Py_RETURN_NONE;
  });
}

// remove_node_property / remove_edge_property: True when a value was removed.
template <bool IsNode>
PyObject* remove_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 2> kParams = {Param{IsNode ? "node_id" : "edge_id"}, Param{"key"}};
  PyObject* out[2];
  if (!match_arguments(
          Signature{IsNode ? "VelmoraDB.remove_node_property" : "VelmoraDB.remove_edge_property", kParams}, args,
          nargs, kwnames, out))
    return nullptr;
  auto id = u64_argument(out[0], kParams[0].name);
  if (!id) return nullptr;
  auto key = name_argument(out[1], "key", "a property key");
  if (!key) return nullptr;
  auto hold = self.db.hold();
  auto removed = change(*hold, [&] {
    return IsNode ? hold->remove_node_property(NodeId(*id), *key) : hold->remove_edge_property(EdgeId(*id), *key);
  });
  return answer(std::move(removed),
                [](const std::optional<common::Value>& old) { return PyBool_FromLong(old.has_value()); });
}

}  // namespace

PyObject* set_node_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return set_property<true>(self, args, nargs, kwnames);
}

PyObject* set_edge_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return set_property<false>(self, args, nargs, kwnames);
}

PyObject* remove_node_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return remove_property<true>(self, args, nargs, kwnames);
}

PyObject* remove_edge_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return remove_property<false>(self, args, nargs, kwnames);
}

}  // namespace velmora::python
