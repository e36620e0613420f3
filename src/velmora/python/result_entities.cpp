#include "velmora/python/result_entities.h"

#include "absl/container/flat_hash_set.h"
#include "velmora/engine/database.h"

namespace velmora::python {

ResultEntities extract_entities(const engine::QueryResult& result, const engine::VelmoraDB& db) {
  std::vector<size_t> node_columns, edge_columns;
  for (size_t i = 0; i < result.column_types.size(); ++i) {
    if (result.column_types[i].is(common::LogicalType::Kind::Node)) node_columns.push_back(i);
    if (result.column_types[i].is(common::LogicalType::Kind::Edge)) edge_columns.push_back(i);
  }
  ResultEntities out;
  if (node_columns.empty() && edge_columns.empty()) return out;
  absl::flat_hash_set<uint64_t> seen_nodes, seen_edges;
  // Calls `visit(id)` for each identifier of `columns` in `row` met first here.
  auto each_new_id = [](const std::vector<common::Value>& row, const std::vector<size_t>& columns,
                        absl::flat_hash_set<uint64_t>& seen, auto&& visit) {
    for (size_t column : columns) {
      if (column >= row.size() || !row[column].is(common::Value::Kind::Int64)) continue;
      const auto id = static_cast<uint64_t>(row[column].as_int64());
      if (seen.insert(id).second) visit(id);
    }
  };
  for (const auto& row : result.rows) {
    each_new_id(row, node_columns, seen_nodes, [&](uint64_t id) {
      if (auto node = db.get_node_at(common::NodeId(id), result.viewing_epoch, result.tx))
        out.nodes.push_back(node_snapshot(*node));
    });
    each_new_id(row, edge_columns, seen_edges, [&](uint64_t id) {
      if (auto edge = db.get_edge_at(common::EdgeId(id), result.viewing_epoch, result.tx))
        out.edges.push_back(edge_snapshot(*edge));
    });
  }
  return out;
}

PyQueryResult query_result_data(engine::QueryResult&& result, const engine::VelmoraDB& db) {
  ResultEntities entities = extract_entities(result, db);
  return PyQueryResult{std::move(result.columns), std::move(result.rows), std::move(entities.nodes),
                       std::move(entities.edges), 0, {}};
}

}  // namespace velmora::python
