#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <utility>

#include "velmora/python/borrow.h"
#include "velmora/python/boundary.h"

namespace velmora::python {

// The instance layout of a Python class that wraps one C++ value `T`, with the
// object's access flag. Instances hold no Python references, so they need no
// garbage-collector support.
template <class T>
struct Box {
  PyObject_HEAD
  BorrowFlag borrow;
  T data;

  static Box* of(PyObject* obj) noexcept { return reinterpret_cast<Box*>(obj); }

  // A new instance of `type` (whose layout must be Box<T>) holding `data`;
  // nullptr with MemoryError set when it cannot be allocated.
  // (`data` is moved from only once the instance exists.)
  static PyObject* make(PyTypeObject* type, T&& data) {
    PyObject* obj = type->tp_alloc(type, 0);
    if (!obj) return nullptr;
    Box* box = of(obj);
    ::new (&box->borrow) BorrowFlag();
    ::new (&box->data) T(std::move(data));
    return obj;
  }

  static void dealloc(PyObject* obj) noexcept {
    PyTypeObject* type = Py_TYPE(obj);
    Box* box = of(obj);
    box->data.~T();
    box->borrow.~BorrowFlag();
    type->tp_free(obj);
    Py_DECREF(type);
  }
};

// The entry points of a boxed class: argument vectors for methods, a plain
// `self` for slots. `Body` runs with a shared borrow of the object held,
// inside the exception boundary.
template <class T, auto Body>
PyObject* shared_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Box<T>* box = Box<T>::of(self);
    SharedBorrow borrow(box->borrow);
    if (!borrow) return nullptr;
    return Body(box->data, args, nargs, kwnames);
  });
}

// The same with an exclusive borrow, for methods that change the object.
template <class T, auto Body>
PyObject* exclusive_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Box<T>* box = Box<T>::of(self);
    ExclusiveBorrow borrow(box->borrow);
    if (!borrow) return nullptr;
    return Body(box->data, args, nargs, kwnames);
  });
}

template <class T, auto Body>
PyObject* shared_slot(PyObject* self) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Box<T>* box = Box<T>::of(self);
    SharedBorrow borrow(box->borrow);
    if (!borrow) return nullptr;
    return Body(box->data);
  });
}

template <class T, auto Body>
PyObject* exclusive_slot(PyObject* self) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Box<T>* box = Box<T>::of(self);
    ExclusiveBorrow borrow(box->borrow);
    if (!borrow) return nullptr;
    return Body(box->data);
  });
}

// mp_length / sq_length: the length, or -1 with an exception set.
template <class T, auto Body>
Py_ssize_t shared_length_slot(PyObject* self) noexcept {
  return guard<Py_ssize_t>(-1, [&]() -> Py_ssize_t {
    Box<T>* box = Box<T>::of(self);
    SharedBorrow borrow(box->borrow);
    if (!borrow) return -1;
    return Body(box->data);
  });
}

// tp_iter of an object that is its own iterator.
inline PyObject* self_iterator(PyObject* self) noexcept { return Py_NewRef(self); }

template <class T, auto Body>
PyObject* shared_getter(PyObject* self, void*) noexcept {
  return shared_slot<T, Body>(self);
}

template <class T, auto Body>
PyObject* shared_binary_slot(PyObject* self, PyObject* arg) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Box<T>* box = Box<T>::of(self);
    SharedBorrow borrow(box->borrow);
    if (!borrow) return nullptr;
    return Body(box->data, arg);
  });
}

// sq_contains: 1, 0, or -1 with an exception set.
template <class T, auto Body>
int shared_contains_slot(PyObject* self, PyObject* arg) noexcept {
  return guard<int>(-1, [&]() -> int {
    Box<T>* box = Box<T>::of(self);
    SharedBorrow borrow(box->borrow);
    if (!borrow) return -1;
    return Body(box->data, arg);
  });
}

// A static method: no object to borrow.
template <auto Body>
PyObject* static_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* { return Body(args, nargs, kwnames); });
}

}  // namespace velmora::python
