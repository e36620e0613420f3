/*
 * Builds the Python lists, tuples and dicts that algorithm results are returned as. Small element
 * makers (id, float, count) feed generic list, tuple and dict builders. Every builder stops at the
 * first failed element and returns an empty reference in place of a partly filled container,
 * leaving the interpreter's exception set.
 */
#include "velmora/python/algorithms_class_results.h"

#include <cmath>

namespace velmora::python {

namespace {

using common::NodeId;

// A list of `n` items made by item(i); empty when one cannot be made.
template <class Item>
PyRef list_of(size_t n, Item item) {
  // PyList_New makes n unfilled slots, and a list must not be handed out with one left unfilled,
  // so any failing item abandons the whole list.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return list;
  for (size_t i = 0; i < n; ++i) {
    PyRef value = item(i);
    if (!value) return value;
    // PyList_SET_ITEM takes over the reference, hence release() rather than get().
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), value.release());
  }
  return list;
}

// A tuple of the given references; empty when one of them is.
template <class... Items>
PyRef tuple_of(const Items&... items) {
  // A fold over all arguments: one empty reference, such as an id that could not be made, empties
  // the whole tuple before PyTuple_Pack could read a null pointer.
  if ((!items || ...)) return PyRef();
  return PyRef::steal(PyTuple_Pack(sizeof...(Items), items.get()...));
}

template <class T, class Convert>
PyRef node_dict(const algorithms::NodeMap<T>& map, Convert convert) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (auto [id, value] : map) {
    PyRef key = id_object(id);
    PyRef item = convert(value);
    // PyDict_SetItem adds its own references, so key and item stay owned by their PyRefs either
    // way.
    if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return PyRef();
  }
  return dict;
}

}  // namespace

PyRef id_object(NodeId id) { return PyRef::steal(PyLong_FromUnsignedLongLong(id.value)); }
PyRef float_object(double value) { return PyRef::steal(PyFloat_FromDouble(value)); }
PyRef count_object(uint64_t value) { return PyRef::steal(PyLong_FromUnsignedLongLong(value)); }

PyRef id_list(std::span<const NodeId> ids) {
  return list_of(ids.size(), [&](size_t i) { return id_object(ids[i]); });
}

PyRef id_lists(const std::vector<std::vector<NodeId>>& lists) {
  return list_of(lists.size(), [&](size_t i) { return id_list(lists[i]); });
}

PyRef id_pairs(std::span<const std::pair<NodeId, NodeId>> pairs) {
  return list_of(pairs.size(),
                 [&](size_t i) { return tuple_of(id_object(pairs[i].first), id_object(pairs[i].second)); });
}

PyRef float_dict(const algorithms::NodeMap<double>& map) { return node_dict(map, float_object); }
PyRef count_dict(const algorithms::NodeMap<uint64_t>& map) { return node_dict(map, count_object); }
PyRef id_dict(const algorithms::NodeMap<NodeId>& map) { return node_dict(map, id_object); }

std::vector<std::vector<NodeId>> group_by_id(const algorithms::NodeMap<uint64_t>& groups) {
  std::vector<std::vector<NodeId>> lists;
  for (auto [id, group] : groups) {
    // Groups are indexed by their id, so the vector grows to the largest id seen; ids 0, 5 and 2
    // give six slots.
    if (group >= lists.size()) lists.resize(group + 1);
    lists[group].push_back(id);
  }
  // Unused ids leave empty slots, removed here so one list remains per present group in id order;
  // the example above ends with three lists.
  std::erase_if(lists, [](const std::vector<NodeId>& l) { return l.empty(); });
  return lists;
}

PyRef path_tuple(const algorithms::shortest_path::PathResult& path) {
  // No path becomes None rather than an error.
  if (!path) return PyRef::borrow(Py_None);
  return tuple_of(float_object(path->first), id_list(path->second));
}

PyRef distance_pairs(const algorithms::shortest_path::FloydWarshallResult& result) {
  const size_t n = result.size();
  std::vector<PyRef> ids;
  ids.reserve(n);
  // Each node's id object is made once and shared by all n² keys rather than converted per pair.
  for (NodeId id : result.node_ids()) {
    ids.push_back(id_object(id));
    if (!ids.back()) return PyRef();
  }
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const double d = result.at(static_cast<algorithms::Pos>(i), static_cast<algorithms::Pos>(j));
      // Unreachable pairs hold HUGE_VAL and are left out of the dict instead of appearing as inf.
      if (d == HUGE_VAL) continue;
      PyRef key = tuple_of(ids[i], ids[j]);
      PyRef value = float_object(d);
      if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return PyRef();
    }
  }
  return dict;
}

PyRef dict_of(std::initializer_list<std::pair<const char*, PyRef>> items) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (const auto& [key, value] : items) {
    // A value that failed earlier, such as an edge list from list_of, arrives empty, and returning
    // empty keeps its exception.
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return PyRef();
  }
  return dict;
}

PyRef mst_dict(const algorithms::mst::MstResult& tree) {
  PyRef edges = list_of(tree.edges.size(), [&](size_t i) {
    const auto& e = tree.edges[i];
    return tuple_of(id_object(e.from), id_object(e.to), float_object(e.weight));
  });
  return dict_of({{"edges", edges}, {"total_weight", float_object(tree.total_weight)}});
}

PyRef max_flow_dict(const algorithms::flow::MaxFlowResult& flow) {
  PyRef edges = list_of(flow.flow_edges.size(), [&](size_t i) {
    const auto& e = flow.flow_edges[i];
    return tuple_of(id_object(e.from), id_object(e.to), float_object(e.flow));
  });
  return dict_of({{"max_flow", float_object(flow.max_flow)}, {"flow_edges", edges}});
}

PyRef min_cost_flow_dict(const algorithms::flow::MinCostFlowResult& flow) {
  PyRef edges = list_of(flow.flow_edges.size(), [&](size_t i) {
    const auto& e = flow.flow_edges[i];
    return tuple_of(id_object(e.from), id_object(e.to), float_object(e.flow), float_object(e.cost));
  });
  return dict_of({{"max_flow", float_object(flow.max_flow)},
                  {"total_cost", float_object(flow.total_cost)},
                  {"flow_edges", edges}});
}

}  // namespace velmora::python
