#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmora::python {

// A new str from UTF-8 text of the system's own making (invalid bytes replaced).
inline PyObject* text_object(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Whether every byte of `text` is below 0x80.
inline bool is_ascii(std::string_view text) noexcept {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

// A new str from stored UTF-8 text, the same object the UTF-8 decoder makes;
// ASCII text is copied straight into a new compact str, skipping the
// decoder's dispatch. nullptr with an exception set when the text is not
// valid UTF-8 or memory runs out.
inline PyObject* stored_text_object(std::string_view text) {
  // Empty and one-character texts: the decoder hands out shared objects.
  if (text.size() > 1 && is_ascii(text)) {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (str) std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
    return str;
  }
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

}  // namespace velmora::python
