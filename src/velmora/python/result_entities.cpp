#include "velmora/python/result_entities.h"

namespace velmora::python {

ResultEntities extract_entities(const engine::QueryResult& result) {
  ResultEntities out;
  out.nodes.reserve(result.nodes.size());
  for (const core::Node& node : result.nodes) out.nodes.push_back(node_snapshot(node));
  out.edges.reserve(result.edges.size());
  for (const core::Edge& edge : result.edges) out.edges.push_back(edge_snapshot(edge));
  return out;
}

PyQueryResult query_result_data(engine::QueryResult&& result) {
  ResultEntities entities = extract_entities(result);
  return PyQueryResult{std::move(result.columns), std::move(result.rows), std::move(entities.nodes),
                       std::move(entities.edges), 0, {}};
}

}  // namespace velmora::python
