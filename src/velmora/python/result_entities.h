#pragma once

#include <vector>

#include "velmora/engine/query_result.h"
#include "velmora/python/query_result_class.h"
#include "velmora/python/snapshots.h"

namespace velmora::engine {
class VelmoraDB;
}

namespace velmora::python {

// The nodes and edges a query result names.
struct ResultEntities {
  std::vector<PyNode> nodes;
  std::vector<PyEdge> edges;
};

// Row by row, first the node-typed columns then the edge-typed ones, left to
// right: each distinct identifier held as an Int64 is looked up once, where
// the query read (its viewing epoch, and its transaction's own records); an
// identifier with no visible entity is left out. Touches no Python object.
ResultEntities extract_entities(const engine::QueryResult& result, const engine::VelmoraDB& db);

// What a `QueryResult` object is made of: the result's column names and rows
// (its column types are dropped) with the entities it names. Touches no
// Python object.
PyQueryResult query_result_data(engine::QueryResult&& result, const engine::VelmoraDB& db);

}  // namespace velmora::python
