#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/algorithms/graph_snapshot.h"
#include "velmora/algorithms/store_snapshot.h"
#include "velmora/common/error.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/database.h"
#include "velmora/python/boundary.h"
#include "velmora/python/database_handle.h"

namespace velmora::python {

// The graph one call of an algorithm class works on: the store and the
// algorithm library's snapshot of it (the visible nodes, and the visible edges
// between them), taken once per call.
class GraphAccess {
 public:
  explicit GraphAccess(const core::LpgStore& store);

  const core::LpgStore& store() const noexcept { return store_; }
  const algorithms::GraphSnapshot& graph() const noexcept { return *graph_; }
  const std::shared_ptr<const algorithms::GraphSnapshot>& shared_graph() const noexcept { return graph_; }
  // A named edge property of every edge by the weight rule (`fallback` for
  // anything that is not a number); without a name every edge counts `fallback`.
  algorithms::EdgeValues values(const std::optional<std::string>& name, double fallback) const;

 private:
  const core::LpgStore& store_;
  std::shared_ptr<const algorithms::GraphSnapshot> graph_;
};

// Runs `work(store)` on the database's store with the interpreter lock
// released and the database held shared; the hold ends before the
// interpreter lock is taken back. `work` must not touch Python objects.
template <class F>
auto with_store(const DatabaseHandle& db, F&& work) {
  return without_gil([&] {
    auto hold = db.hold();
    return work(*hold->store());
  });
}

// Runs `work(store)` with the database held shared, keeping the interpreter
// lock: for reads of one node's edges, where handing the interpreter lock to
// another thread and waiting to get it back would cost more than the read.
template <class F>
auto with_store_briefly(const DatabaseHandle& db, F&& work) {
  auto hold = db.hold();
  return work(*hold->store());
}

// Like with_store, with the call's graph: `work(const GraphAccess&)`.
template <class F>
auto with_graph(const DatabaseHandle& db, F&& work) {
  return with_store(db, [&](const core::LpgStore& store) {
    GraphAccess access(store);
    return work(std::as_const(access));
  });
}

// ValueError with the library's own text; returns nullptr.
PyObject* raise_library_error(const common::Error& error);

// ValueError with `text`; returns nullptr.
PyObject* raise_value_error(const char* text);

}  // namespace velmora::python
