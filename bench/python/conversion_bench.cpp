// Conversion of 1M integers and 1M short strings between engine values and
// Python objects, each way, beside a reference loop that builds or reads the
// same Python objects directly through the C API. The ratios (medians over
// --benchmark_repetitions, CPU time) are printed after the table. Each
// benchmark warms up first: the first million Python objects of a run land on
// fresh pages, which would otherwise be charged to whichever runs first.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../bench_summary.h"
#include "velmora/common/value.h"
#include "velmora/python/py_ref.h"
#include "velmora/python/value_conversion.h"

namespace {

using velmora::common::Value;
using velmora::python::PyRef;

// Each list holds this many items, and every benchmark reports iterations times kCount as items
// processed, so the per-item figures printed at the end are per one of these million values.
constexpr int64_t kCount = 1'000'000;

// The remainder keeps texts between "name0" and "name99999", at most 9 characters, and repeats
// each text ten times over the million items; for example i = 123456 gives "name23456".
std::string short_text(int64_t i) { return "name" + std::to_string(i % 100000); }

// Values spread over the whole int64 range, so few hit the small-int cache.
int64_t spread(int64_t i) { return i * 9223372036854LL + 12345; }

// Built once, before the timed loop, so only the conversion of this list is measured; reserve
// avoids regrowing the vector a million times.
Value int_values() {
  std::vector<Value> items;
  items.reserve(kCount);
  for (int64_t i = 0; i < kCount; ++i) items.push_back(Value::int64(spread(i)));
  return Value::list(std::move(items));
}

Value string_values() {
  std::vector<Value> items;
  items.reserve(kCount);
  for (int64_t i = 0; i < kCount; ++i) items.push_back(Value::string(short_text(i)));
  return Value::list(std::move(items));
}

// PyList_New leaves every slot empty and PyList_SET_ITEM takes over the new item reference without
// checks, so each of the kCount slots is filled here before the list is used anywhere.
PyRef int_list() {
  PyRef list = PyRef::steal(PyList_New(kCount));
  for (int64_t i = 0; i < kCount; ++i) PyList_SET_ITEM(list.get(), i, PyLong_FromLongLong(spread(i)));
  return list;
}

// The local string lives until PyUnicode_FromStringAndSize has copied its bytes into the new
// Python object.
PyRef string_list() {
  PyRef list = PyRef::steal(PyList_New(kCount));
  for (int64_t i = 0; i < kCount; ++i) {
    std::string s = short_text(i);
    PyList_SET_ITEM(list.get(), i, PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
  }
  return list;
}

// The converted object is a temporary that dies inside the loop body, so freeing it is timed too,
// as the reference loop below frees its list at the end of each iteration.
void IntsToPy(benchmark::State& state) {
  Value values = int_values();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::python::to_py(values));
  state.SetItemsProcessed(state.iterations() * kCount);
}

// The integers are computed before the loop so spread() is not timed, matching the engine side
// whose values are built beforehand.
void IntsToPyReference(benchmark::State& state) {
  std::vector<int64_t> ints(kCount);
  for (int64_t i = 0; i < kCount; ++i) ints[i] = spread(i);
  for (auto _ : state) {
    PyRef list = PyRef::steal(PyList_New(kCount));
    for (int64_t i = 0; i < kCount; ++i) PyList_SET_ITEM(list.get(), i, PyLong_FromLongLong(ints[i]));
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void IntsFromPy(benchmark::State& state) {
  PyRef list = int_list();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::python::from_py(list.get()));
  state.SetItemsProcessed(state.iterations() * kCount);
}

// The list is built once and only read in the loop; each iteration starts from an empty vector so
// growth and freeing are timed on every pass.
void IntsFromPyReference(benchmark::State& state) {
  PyRef list = int_list();
  for (auto _ : state) {
    std::vector<int64_t> ints;
    ints.reserve(kCount);
    for (int64_t i = 0; i < kCount; ++i) ints.push_back(PyLong_AsLongLong(PyList_GET_ITEM(list.get(), i)));
    benchmark::DoNotOptimize(ints);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void StringsToPy(benchmark::State& state) {
  Value values = string_values();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::python::to_py(values));
  state.SetItemsProcessed(state.iterations() * kCount);
}

// Texts are built before the loop so only creating the Python strings is timed.
void StringsToPyReference(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int64_t i = 0; i < kCount; ++i) texts.push_back(short_text(i));
  for (auto _ : state) {
    PyRef list = PyRef::steal(PyList_New(kCount));
    for (int64_t i = 0; i < kCount; ++i) {
      const std::string& s = texts[i];
      PyList_SET_ITEM(list.get(), i, PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    }
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void StringsFromPy(benchmark::State& state) {
  PyRef list = string_list();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::python::from_py(list.get()));
  state.SetItemsProcessed(state.iterations() * kCount);
}

void StringsFromPyReference(benchmark::State& state) {
  PyRef list = string_list();
  for (auto _ : state) {
    std::vector<std::string> texts;
    texts.reserve(kCount);
    for (int64_t i = 0; i < kCount; ++i) {
      Py_ssize_t size = 0;
      // The returned pointer belongs to the str object, so the bytes are copied into the
      // std::string at once.
      const char* utf8 = PyUnicode_AsUTF8AndSize(PyList_GET_ITEM(list.get(), i), &size);
      texts.emplace_back(utf8, static_cast<size_t>(size));
    }
    benchmark::DoNotOptimize(texts);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// The same reading loop, but each text copied into its own heap block as the
// engine's shared strings are (std::string keeps short texts inline).
void StringsFromPyReferenceHeap(benchmark::State& state) {
  PyRef list = string_list();
  for (auto _ : state) {
    std::vector<std::unique_ptr<char[]>> texts;
    texts.reserve(kCount);
    for (int64_t i = 0; i < kCount; ++i) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(PyList_GET_ITEM(list.get(), i), &size);
      // Each block is the text size plus 16 bytes, with the text copied 16 bytes in and the first
      // 16 left unwritten; make_unique_for_overwrite skips zeroing, so only the memcpy touches the
      // block. For "name7", a 21-byte block.
      auto copy = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size) + 16);
      std::memcpy(copy.get() + 16, utf8, static_cast<size_t>(size));
      texts.push_back(std::move(copy));
    }
    benchmark::DoNotOptimize(texts);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// MinWarmUpTime runs each benchmark untimed for at least half a second before measuring.
BENCHMARK(IntsToPy)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(IntsToPyReference)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(IntsFromPy)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(IntsFromPyReference)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(StringsToPy)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(StringsToPyReference)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(StringsFromPy)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(StringsFromPyReference)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(StringsFromPyReferenceHeap)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

}  // namespace

// Python is initialised after the benchmark flags are read and before any benchmark runs, since
// every benchmark calls the C API from this thread.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Py_Initialize();
  velmora::bench::SummaryReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  using velmora::bench::print_ratio;
  // The repetition count is taken from StringsFromPy alone and printed for the whole summary.
  std::printf("\nSummary (1M items; medians of %zu repetitions; CPU time)\n", r.repetitions("StringsFromPy"));
  print_ratio("ints engine -> Python / reference", r.ns_per_item("IntsToPy"), r.ns_per_item("IntsToPyReference"),
              "ns/item", 1.5);
  print_ratio("ints Python -> engine / reference", r.ns_per_item("IntsFromPy"), r.ns_per_item("IntsFromPyReference"),
              "ns/item", 1.5);
  print_ratio("short strings engine -> Python / reference", r.ns_per_item("StringsToPy"),
              r.ns_per_item("StringsToPyReference"), "ns/item", 1.5);
  // StringsFromPy is compared twice, once against each reading reference.
  print_ratio("short strings Python -> engine / reference keeping std::string", r.ns_per_item("StringsFromPy"),
              r.ns_per_item("StringsFromPyReference"), "ns/item", 1.5);
  print_ratio("short strings Python -> engine / reference allocating per string", r.ns_per_item("StringsFromPy"),
              r.ns_per_item("StringsFromPyReferenceHeap"), "ns/item", 1.0);
  benchmark::Shutdown();
  // Py_FinalizeEx returns a negative value when finalisation fails, which becomes exit status 1.
  return Py_FinalizeEx() < 0 ? 1 : 0;
}
