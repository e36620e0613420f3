// The velmora extension module: made once per process.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "velmora/python/adapter_factories.h"
#include "velmora/python/async_result_class.h"
#include "velmora/python/boundary.h"
#include "velmora/python/close_reports.h"
#include "velmora/python/database_class.h"
#include "velmora/python/edge_class.h"
#include "velmora/python/exception_classes.h"
#include "velmora/python/node_class.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/query_result_class.h"
#include "velmora/python/value_class.h"

namespace {

using velmora::python::PyRef;

// No methods, slots or per-module state; everything the module holds is added as attributes in
// make_module.
PyModuleDef velmora_module = {
    PyModuleDef_HEAD_INIT,
    "velmora",
    "Velmora Python module.",
    0,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The module and the interpreter that made it; both live as long as the process.
PyObject* the_module = nullptr;
// -1 until the first successful import records its interpreter's id.
int64_t the_interpreter = -1;

// Appends `name` to __all__ (made on first use) and sets the attribute.
int add_name(PyObject* module, const char* name, PyObject* value) {
  // A null value means the type or object could not be made and its exception is already set; -1
  // passes that on.
  if (!value) return -1;
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  // No __all__ yet: the lookup's error is cleared and an empty list is attached to the module
  // before the first name is appended.
  if (!all) {
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return -1;
  }
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
  // PyModule_AddObjectRef takes its own reference, so the caller keeps ownership of value.
  return PyModule_AddObjectRef(module, name, value);
}

int add_type(PyObject* module, const char* name, PyTypeObject* type) {
  return add_name(module, name, reinterpret_cast<PyObject*>(type));
}

PyObject* make_module() {
  PyRef module = PyRef::steal(PyModule_Create(&velmora_module));
  if (!module) return nullptr;
  // A null result is not checked here; it surfaces at the __version__ step, where add_name returns
  // -1 for a null value.
  PyRef version = PyRef::steal(PyUnicode_FromString(VELMORA_VERSION));
  namespace py = velmora::python;
  // Registration order; the first failure ends initialisation.
  if (add_type(module.get(), "VelmoraDB", py::database_type()) < 0 ||
      add_type(module.get(), "Node", py::node_type()) < 0 ||
      add_type(module.get(), "Edge", py::edge_type()) < 0 ||
      add_type(module.get(), "QueryResult", py::query_result_type()) < 0 ||
      add_type(module.get(), "AsyncQueryResult", py::async_query_result_type()) < 0 ||
      add_type(module.get(), "AsyncQueryResultIter", py::async_query_result_iter_type()) < 0 ||
      add_type(module.get(), "Value", py::value_type()) < 0 ||
      add_type(module.get(), "Algorithms", py::algorithms_type()) < 0 ||
      add_type(module.get(), "NetworkXAdapter", py::networkx_adapter_type()) < 0 ||
      add_type(module.get(), "QuarixAdapter", py::quarix_adapter_type()) < 0 || !py::make_exception_classes()) {
    // Returning drops `module`, so a partly filled module is released with the error still set.
    return nullptr;
  }
  // The exception classes are added after make_exception_classes, in ErrorClass order, under their
  // short names, so velmora.QueryError names the same object as the class's own dotted name.
  for (size_t i = 0; i < py::kErrorClassCount; ++i) {
    const auto which = static_cast<py::ErrorClass>(i);
    if (add_name(module.get(), py::error_class_name(which), py::exception_class(which)) < 0) return nullptr;
  }
  if (add_name(module.get(), "__version__", version.get()) < 0) return nullptr;
  // release() passes the module's only reference to the caller without a decrement.
  return module.release();
}

}  // namespace

PyMODINIT_FUNC PyInit_velmora() {
  return velmora::python::guard<PyObject*>(nullptr, []() -> PyObject* {
    const int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    // A second import in the same interpreter returns the same module with a new reference. Any
    // other interpreter gets ImportError, because the types, exception classes and this module are
    // shared by the whole process.
    if (the_module) {
      if (interpreter != the_interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "velmora can only be imported into one interpreter per process");
        return nullptr;
      }
      return Py_NewRef(the_module);
    }
    PyObject* module = make_module();
    if (!module) return nullptr;
    // Installed once, only after the module is complete, so a failed import leaves no receiver
    // behind.
    velmora::python::install_close_report_receiver();
    // the_module holds its own reference, so the module is never freed and later imports can
    // return it.
    the_module = Py_NewRef(module);
    the_interpreter = interpreter;
    return module;
  });
}
