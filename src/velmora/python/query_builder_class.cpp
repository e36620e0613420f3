/*
 * Defines the Python `QueryBuilder` class, which holds a query text and a map of parameters. Its
 * constructor takes one `query` str, `query` is a read-only getter, and `param(name, value)`
 * converts the value and stores it under `name`. query_builder_type makes the class object from
 * kClass on its first call. Both the Python constructor and make_query_builder create instances
 * through new_instance on that class.
 */
#include "velmora/python/query_builder_class.h"

#include <array>

#include "velmora/python/arguments.h"
#include "velmora/python/object_box.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"
#include "velmora/python/value_conversion.h"

namespace velmora::python {

namespace {

// Declared ahead of its definition because kSlots names it before the definition further down.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs);

PyObject* query(PyQueryBuilder& self) { return text_object(self.query); }

// Stores the converted value under `name`; a value that cannot be converted
// raises the conversion error and leaves the parameters as they were.
PyObject* param(PyQueryBuilder& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 2> kParams = {Param{"name"}, Param{"value"}};
  PyObject* out[2];
  if (!match_arguments(Signature{"QueryBuilder.param", kParams}, args, nargs, kwnames, out)) return nullptr;
  auto name = str_argument(out[0], "name");
  if (!name) return nullptr;
  std::string key(*name);
  // from_py receives the name object along with the "parameter" label, for the error it may raise.
  PyResult<common::Value> value = from_py(out[1], "parameter", out[0]);
  if (!value.ok()) return value.error().raise();
  // insert_or_assign means that setting the same name twice keeps only the later value.
  self.params.insert_or_assign(std::move(key), std::move(value).value());
  Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {
    {"param", as_method(exclusive_method<PyQueryBuilder, param>), kMethodFlags,
     "param($self, name, value)\n--\n\nSet a parameter."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetters[] = {
    {"query", shared_getter<PyQueryBuilder, query>, nullptr, "Get the query string.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kSlots[] = {
    slot(Py_tp_new, construct),
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetters},
};

const ClassSpec kClass{"velmora.QueryBuilder", "QueryBuilder(query)\n--\n\nQuery builder for fluent API.", true,
                       kSlots};

PyTypeObject* query_builder_type() { return boxed_class<PyQueryBuilder>(kClass); }

PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    static constexpr std::array<Param, 1> kParams = {Param{"query"}};
    PyObject* out[1];
    if (!match_tuple_arguments(Signature{"QueryBuilder", kParams}, args, kwargs, out)) return nullptr;
    auto text = str_argument(out[0], "query");
    if (!text) return nullptr;
    // Instances come from the same path as make_query_builder, so the type argument tp_new
    // receives is never used; a subclass call still yields a plain QueryBuilder.
    return make_query_builder(std::string(*text));
  });
}

}  // namespace

PyObject* make_query_builder(std::string query) {
  return new_instance(query_builder_type(), PyQueryBuilder{std::move(query), {}});
}

}  // namespace velmora::python
