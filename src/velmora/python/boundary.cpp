#include "velmora/python/boundary.h"

#include <exception>
#include <new>

#include "velmora/python/error.h"

namespace velmora::python {

void raise_active_exception() noexcept {
  try {
    throw;
  } catch (const PythonErrorSet&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "Internal error: error flag without exception");
  } catch (const PyVelmoraError& e) {
    e.raise();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "Internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Internal error: unknown exception");
  }
}

}  // namespace velmora::python
