#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>

#include "velmora/engine/config.h"

namespace velmora::python {

// The keyword-only settings of VelmoraDB(...) and VelmoraDB.open(...).
struct OpenOptions {
  std::optional<uint64_t> threads;       // the most threads a split statement uses
  std::optional<uint64_t> memory_limit;  // bytes a statement may hold

  // Reads the two arguments (borrowed, nullptr or None when absent) and the
  // environment variable VELMORA_MEMORY_LIMIT, which caps `memory_limit`
  // further (its value a decimal number of bytes, 1 or more; an empty one
  // counts as unset). nullopt with TypeError or ValueError set: for an
  // argument as positive_count_argument says, for the variable
  // "VELMORA_MEMORY_LIMIT must be a number of bytes, 1 or more, not '{}'".
  static std::optional<OpenOptions> parse(PyObject* threads, PyObject* memory_limit);

  // Puts the settings given into `config`; the others keep their defaults.
  void apply(engine::Config& config) const;
};

}  // namespace velmora::python
