#include "velmora/python/datetime_conversion.h"

#include <datetime.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "velmora/python/exception_text.h"

namespace velmora::python {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
// 0001-01-01T00:00:00 to 9999-12-31T23:59:59.999999 UTC: the instants a naive
// datetime can show, so the only ones stored.
constexpr int64_t kFirstMicros = -62135596800000000;
constexpr int64_t kLastMicros = 253402300799999999;

// Loads the datetime C API once; false (no exception left) when unavailable.
bool datetime_api() {
  if (PyDateTimeAPI) return true;
  PyDateTime_IMPORT;
  if (PyDateTimeAPI) return true;
  PyErr_Clear();
  return false;
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

PyVelmoraError timestamp_failure() {
  return PyVelmoraError::conversion("Failed to get datetime timestamp: " + take_exception_text());
}

// The datetime's own fields as microseconds since the epoch, read as UTC.
int64_t field_micros(PyObject* dt) {
  int64_t days = days_from_civil(PyDateTime_GET_YEAR(dt), PyDateTime_GET_MONTH(dt), PyDateTime_GET_DAY(dt));
  int64_t seconds = PyDateTime_DATE_GET_HOUR(dt) * 3600 + PyDateTime_DATE_GET_MINUTE(dt) * 60 +
                    PyDateTime_DATE_GET_SECOND(dt);
  return days * kMicrosPerDay + seconds * kMicrosPerSecond + PyDateTime_DATE_GET_MICROSECOND(dt);
}

// True when the type inherits datetime.timestamp instead of defining its own.
bool uses_builtin_timestamp(PyTypeObject* type) {
  if (type == PyDateTimeAPI->DateTimeType) return true;
  static PyObject* builtin = PyObject_GetAttrString(reinterpret_cast<PyObject*>(PyDateTimeAPI->DateTimeType),
                                                    "timestamp");
  PyRef own = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "timestamp"));
  if (!own) PyErr_Clear();
  return builtin && own.get() == builtin;
}

// str() of the datetime, for a message.
std::string shown(PyObject* dt) {
  PyRef text = PyRef::steal(PyObject_Str(dt));
  Py_ssize_t size = 0;
  const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
  if (!utf8) {
    PyErr_Clear();
    return "<datetime>";
  }
  return std::string(utf8, size_t(size));
}

// A datetime whose instant a reader could not be shown is refused where it
// is written, rather than read back as None.
PyResult<common::Timestamp> in_range(PyObject* dt, int64_t micros) {
  if (micros >= kFirstMicros && micros <= kLastMicros) return common::Timestamp(micros);
  return PyVelmoraError::conversion(
      "Datetime outside the storable range (0001-01-01 00:00:00 to 9999-12-31 23:59:59.999999 UTC): " + shown(dt));
}

// A user-defined timestamp() result in seconds, to the nearest microsecond,
// saturating at the int64 range; NaN gives 0.
PyResult<common::Timestamp> from_seconds(PyObject* dt) {
  PyRef result = PyRef::steal(PyObject_CallMethod(dt, "timestamp", nullptr));
  if (!result) return timestamp_failure();
  double seconds;
  if (PyFloat_CheckExact(result.get())) {
    seconds = PyFloat_AS_DOUBLE(result.get());
  } else {
    seconds = PyFloat_AsDouble(result.get());
    if (seconds == -1.0 && PyErr_Occurred()) return timestamp_failure();
  }
  double micros = std::round(seconds * 1e6);
  if (std::isnan(micros)) return common::Timestamp(0);
  if (micros >= 9223372036854775808.0) return common::Timestamp(std::numeric_limits<int64_t>::max());
  if (micros < -9223372036854775808.0) return common::Timestamp(std::numeric_limits<int64_t>::min());
  return common::Timestamp(static_cast<int64_t>(micros));
}

}  // namespace

PyRef timestamp_to_datetime(common::Timestamp ts) {
  if (!datetime_api() || ts.micros < kFirstMicros || ts.micros > kLastMicros) return PyRef::borrow(Py_None);
  const int64_t days = floor_div(ts.micros, kMicrosPerDay);
  const int64_t rest = ts.micros - days * kMicrosPerDay;
  const CivilDate date = civil_from_days(days);
  const int64_t secs = rest / kMicrosPerSecond;
  return PyRef::steal(PyDateTimeAPI->DateTime_FromDateAndTime(
      static_cast<int>(date.year), date.month, date.day, static_cast<int>(secs / 3600),
      static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
      static_cast<int>(rest % kMicrosPerSecond), Py_None, PyDateTimeAPI->DateTimeType));
}

bool is_datetime(PyObject* obj) { return datetime_api() && PyDateTime_Check(obj); }

PyResult<common::Timestamp> datetime_to_timestamp(PyObject* dt) {
  if (!uses_builtin_timestamp(Py_TYPE(dt))) {
    auto ts = from_seconds(dt);
    if (!ts.ok()) return ts;
    return in_range(dt, ts.value().micros);
  }
  int64_t micros = field_micros(dt);
  if (PyDateTime_DATE_GET_TZINFO(dt) == Py_None) return common::Timestamp(micros);
  PyRef offset = PyRef::steal(PyObject_CallMethod(dt, "utcoffset", nullptr));
  if (!offset) return timestamp_failure();
  if (offset.get() == Py_None) return common::Timestamp(micros);
  if (!PyDelta_Check(offset.get())) {
    PyErr_Format(PyExc_TypeError, "utcoffset() returned %s", Py_TYPE(offset.get())->tp_name);
    return timestamp_failure();
  }
  // utcoffset() is bounded to less than a day, so this cannot overflow.
  int64_t shift = PyDateTime_DELTA_GET_DAYS(offset.get()) * kMicrosPerDay +
                  PyDateTime_DELTA_GET_SECONDS(offset.get()) * kMicrosPerSecond +
                  PyDateTime_DELTA_GET_MICROSECONDS(offset.get());
  return in_range(dt, micros - shift);
}

}  // namespace velmora::python
