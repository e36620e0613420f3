#pragma once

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

// The snapshots of the nodes and edges the engine looked up with the result
// (engine::EntityLookup::kInResult), in its order. Touches no Python object.
ResultEntities extract_entities(const engine::QueryResult& result);

// What a `QueryResult` object is made of: the result's column names and rows
// (its column types are dropped) with the entities it names. Touches no
// Python object.
PyQueryResult query_result_data(engine::QueryResult&& result);

}  // namespace velmora::python
