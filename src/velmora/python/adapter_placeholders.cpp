// Stand-ins for the algorithm adapter classes until their files land; the
// adapters replace this file.
#include "velmora/python/adapter_factories.h"

namespace velmora::python {

namespace {

PyObject* not_yet(const char* what) {
  PyErr_Format(PyExc_NotImplementedError, "%s is not available yet", what);
  return nullptr;
}

}  // namespace

PyTypeObject* algorithms_type() { return nullptr; }
PyTypeObject* networkx_adapter_type() { return nullptr; }
PyTypeObject* quarix_adapter_type() { return nullptr; }

PyObject* make_algorithms(const DatabaseHandle&) { return not_yet("Algorithms"); }
PyObject* make_networkx_adapter(const DatabaseHandle&, bool) { return not_yet("NetworkXAdapter"); }
PyObject* make_quarix_adapter(const DatabaseHandle&) { return not_yet("QuarixAdapter"); }

}  // namespace velmora::python
