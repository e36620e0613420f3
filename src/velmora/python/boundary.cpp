#include "velmora/python/boundary.h"

#include <exception>
#include <new>

namespace velmora::python {

void raise_active_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "Internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Internal error: unknown exception");
  }
}

}  // namespace velmora::python
