// The velmora extension module: made once per process.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef velmora_module = {
    PyModuleDef_HEAD_INIT,
    "velmora",
    "Velmora Python module.",
    0,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

int add_name(PyObject* module, PyObject* all, const char* name, PyObject* value) {
  if (PyModule_AddObjectRef(module, name, value) < 0) return -1;
  PyObject* text = PyUnicode_FromString(name);
  if (!text) return -1;
  int rc = PyList_Append(all, text);
  Py_DECREF(text);
  return rc;
}

}  // namespace

PyMODINIT_FUNC PyInit_velmora() {
  PyObject* module = PyModule_Create(&velmora_module);
  if (!module) return nullptr;
  PyObject* all = PyList_New(0);
  PyObject* version = PyUnicode_FromString("0.1.1");
  bool ok = all && version && add_name(module, all, "__version__", version) == 0 &&
            PyModule_AddObjectRef(module, "__all__", all) == 0;
  Py_XDECREF(version);
  Py_XDECREF(all);
  if (!ok) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
