#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/value.h"
#include "velmora/engine/query_result.h"

namespace velmora::python {

// The entries of a query's parameter dict or of the properties dict of a new
// node or edge, walked in the dict's order: a key that is no str raises
// TypeError "'{}' object cannot be cast as 'str'"; a value that cannot be
// converted raises the conversion's ValueError (a property key "" raises
// ValueError "argument 'properties': a property key cannot be empty") (OverflowError naming the
// parameter or property for an int outside the 64-bit range); a dict changed meanwhile by
// user code run by a conversion raises RuntimeError. On failure nothing is
// kept and nullopt is returned with the exception set.
std::optional<engine::QueryParams> query_params(PyObject* dict);
std::optional<std::vector<std::pair<std::string, common::Value>>> property_list(PyObject* dict);

}  // namespace velmora::python
