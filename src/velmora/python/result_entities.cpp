#include "velmora/python/result_entities.h"

namespace velmora::python {

void SnapshotSink::start() { entities_ = ResultEntities{}; }

// Each store copy is freed as soon as its snapshot is made (the caller's), so
// that the next one reuses its blocks.
void SnapshotSink::node(core::Node&& node) { entities_.nodes.push_back(node_snapshot(node, database_)); }

void SnapshotSink::edge(core::Edge&& edge) { entities_.edges.push_back(edge_snapshot(edge, database_)); }

PyQueryResult query_result_data(engine::QueryResult&& result, SnapshotSink&& sink) {
  ResultEntities entities = std::move(sink).take();
  return PyQueryResult{std::move(result.columns), std::move(result.rows), std::move(entities.nodes),
                       std::move(entities.edges), 0, {}};
}

}  // namespace velmora::python
