/*
 * Creates the module's exception classes once per process from the kClasses table and hands them
 * out by ErrorClass. Error derives from RuntimeError and every other class from its row's base.
 * Until make_exception_classes succeeds, exception_class answers RuntimeError for every kind.
 * After that, the class objects stay in g_classes for the life of the process.
 */
#include "velmora/python/exception_classes.h"

#include <array>
#include <string>

namespace velmora::python {

namespace {

// One row per class: the short Python name, the ErrorClass of its base, and its docstring.
struct ClassText {
  const char* name;
  ErrorClass base;
  const char* doc;
};

// In ErrorClass order; a base comes before the classes derived from it.
constexpr std::array<ClassText, kErrorClassCount> kClasses = {{
    {"Error", ErrorClass::Error,
     "The base class of velmora's errors, a subclass of RuntimeError.\n\n"
     "Raised as itself for an engine failure that no subclass names."},
    {"QueryError", ErrorClass::Error,
     "A statement failed: a syntax, semantic or execution error, or a form the\n"
     "dialect does not handle yet (\"Internal error: ...\"). It changed nothing."},
    {"WriteConflictError", ErrorClass::Error,
     "A change met a node or edge that another writer's active transaction\n"
     "holds (\"Write conflict: ...\"). It changed nothing; retry it once that\n"
     "transaction has committed or rolled back."},
    {"DatabaseClosedError", ErrorClass::Error,
     "A change to a database in a directory after it was closed."},
    {"NotFoundError", ErrorClass::Error, "No node or edge has the id given (\"Node not found: 7\")."},
    {"TransactionError", ErrorClass::Error,
     "A transaction cannot do what was asked: it is completed, or the database\n"
     "was opened by the process this one was forked from."},
    {"StorageError", ErrorClass::Error,
     "The database's files failed: an I/O error, or a directory in use."},
    {"CorruptionError", ErrorClass::Storage, "The database's files are damaged."},
}};

// Made once per process, like the module; never freed.
std::array<PyObject*, kErrorClassCount> g_classes{};

}  // namespace

const char* error_class_name(ErrorClass which) noexcept { return kClasses[static_cast<size_t>(which)].name; }

bool make_exception_classes() {
  // g_classes is assigned only after every class was made, so a non-null first slot means all
  // eight exist and a second call does nothing.
  if (g_classes[0]) return true;
  std::array<PyObject*, kErrorClassCount> made{};
  for (size_t i = 0; i < kErrorClassCount; ++i) {
    const ClassText& text = kClasses[i];
    // Index 0 derives from RuntimeError; every other class takes made[base], already filled
    // because a base comes earlier in the table, e.g. CorruptionError at index 7 takes
    // StorageError from made[6].
    PyObject* base = i == 0 ? PyExc_RuntimeError : made[static_cast<size_t>(text.base)];
    // The dotted name sets both the class name and its __module__ to velmora.
    const std::string qualified = std::string("velmora.") + text.name;
    made[i] = PyErr_NewExceptionWithDoc(qualified.c_str(), text.doc, base, nullptr);
    if (!made[i]) {
      // Releases the classes made so far; Py_XDECREF skips the empty slots, and g_classes stays
      // empty so a later call starts again.
      for (PyObject* cls : made) Py_XDECREF(cls);
      return false;
    }
  }
  g_classes = made;
  return true;
}

PyObject* exception_class(ErrorClass which) noexcept {
  PyObject* cls = g_classes[static_cast<size_t>(which)];
  // Before the classes exist every kind is raised as RuntimeError.
  return cls ? cls : PyExc_RuntimeError;
}

}  // namespace velmora::python
