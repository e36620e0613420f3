#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

#include "velmora/python/database_handle.h"

namespace velmora::python {

// What a `VelmoraDB` holds: its one field, the database handle.
struct PyDatabase {
  DatabaseHandle db;

  explicit PyDatabase(DatabaseHandle handle) : db(std::move(handle)) {}
  PyDatabase(PyDatabase&&) noexcept = default;
  PyDatabase& operator=(PyDatabase&&) = delete;
  // Dropping the last clone of the handle closes the engine database: that
  // runs with the interpreter lock released.
  ~PyDatabase();
};

// The class object, made on first use; nullptr with an exception set on failure.
PyTypeObject* database_type();

// The bodies of the graph methods (database_graph_methods.cpp).
PyObject* create_node(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* create_edge(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* get_node(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* get_edge(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* delete_node(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* delete_edge(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* set_node_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* set_edge_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* remove_node_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* remove_edge_property(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace velmora::python
