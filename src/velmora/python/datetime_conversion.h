#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmora/common/timestamp.h"
#include "velmora/python/error.h"
#include "velmora/python/py_ref.h"

namespace velmora::python {

// A naive datetime.datetime in UTC holding exactly the timestamp's
// microseconds; None when the instant lies outside the years 1 to 9999.
// nullptr with an exception set only when the object cannot be made.
PyRef timestamp_to_datetime(common::Timestamp ts);

// True for datetime.datetime and its subclasses (not plain dates).
bool is_datetime(PyObject* obj);

// The exact microseconds of a datetime: a naive one is taken as UTC, an aware
// one is converted by its UTC offset. A subclass with its own timestamp()
// is read through it, to the nearest microsecond. Failures give the
// conversion error "Failed to get datetime timestamp: {}"; an instant outside
// the years 1 to 9999 in UTC (an aware datetime near either end, or an
// outlandish timestamp()) the conversion error "Datetime outside the storable
// range (...): {str(dt)}", so that nothing stored reads back as None.
PyResult<common::Timestamp> datetime_to_timestamp(PyObject* obj);

}  // namespace velmora::python
