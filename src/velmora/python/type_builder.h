#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <type_traits>
#include <utility>

#include "velmora/python/object_box.h"

namespace velmora::python {

// Makes a heap type from a spec: the module-qualified `name` ("velmora.Node"),
// the class docstring (a text-signature line first for constructible classes),
// the instance size and the slots. The classes cannot be subclassed, have no
// instance dictionary and no weak references, and are immutable; a class with
// no constructor refuses instantiation. Returns a new reference, or nullptr
// with an exception set.
PyTypeObject* build_type(const char* name, const char* doc, int basicsize, bool constructible,
                         std::span<const PyType_Slot> slots);

// What a class of the module is made from. `slots` need not hold the
// deallocation slot: boxed classes get theirs from Box<T>.
struct ClassSpec {
  const char* name;
  const char* doc;
  bool constructible;
  std::span<const PyType_Slot> slots;
};

// Makes the class of a boxed type from `spec`, adding its deallocation slot.
PyTypeObject* build_boxed_type(const ClassSpec& spec, size_t basicsize, void (*dealloc)(PyObject*));

// The class whose instances box one `T` (object_box.h): made from `spec` on
// the first call that succeeds and kept for the life of the process, so every
// class is made once per process. nullptr with an exception set when it
// cannot be made. Each boxed type T belongs to exactly one class.
template <class T>
PyTypeObject* boxed_class(const ClassSpec& spec) {
  static PyTypeObject* type = nullptr;
  if (!type) type = build_boxed_type(spec, sizeof(Box<T>), &Box<T>::dealloc);
  return type;
}

// A new instance of `type` (the class of T, boxed_class<T>) holding `data`;
// nullptr with an exception set when `type` is null or allocation fails.
// The data moves once, into the instance: a large value (a query result)
// is not moved through each call on its way there.
template <class T>
PyObject* new_instance(PyTypeObject* type, T&& data) {
  using Data = std::remove_cvref_t<T>;
  if (!type) return nullptr;
  if constexpr (std::is_lvalue_reference_v<T>) {
    return Box<Data>::make(type, Data(data));
  } else {
    return Box<Data>::make(type, std::move(data));
  }
}

// Method-table flags of every method of the module.
inline constexpr int kMethodFlags = METH_FASTCALL | METH_KEYWORDS;

// Casts a vectorcall method entry to the method-table pointer type.
template <class F>
PyCFunction as_method(F* fn) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

// A slot entry for a function of any signature.
template <class F>
PyType_Slot slot(int id, F* fn) noexcept {
  return {id, reinterpret_cast<void*>(fn)};
}

}  // namespace velmora::python
