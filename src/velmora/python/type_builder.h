#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>

namespace velmora::python {

// Makes a heap type from a spec: the module-qualified `name` ("velmora.Node"),
// the class docstring (a text-signature line first for constructible classes),
// the instance size and the slots. The classes cannot be subclassed, have no
// instance dictionary and no weak references, and are immutable; a class with
// no constructor refuses instantiation. Returns a new reference, or nullptr
// with an exception set.
PyTypeObject* build_type(const char* name, const char* doc, int basicsize, bool constructible,
                         std::initializer_list<PyType_Slot> slots);

// Method-table flags of every method of the module.
inline constexpr int kMethodFlags = METH_FASTCALL | METH_KEYWORDS;

// Casts a vectorcall method entry to the method-table pointer type.
template <class F>
PyCFunction as_method(F* fn) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace velmora::python
