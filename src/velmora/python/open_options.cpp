/*
 * Turns the keyword arguments threads and memory_limit, together with the environment variable
 * VELMORA_MEMORY_LIMIT, into OpenOptions, and writes them into an engine config. parse checks both
 * arguments before it reads the variable, so an argument error is reported first. The variable can
 * only lower memory_limit or set it when no argument gave one. apply clamps the 64-bit counts to
 * size_t.
 */
#include "velmora/python/open_options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

#include "velmora/python/arguments.h"

namespace velmora::python {

namespace {

constexpr const char* kMemoryVariable = "VELMORA_MEMORY_LIMIT";

// A bytes count of 1 or more in decimal digits alone; beyond 64 bits it is
// taken as the largest one, as the argument is.
std::optional<uint64_t> parse_bytes(std::string_view text) {
  // Only ASCII digits pass. "1024" gives 1024, while "", "0", "+5" and "1k" give nullopt. A
  // 30-digit string gives the largest uint64_t.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// The variable's value: nullopt when unset or empty, 0 with ValueError set
// when it is no count.
std::optional<uint64_t> memory_variable() {
  const char* raw = std::getenv(kMemoryVariable);
  if (!raw || !*raw) return std::nullopt;
  if (auto bytes = parse_bytes(raw)) return bytes;
  PyObject* text = PyUnicode_DecodeFSDefault(raw);
  if (text) {
    PyErr_Format(PyExc_ValueError, "%s must be a number of bytes, 1 or more, not %R", kMemoryVariable, text);
    Py_DECREF(text);
  }
  // 0 marks an invalid value so it differs from unset, since a valid count is at least 1. If the
  // value cannot be decoded for the message, the exception from the decode stays set instead.
  return 0;
}

size_t to_size(uint64_t value) {
  // Matters only where size_t is narrower than 64 bits: a larger count becomes SIZE_MAX.
  return static_cast<size_t>(std::min<uint64_t>(value, std::numeric_limits<size_t>::max()));
}

}  // namespace

std::optional<OpenOptions> OpenOptions::parse(PyObject* threads, PyObject* memory_limit) {
  OpenOptions out;
  if (threads && threads != Py_None) {
    out.threads = positive_count_argument(threads, "threads");
    if (!out.threads) return std::nullopt;
  }
  if (memory_limit && memory_limit != Py_None) {
    out.memory_limit = positive_count_argument(memory_limit, "memory_limit");
    if (!out.memory_limit) return std::nullopt;
  }
  // The smaller of the two wins. The argument 8000 with the variable "4096" gives 4096, and no
  // argument with "4096" also gives 4096.
  if (std::optional<uint64_t> cap = memory_variable()) {
    if (*cap == 0) return std::nullopt;
    out.memory_limit = out.memory_limit ? std::min(*out.memory_limit, *cap) : *cap;
  }
  return out;
}

void OpenOptions::apply(engine::Config& config) const {
  if (threads) config.threads = to_size(*threads);
  if (memory_limit) config.memory_limit = to_size(*memory_limit);
}

}  // namespace velmora::python
