/*
 * Constructors of the two borrow guards: each tries its flag once and, when refused, sets a
 * RuntimeError that the caller passes on after testing the guard.
 */
#include "velmora/python/borrow.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace velmora::python {

SharedBorrow::SharedBorrow(BorrowFlag& flag) noexcept : flag_(flag), held_(flag.try_shared()) {
  if (!held_) PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) noexcept : flag_(flag), held_(flag.try_exclusive()) {
  if (!held_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
}

}  // namespace velmora::python
