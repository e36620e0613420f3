/*
 * Builds the AsyncQueryResult class and its iterator over boxed PyAsyncQueryResult values. Rows
 * stay engine values until they are read: rows() converts all of them into a new list, and
 * iteration converts one row per step. The result and its iterators share the same immutable Rows
 * through a shared_ptr, so an iterator keeps the rows alive after its result is gone. Both class
 * objects are made on first use, with each free function wrapped by the type-builder adapters.
 */
#include "velmora/python/async_result_class.h"

#include "velmora/python/arguments.h"
#include "velmora/python/object_box.h"
#include "velmora/python/row_conversion.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

// Returns a fresh list on each read, so changing it leaves the result untouched. On failure PyRef
// frees the partly filled list.
PyObject* columns(PyAsyncQueryResult& self) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(self.columns.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < self.columns.size(); ++i) {
    PyObject* name = text_object(self.columns[i]);
    if (!name) return nullptr;
    // PyList_SET_ITEM steals the new reference made by text_object.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name);
  }
  return list.release();
}

PyObject* rows(PyAsyncQueryResult& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // A signature with no parameters, so any argument raises TypeError.
  if (!match_arguments(Signature{"AsyncQueryResult.rows", {}}, args, nargs, kwnames, {})) return nullptr;
  const Rows& all = *self.rows;
  // The converter is given the total cell count, for example 30 for 10 rows of 3 columns.
  RowConverter converter(all.size() * self.columns.size());
  return filled_list(all.size(), [&](size_t i) { return converter.list(all[i]); });
}

Py_ssize_t length(PyAsyncQueryResult& self) { return static_cast<Py_ssize_t>(self.rows->size()); }

PyObject* iterate(PyAsyncQueryResult& self) {
  // The iterator shares only the rows pointer and starts at row 0.
  return new_instance(async_query_result_iter_type(), PyAsyncQueryResultIter{self.rows, 0});
}

PyObject* repr(PyAsyncQueryResult& self) {
  return text_object("AsyncQueryResult(columns=" + column_list_text(self.columns) +
                     ", rows=" + std::to_string(self.rows->size()) + ")");
}

PyMethodDef kMethods[] = {
    {"rows", as_method(shared_method<PyAsyncQueryResult, rows>), kMethodFlags,
     "rows($self)\n--\n\nGet all rows as a list of lists."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetters[] = {
    {"columns", shared_getter<PyAsyncQueryResult, columns>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kSlots[] = {
    slot(Py_mp_length, shared_length_slot<PyAsyncQueryResult, length>),
    slot(Py_tp_iter, shared_slot<PyAsyncQueryResult, iterate>),
    slot(Py_tp_repr, shared_slot<PyAsyncQueryResult, repr>),
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetters},
};

const ClassSpec kClass{
    "velmora.AsyncQueryResult",
    "Result from async query execution.\n\n"
    "A simpler result type for asynchronous queries: nodes and edges cannot be\n"
    "extracted safely outside the Python context, so it holds only the column\n"
    "names and the rows.",
    false, kSlots};

PyObject* iter_next(PyAsyncQueryResultIter& self) {
  // Returning nullptr with no exception set tells the interpreter that iteration stopped.
  if (self.index >= self.rows->size()) return nullptr;  // exhausted: no exception set
  PyObject* row = RowConverter(0).list((*self.rows)[self.index]);
  // The index advances only on success, so a row that failed to convert is tried again on the next
  // call.
  if (row) ++self.index;
  return row;
}

const PyType_Slot kIterSlots[] = {
    slot(Py_tp_iter, self_iterator),
    slot(Py_tp_iternext, exclusive_slot<PyAsyncQueryResultIter, iter_next>),
};

const ClassSpec kIterClass{"velmora.AsyncQueryResultIter", "Iterator for async query results.", false,
                           kIterSlots};

}  // namespace

PyTypeObject* async_query_result_type() { return boxed_class<PyAsyncQueryResult>(kClass); }

PyTypeObject* async_query_result_iter_type() { return boxed_class<PyAsyncQueryResultIter>(kIterClass); }

PyObject* make_async_query_result(PyAsyncQueryResult result) {
  return new_instance(async_query_result_type(), std::move(result));
}

}  // namespace velmora::python
