#include "velmora/python/networkx_conversion.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/core/graph/entity.h"
#include "velmora/engine/config.h"
#include "velmora/engine/database.h"
#include "velmora/python/algorithms_class_run.h"
#include "velmora/python/error.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/value_conversion.h"

namespace velmora::python {

namespace {

using common::NodeId;

// Nodes or edges handed over per round: the engine reads a round with the
// interpreter lock released, then Python gets it in one call.
constexpr size_t kRound = 16384;

// One Python str per distinct text (label, edge type, property key).
class TextCache {
 public:
  // A borrowed reference, or nullptr with an exception set.
  PyObject* get(std::string_view text) {
    auto it = cache_.find(absl::string_view(text.data(), text.size()));
    if (it != cache_.end()) return it->second.get();
    PyRef obj = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!obj) return nullptr;
    return cache_.emplace(std::string(text), std::move(obj)).first->second.get();
  }

 private:
  absl::flat_hash_map<std::string, PyRef> cache_;
};

// Puts the properties into `dict` in key order (a later key replaces an earlier one).
bool put_properties(PyObject* dict, const std::vector<common::MapEntry>& properties, TextCache& texts) {
  for (const common::MapEntry& p : properties) {
    PyObject* key = texts.get(p.key.view());
    PyRef value = to_py(p.value);
    if (!key || !value || PyDict_SetItem(dict, key, value.get()) < 0) return false;
  }
  return true;
}

PyRef node_attributes(const core::Node& node, TextCache& texts) {
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef labels = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(node.labels.size())));
  if (!dict || !labels) return PyRef();
  for (size_t i = 0; i < node.labels.size(); ++i) {
    PyObject* label = texts.get(node.labels[i].view());
    if (!label) return PyRef();
    PyList_SET_ITEM(labels.get(), static_cast<Py_ssize_t>(i), Py_NewRef(label));
  }
  if (PyDict_SetItemString(dict.get(), "labels", labels.get()) < 0) return PyRef();
  if (!put_properties(dict.get(), node.properties, texts)) return PyRef();
  return dict;
}

PyRef edge_attributes(const core::Edge& edge, TextCache& texts) {
  PyRef dict = PyRef::steal(PyDict_New());
  PyObject* type = dict ? texts.get(edge.edge_type.view()) : nullptr;
  if (!type || PyDict_SetItemString(dict.get(), "type", type) < 0) return PyRef();
  if (!put_properties(dict.get(), edge.properties, texts)) return PyRef();
  return dict;
}

// Calls graph.<method>(items) with a list of tuples; false with the exception set.
bool hand_over(PyObject* graph, const char* method, PyRef& items) {
  PyRef name = PyRef::steal(PyUnicode_InternFromString(method));
  if (!name) return false;
  PyRef done = PyRef::steal(PyObject_CallMethodOneArg(graph, name.get(), items.get()));
  return static_cast<bool>(done);
}

PyRef triple_item(PyObject* u, PyObject* v, PyRef attributes) {
  if (!attributes) return PyRef();
  return PyRef::steal(PyTuple_Pack(3, u, v, attributes.get()));
}

// Keeps the cyclic garbage collector off while a conversion makes its many
// small objects (none of them in a cycle), and restores its state after.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (was_enabled_ && interpreter_attached()) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace

PyObject* to_networkx(const NetworkXAdapter& adapter) {
  PyRef nx = PyRef::steal(PyImport_ImportModule("networkx"));
  if (!nx) return nullptr;
  PyRef graph = PyRef::steal(PyObject_CallMethod(nx.get(), adapter.directed ? "DiGraph" : "Graph", nullptr));
  if (!graph) return nullptr;
  CollectorPause pause;

  // The graph is the one snapshot; each node and edge is read in full in
  // rounds. One that has gone since the snapshot is left out, and so are the
  // edges of a node that was left out.
  auto snapshot = with_graph(adapter.db, [](const GraphAccess& a) { return a.shared_graph(); });
  const algorithms::GraphSnapshot& g = *snapshot;
  const size_t n = g.node_count();
  std::vector<uint8_t> added(n, 0);
  std::vector<PyRef> ids(n);  // the node keys, made once
  TextCache texts;

  for (size_t begin = 0; begin < n; begin += kRound) {
    const size_t end = std::min(n, begin + kRound);
    auto nodes = with_store(adapter.db, [&](const core::LpgStore& store) {
      std::vector<std::optional<core::Node>> out;
      out.reserve(end - begin);
      const common::EpochId epoch = store.current_epoch();
      for (size_t p = begin; p < end; ++p) out.push_back(store.get_node_at_epoch(g.id(static_cast<algorithms::Pos>(p)), epoch));
      return out;
    });
    PyRef items = PyRef::steal(PyList_New(0));
    if (!items) return nullptr;
    for (size_t p = begin; p < end; ++p) {
      const auto& node = nodes[p - begin];
      if (!node) continue;
      ids[p] = PyRef::steal(PyLong_FromUnsignedLongLong(node->id.value));
      if (!ids[p]) return nullptr;
      PyRef attributes = node_attributes(*node, texts);
      if (!attributes) return nullptr;
      PyRef item = PyRef::steal(PyTuple_Pack(2, ids[p].get(), attributes.get()));
      if (!item || PyList_Append(items.get(), item.get()) < 0) return nullptr;
      added[p] = 1;
    }
    if (!hand_over(graph.get(), "add_nodes_from", items)) return nullptr;
  }

  const std::vector<algorithms::Pos> sources = g.sources();
  const size_t m = g.edge_count();
  for (size_t begin = 0; begin < m; begin += kRound) {
    const size_t end = std::min(m, begin + kRound);
    auto edges = with_store(adapter.db, [&](const core::LpgStore& store) {
      std::vector<std::optional<core::Edge>> out;
      out.reserve(end - begin);
      const common::EpochId epoch = store.current_epoch();
      for (size_t k = begin; k < end; ++k) {
        if (!added[sources[k]] || !added[g.out_targets[k]]) {
          out.emplace_back();
          continue;
        }
        out.push_back(store.get_edge_at_epoch(g.edge_ids[k], epoch));
      }
      return out;
    });
    PyRef items = PyRef::steal(PyList_New(0));
    if (!items) return nullptr;
    for (size_t k = begin; k < end; ++k) {
      const auto& edge = edges[k - begin];
      if (!edge) continue;
      PyRef item = triple_item(ids[sources[k]].get(), ids[g.out_targets[k]].get(), edge_attributes(*edge, texts));
      if (!item || PyList_Append(items.get(), item.get()) < 0) return nullptr;
    }
    if (!hand_over(graph.get(), "add_edges_from", items)) return nullptr;
  }
  return graph.release();
}

namespace {

// What one networkx node or edge becomes, collected with the interpreter
// lock held and created in the engine without it.
struct NodeSpec {
  std::vector<std::string> labels;
  std::vector<std::pair<std::string, common::Value>> properties;
};

struct EdgeSpec {
  NodeId source;
  NodeId target;
  std::string type;
  std::vector<std::pair<std::string, common::Value>> properties;
};

// A node or edge key: the interpreter's integer conversion to a signed 64-bit
// integer (its own TypeError or OverflowError when it does not convert).
std::optional<int64_t> key_of(PyObject* obj) {
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) return std::nullopt;
  const long long key = PyLong_AsLongLong(index.get());
  if (key == -1 && PyErr_Occurred()) return std::nullopt;
  return key;
}

// attributes[name] when it can be read, else nullptr with no exception left.
PyRef attribute(PyObject* attributes, const char* name) {
  if (PyDict_CheckExact(attributes)) return PyRef::borrow(PyDict_GetItemString(attributes, name));
  PyRef key = PyRef::steal(PyUnicode_FromString(name));
  if (!key) {
    PyErr_Clear();
    return PyRef();
  }
  PyRef value = PyRef::steal(PyObject_GetItem(attributes, key.get()));
  if (!value) PyErr_Clear();
  return value;
}

// The label list of "labels": a sequence, not a str, of str only; else ["Node"].
// The items are taken as list() takes them, so a length the sequence cannot
// back gives ["Node"] too.
std::vector<std::string> labels_of(PyObject* attributes) {
  PyRef value = attribute(attributes, "labels");
  if (value && !PyUnicode_Check(value.get()) && PySequence_Check(value.get())) {
    PyRef items = PyRef::steal(PySequence_List(value.get()));
    const Py_ssize_t n = items ? PyList_GET_SIZE(items.get()) : -1;
    std::vector<std::string> labels;
    bool all_text = n >= 0;
    for (Py_ssize_t i = 0; all_text && i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(items.get(), i);
      Py_ssize_t size = 0;
      const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
      if (!text) {
        all_text = false;
        break;
      }
      labels.emplace_back(text, static_cast<size_t>(size));
    }
    if (all_text) return labels;
    PyErr_Clear();
  }
  return {"Node"};
}

// The edge type of "type" when it is a str, else "EDGE".
std::string type_of(PyObject* attributes) {
  PyRef value = attribute(attributes, "type");
  if (value && PyUnicode_Check(value.get())) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(value.get(), &size)) return std::string(text, size);
    PyErr_Clear();
  }
  return "EDGE";
}

// The convertible entries of an attribute dict, except `reserved`; entries
// with a key that is no str or a value that does not convert are left out.
// An int beyond 64 bits is no value to leave out quietly: nullopt, with
// OverflowError set.
std::optional<std::vector<std::pair<std::string, common::Value>>> properties_of(PyObject* attributes,
                                                                                 std::string_view reserved) {
  std::vector<std::pair<std::string, common::Value>> out;
  if (!PyDict_Check(attributes)) return out;
  Py_ssize_t pos = 0;
  PyObject* key_ref = nullptr;
  PyObject* value_ref = nullptr;
  while (PyDict_Next(attributes, &pos, &key_ref, &value_ref)) {
    // Held while converting: the conversion may run code that changes the dict.
    PyRef key = PyRef::borrow(key_ref);
    PyRef value = PyRef::borrow(value_ref);
    if (!PyUnicode_Check(key.get())) continue;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key.get(), &size);
    if (!text) {
      PyErr_Clear();
      continue;
    }
    std::string_view name(text, static_cast<size_t>(size));
    if (name == reserved) continue;
    auto converted = from_py(value.get(), "attribute", key.get());
    if (!converted.ok()) {
      if (converted.error().kind() != PyVelmoraError::Kind::Overflow) continue;
      converted.error().raise();
      return std::nullopt;
    }
    out.emplace_back(std::string(name), std::move(converted).value());
  }
  return out;
}

// Element `i` of an item that must be a tuple (borrowed), or nullptr with
// TypeError or IndexError set.
PyObject* element(PyObject* item, Py_ssize_t i) {
  if (!PyTuple_Check(item)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyTuple'", Py_TYPE(item)->tp_name);
    return nullptr;
  }
  return PyTuple_GetItem(item, i);
}

PyObject* engine_error(const common::Error& error) {
  return PyVelmoraError::from_engine(error, ErrorSource::Call).raise();
}

// Creates the collected nodes (their ids appended to `ids`) or edges.
std::optional<common::Error> create_nodes(const DatabaseHandle& db, std::vector<NodeSpec>& specs,
                                          std::vector<NodeId>& ids) {
  return without_gil([&]() -> std::optional<common::Error> {
    auto hold = db.hold();
    for (NodeSpec& spec : specs) {
      auto id = hold->create_node_with_props(spec.labels, std::move(spec.properties));
      if (!id.ok()) return std::move(id).error();
      ids.push_back(id.value());
    }
    return std::nullopt;
  });
}

std::optional<common::Error> create_edges(const DatabaseHandle& db, std::vector<EdgeSpec>& specs) {
  return without_gil([&]() -> std::optional<common::Error> {
    auto hold = db.hold();
    for (EdgeSpec& spec : specs) {
      auto id = hold->create_edge_with_props(spec.source, spec.target, spec.type, std::move(spec.properties));
      if (!id.ok()) return std::move(id).error();
    }
    return std::nullopt;
  });
}

bool is_directed_of(PyObject* graph, bool& directed) {
  PyRef flag = PyRef::steal(PyObject_CallMethod(graph, "is_directed", nullptr));
  if (!flag) return false;
  if (PyBool_Check(flag.get())) {
    directed = flag.get() == Py_True;
    return true;
  }
  if (is_numpy_bool(flag.get())) {
    const int truth = numpy_bool_value(flag.get());
    if (truth < 0) return false;
    directed = truth == 1;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyBool'", Py_TYPE(flag.get())->tp_name);
  return false;
}

}  // namespace

PyObject* from_networkx(PyObject* graph) {
  engine::Config config = engine::Config::defaults();
  config.path = std::nullopt;
  config.wal_enabled = false;
  auto opened = without_gil([&] { return engine::VelmoraDB::with_config(std::move(config)); });
  if (!opened.ok()) return engine_error(opened.error());
  DatabaseHandle db(std::move(opened).value());

  bool directed = true;
  if (!is_directed_of(graph, directed)) return nullptr;

  // Nodes, in reported order; a key seen again points at the newer node.
  absl::flat_hash_map<int64_t, NodeId> by_key;
  std::vector<NodeId> created;
  {
    PyRef view = PyRef::steal(PyObject_CallMethod(graph, "nodes", "O", Py_True));
    PyRef it = view ? PyRef::steal(PyObject_GetIter(view.get())) : PyRef();
    if (!it) return nullptr;
    std::vector<NodeSpec> round;
    std::vector<int64_t> keys;
    auto flush = [&]() -> bool {
      const size_t first = created.size();
      if (auto error = create_nodes(db, round, created)) {
        engine_error(*error);
        return false;
      }
      for (size_t i = 0; i < keys.size(); ++i) by_key[keys[i]] = created[first + i];
      round.clear();
      keys.clear();
      return true;
    };
    while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
      PyObject* key_obj = element(item.get(), 0);
      if (!key_obj) return nullptr;
      auto key = key_of(key_obj);
      if (!key) return nullptr;
      PyObject* attributes = element(item.get(), 1);
      if (!attributes) return nullptr;
      auto properties = properties_of(attributes, "labels");
      if (!properties) return nullptr;
      keys.push_back(*key);
      round.push_back(NodeSpec{labels_of(attributes), std::move(*properties)});
      if (round.size() == kRound && !flush()) return nullptr;
    }
    if (PyErr_Occurred() || !flush()) return nullptr;
  }

  // Edges, in reported order; one whose end is no known key is skipped.
  {
    PyRef method = PyRef::steal(PyObject_GetAttrString(graph, "edges"));
    PyRef kwargs = method ? PyRef::steal(Py_BuildValue("{s:O}", "data", Py_True)) : PyRef();
    PyRef empty = kwargs ? PyRef::steal(PyTuple_New(0)) : PyRef();
    PyRef view = empty ? PyRef::steal(PyObject_Call(method.get(), empty.get(), kwargs.get())) : PyRef();
    PyRef it = view ? PyRef::steal(PyObject_GetIter(view.get())) : PyRef();
    if (!it) return nullptr;
    std::vector<EdgeSpec> round;
    while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
      PyObject* source_obj = element(item.get(), 0);
      if (!source_obj) return nullptr;
      auto source = key_of(source_obj);
      if (!source) return nullptr;
      PyObject* target_obj = element(item.get(), 1);
      if (!target_obj) return nullptr;
      auto target = key_of(target_obj);
      if (!target) return nullptr;
      PyObject* attributes = element(item.get(), 2);
      if (!attributes) return nullptr;
      auto from = by_key.find(*source);
      auto to = by_key.find(*target);
      if (from == by_key.end() || to == by_key.end()) continue;
      auto properties = properties_of(attributes, "type");
      if (!properties) return nullptr;
      round.push_back(EdgeSpec{from->second, to->second, type_of(attributes), std::move(*properties)});
      if (round.size() == kRound) {
        if (auto error = create_edges(db, round)) return engine_error(*error);
        round.clear();
      }
    }
    if (PyErr_Occurred()) return nullptr;
    if (auto error = create_edges(db, round)) return engine_error(*error);
  }
  return make_networkx_adapter(db, directed);
}

}  // namespace velmora::python
