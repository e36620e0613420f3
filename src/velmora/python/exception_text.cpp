/*
 * Turns the pending Python exception into text and leaves no exception set, even when the
 * exception cannot be printed.
 */
#include "velmora/python/exception_text.h"

#include "velmora/python/arguments.h"
#include "velmora/python/py_ref.h"

namespace velmora::python {

std::string take_exception_text() {
  PyRef exc = PyRef::steal(PyErr_GetRaisedException());
  if (!exc) return "<unknown>";
  std::string out = type_name_of(exc.get());
  out += ": ";
  PyRef text = PyRef::steal(PyObject_Str(exc.get()));
  Py_ssize_t size = 0;
  const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
  if (utf8) {
    out.append(utf8, static_cast<size_t>(size));
  } else {
    // str() or UTF-8 encoding failed; that new exception is cleared so none stays pending.
    PyErr_Clear();
    out += "<unprintable>";
  }
  return out;
}

}  // namespace velmora::python
