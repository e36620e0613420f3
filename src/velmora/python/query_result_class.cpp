/*
 * Implements the Python `QueryResult` class over a PyQueryResult. Rows are exposed as dictionaries
 * keyed by column name through length, indexing, iteration and to_list. nodes and edges become
 * lists of node and edge objects, and scalar returns the first cell. Every row dictionary shares
 * the column-name str objects cached in `keys` by keys_of, so each path that builds a row calls
 * keys_of first and fails if the cache does not match the column count. Iteration advances the
 * stored `position` cursor, and no code here moves it back.
 */
#include "velmora/python/query_result_class.h"

#include "velmora/common/text.h"
#include "velmora/python/arguments.h"
#include "velmora/python/edge_class.h"
#include "velmora/python/node_class.h"
#include "velmora/python/object_box.h"
#include "velmora/python/row_conversion.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"
#include "velmora/python/value_conversion.h"

namespace velmora::python {

namespace {

// The column names as str objects, made on first use and kept: the same key
// objects serve every row dictionary of the result. Empty with an exception
// set on failure (or when there are no columns).
const std::vector<PyRef>& keys_of(PyQueryResult& self) {
  // A size mismatch means the keys are not made yet. With zero columns both sizes are 0, so
  // nothing is made and every row becomes an empty dictionary.
  if (self.keys.size() != self.columns.size()) {
    std::vector<PyRef> keys = column_keys(self.columns);
    // Set once: a call made meanwhile (by code run from an allocation) may
    // have set them already, and others may be reading them.
    if (keys.size() == self.columns.size() && self.keys.size() != self.columns.size()) self.keys = std::move(keys);
  }
  return self.keys;
}

PyObject* row_dict(PyQueryResult& self, size_t row) {
  const std::vector<PyRef>& keys = keys_of(self);
  // A failed key build leaves the cache shorter than the columns; the exception column_keys set is
  // passed on.
  if (keys.size() != self.columns.size()) return nullptr;
  // A converter sized 0 handles a single row, so its text cache gets no size hint.
  return RowConverter(0).dict(keys, self.rows[row]);
}

PyObject* columns(PyQueryResult& self) {
  return filled_list(self.columns.size(), [&](size_t i) { return text_object(self.columns[i]); });
}

PyObject* nodes(PyQueryResult& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!match_arguments(Signature{"QueryResult.nodes", {}}, args, nargs, kwnames, {})) return nullptr;
  return filled_list(self.nodes.size(), [&](size_t i) { return make_node(self.nodes[i]); });
}

PyObject* edges(PyQueryResult& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!match_arguments(Signature{"QueryResult.edges", {}}, args, nargs, kwnames, {})) return nullptr;
  return filled_list(self.edges.size(), [&](size_t i) { return make_edge(self.edges[i]); });
}

PyObject* to_list(PyQueryResult& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!match_arguments(Signature{"QueryResult.to_list", {}}, args, nargs, kwnames, {})) return nullptr;
  const std::vector<PyRef>& keys = keys_of(self);
  if (keys.size() != self.columns.size()) return nullptr;
  // One converter serves the whole list, so equal texts across all rows come back as one shared
  // str. For example, 1000 rows of 3 columns give a size hint of 3000.
  RowConverter converter(self.rows.size() * keys.size());
  return filled_list(self.rows.size(), [&](size_t i) { return converter.dict(keys, self.rows[i]); });
}

PyObject* scalar(PyQueryResult& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!match_arguments(Signature{"QueryResult.scalar", {}}, args, nargs, kwnames, {})) return nullptr;
  // The checks run in this order, so an empty result reports "No rows" even when it also has no
  // columns.
  if (self.rows.empty()) {
    PyErr_SetString(PyExc_ValueError, "No rows in result");
    return nullptr;
  }
  if (self.columns.empty()) {
    PyErr_SetString(PyExc_ValueError, "No columns in result");
    return nullptr;
  }
  if (self.rows.front().empty()) {
    PyErr_SetString(PyExc_ValueError, "No values in the first row");
    return nullptr;
  }
  // Only the first cell is read; every other row and column is ignored.
  return to_py(self.rows.front().front()).release();
}

Py_ssize_t length(PyQueryResult& self) { return static_cast<Py_ssize_t>(self.rows.size()); }

PyObject* item(PyQueryResult& self, PyObject* idx) {
  // PyNumber_Index accepts any object with __index__, such as int or bool. A slice or float fails
  // here, and its error gets the "idx" prefix.
  PyRef index = PyRef::steal(PyNumber_Index(idx));
  if (!index) {
    prefix_argument_error("idx");
    return nullptr;
  }
  Py_ssize_t i = PyLong_AsSsize_t(index.get());
  // -1 is also a valid index, so only a set exception marks failure, for example OverflowError for
  // an int beyond Py_ssize_t.
  if (i == -1 && PyErr_Occurred()) return nullptr;
  const auto count = static_cast<Py_ssize_t>(self.rows.size());
  // Negative indexes count from the end. With 5 rows, -1 becomes 4, while -6 becomes -1 and is
  // rejected below.
  if (i < 0) i += count;
  if (i < 0 || i >= count) {
    PyErr_SetString(PyExc_IndexError, "Row index out of range");
    return nullptr;
  }
  return row_dict(self, static_cast<size_t>(i));
}

PyObject* next(PyQueryResult& self) {
  // Returning nullptr with no exception set tells Python that iteration has ended.
  if (self.position >= self.rows.size()) return nullptr;  // exhausted: no exception set
  PyObject* row = row_dict(self, self.position);
  // The cursor moves only on success, so the next call retries a row whose conversion failed.
  if (row) ++self.position;
  return row;
}

PyObject* repr(PyQueryResult& self) {
  // For example, two columns and two rows give QueryResult(columns=["a", "b"], rows=2).
  return text_object("QueryResult(columns=" + column_list_text(self.columns) +
                     ", rows=" + std::to_string(self.rows.size()) + ")");
}

PyMethodDef kMethods[] = {
    {"nodes", as_method(shared_method<PyQueryResult, nodes>), kMethodFlags,
     "nodes($self)\n--\n\nGet all nodes from the result."},
    {"edges", as_method(shared_method<PyQueryResult, edges>), kMethodFlags,
     "edges($self)\n--\n\nGet all edges from the result."},
    {"to_list", as_method(shared_method<PyQueryResult, to_list>), kMethodFlags,
     "to_list($self)\n--\n\nConvert to list of dictionaries.\n\n"
     "# Panics\n\nFails only when memory for the list or a dictionary runs out."},
    {"scalar", as_method(shared_method<PyQueryResult, scalar>), kMethodFlags,
     "scalar($self)\n--\n\nGet single value (first column of first row)."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetters[] = {
    {"columns", shared_getter<PyQueryResult, columns>, nullptr, "Get column names.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kSlots[] = {
    slot(Py_mp_length, shared_length_slot<PyQueryResult, length>),
    slot(Py_mp_subscript, shared_binary_slot<PyQueryResult, item>),
    slot(Py_tp_iter, self_iterator),
    slot(Py_tp_iternext, exclusive_slot<PyQueryResult, next>),
    slot(Py_tp_repr, shared_slot<PyQueryResult, repr>),
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetters},
};

const ClassSpec kClass{"velmora.QueryResult", "Query result wrapper.", false, kSlots};

}  // namespace

PyTypeObject* query_result_type() { return boxed_class<PyQueryResult>(kClass); }

PyObject* make_query_result(PyQueryResult&& result) {
  return new_instance(query_result_type(), std::move(result));
}

std::string column_list_text(const std::vector<std::string>& columns) {
  std::string out = "[";
  // ", " goes before every name except the first, so an empty column list gives "[]".
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    common::append_quoted(out, columns[i]);
  }
  out += ']';
  return out;
}

}  // namespace velmora::python
