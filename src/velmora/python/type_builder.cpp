/*
 * Builds the module's heap types from class specs. build_boxed_type appends the deallocation slot.
 * build_type appends the docstring and the terminating slot, marks the type immutable, and forbids
 * instantiation when the class is not constructible.
 */
#include "velmora/python/type_builder.h"

#include <vector>

namespace velmora::python {

PyTypeObject* build_type(const char* name, const char* doc, int basicsize, bool constructible,
                         std::span<const PyType_Slot> slots) {
  std::vector<PyType_Slot> all(slots.begin(), slots.end());
  all.push_back({Py_tp_doc, const_cast<char*>(doc)});
  // PyType_FromSpec reads slots up to this zero entry, so it must come last.
  all.push_back({0, nullptr});
  unsigned flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  if (!constructible) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec{name, basicsize, 0, flags, all.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

PyTypeObject* build_boxed_type(const ClassSpec& spec, size_t basicsize, void (*dealloc)(PyObject*)) {
  std::vector<PyType_Slot> slots(spec.slots.begin(), spec.slots.end());
  slots.push_back(slot(Py_tp_dealloc, dealloc));
  return build_type(spec.name, spec.doc, static_cast<int>(basicsize), spec.constructible, slots);
}

}  // namespace velmora::python
