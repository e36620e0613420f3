#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "velmora/engine/query_result.h"
#include "velmora/python/query_result_class.h"
#include "velmora/python/snapshots.h"

namespace velmora::python {

// The nodes and edges a query result names.
struct ResultEntities {
  std::vector<PyNode> nodes;
  std::vector<PyEdge> edges;
};

// Makes the snapshot of each node and edge a statement reads for its result
// as it is read (engine::EntitySink), in its order. Touches no Python object.
class SnapshotSink final : public engine::EntitySink {
 public:
  // `database`: the serial of the database the statement reads (DatabaseHandle).
  explicit SnapshotSink(uint64_t database) : database_(database) {}

  void start() override;
  void node(core::Node&& node) override;
  void edge(core::Edge&& edge) override;

  ResultEntities take() && { return std::move(entities_); }

 private:
  uint64_t database_;
  ResultEntities entities_;
};

// What a `QueryResult` object is made of: the result's column names and rows
// (its column types are dropped) with the entities it names. Touches no
// Python object.
PyQueryResult query_result_data(engine::QueryResult&& result, SnapshotSink&& entities);

}  // namespace velmora::python
