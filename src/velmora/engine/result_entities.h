#pragma once

#include "velmora/engine/query_result.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::engine {

// Fills result.nodes and result.edges with the nodes and edges that the
// node- and edge-typed columns name, read where the statement read (its
// viewing epoch, and its transaction's own records): row by row, node
// columns before edge columns, left to right, each distinct id once; an id
// with no visible entity is left out. Call while the statement's epoch is
// still pinned. With a sink, each is handed to it as it is
// read instead, and the result's lists stay empty.
void look_up_entities(const core::LpgStore& store, QueryResult& result, EntitySink* sink = nullptr);

}  // namespace velmora::engine
