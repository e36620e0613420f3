#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace velmora::python {

// Whether the calling thread has its interpreter state attached, as it has
// whenever it holds the interpreter lock. False in a thread that the
// interpreter ends during finalization while its stack unwinds (see
// stop_exiting_thread in boundary.h): destructors that run then leave Python
// objects alone, since another thread owns the interpreter.
inline bool interpreter_attached() noexcept { return _PyThreadState_UncheckedGet() != nullptr; }

// An owning reference to a Python object (or none). Copying increments the
// reference count, destruction decrements it; the interpreter lock must be
// held (a reference dropped without it, by an unwinding thread, is leaked).
class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (may be null, e.g. when a C API call failed).
  static PyRef steal(PyObject* obj) noexcept { return PyRef(obj); }
  // Adds a reference to a borrowed one.
  static PyRef borrow(PyObject* obj) noexcept {
    Py_XINCREF(obj);
    return PyRef(obj);
  }

  PyRef(const PyRef& other) noexcept : obj_(other.obj_) { Py_XINCREF(obj_); }
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(const PyRef& other) noexcept {
    PyRef tmp(other);
    std::swap(obj_, tmp.obj_);
    return *this;
  }
  PyRef& operator=(PyRef&& other) noexcept {
    PyRef tmp(std::move(other));
    std::swap(obj_, tmp.obj_);
    return *this;
  }
  ~PyRef() {
    if (obj_ && interpreter_attached()) Py_DECREF(obj_);
  }

  PyObject* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  // Hands the reference to the caller (e.g. as a method's return value).
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }

 private:
  explicit PyRef(PyObject* obj) noexcept : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

}  // namespace velmora::python
