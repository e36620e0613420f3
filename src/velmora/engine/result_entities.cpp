/*
 * Reads, for a finished statement, the nodes and edges that its node- and edge-typed columns name,
 * as the statement saw them. It first finds those columns. It then walks the rows in order, and
 * each id not met before is read once at the result's viewing epoch, or through the transaction's
 * versioned read when the result has a transaction. Each entity found goes to the sink if there is
 * one, or else is appended to the result. Ids with no visible entity are skipped.
 */
#include "velmora/engine/result_entities.h"

#include <algorithm>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::engine {

void look_up_entities(const core::LpgStore& store, QueryResult& result, EntitySink* sink) {
  // Column indexes in ascending order; this gives the left-to-right order in which each row is
  // visited.
  std::vector<size_t> node_columns, edge_columns;
  for (size_t i = 0; i < result.column_types.size(); ++i) {
    if (result.column_types[i].is(common::LogicalType::Kind::Node)) node_columns.push_back(i);
    if (result.column_types[i].is(common::LogicalType::Kind::Edge)) edge_columns.push_back(i);
  }
  // The sink is told the statement's entities begin even when no column names any, so it always
  // sees a start.
  if (sink) sink->start();
  if (node_columns.empty() && edge_columns.empty()) return;
  const common::EpochId epoch = result.viewing_epoch;
  const std::optional<common::TxId> tx = result.tx;
  absl::flat_hash_set<uint64_t> seen_nodes, seen_edges;
  // Sized up front (to a bound: many rows may name few entities): growing
  // these step by step while every entity read so far stays alive costs a
  // good part of reading them.
  const size_t cells = std::min<size_t>(result.rows.size(), 8192);
  // Example: 100000 rows and two node columns reserve 8192 × 2 = 16384 slots, not 200000.
  if (!node_columns.empty()) {
    seen_nodes.reserve(cells * node_columns.size());
    if (!sink) result.nodes.reserve(cells * node_columns.size());
  }
  if (!edge_columns.empty()) {
    seen_edges.reserve(cells * edge_columns.size());
    if (!sink) result.edges.reserve(cells * edge_columns.size());
  }
  // Calls `visit(id)` for each identifier of `columns` in `row` met first here.
  auto each_new_id = [](const std::vector<common::Value>& row, const std::vector<size_t>& columns,
                        absl::flat_hash_set<uint64_t>& seen, auto&& visit) {
    for (size_t column : columns) {
      // Cells past the row's end, or not holding an Int64 (a null, say), are skipped and are not
      // marked as seen.
      if (column >= row.size() || !row[column].is(common::Value::Kind::Int64)) continue;
      const auto id = static_cast<uint64_t>(row[column].as_int64());
      // An id is marked seen before it is read, so one with no visible entity is not looked up
      // again in later rows.
      if (seen.insert(id).second) visit(id);
    }
  };
  for (const auto& row : result.rows) {
    each_new_id(row, node_columns, seen_nodes, [&](uint64_t id) {
      const common::NodeId node(id);
      // Inside a transaction the versioned read also shows that transaction's own uncommitted
      // records.
      if (auto n = tx ? store.get_node_versioned(node, epoch, *tx) : store.get_node_at_epoch(node, epoch)) {
        if (sink) {
          sink->node(std::move(*n));
        } else {
          result.nodes.push_back(std::move(*n));
        }
      }
    });
    each_new_id(row, edge_columns, seen_edges, [&](uint64_t id) {
      const common::EdgeId edge(id);
      if (auto e = tx ? store.get_edge_versioned(edge, epoch, *tx) : store.get_edge_at_epoch(edge, epoch)) {
        if (sink) {
          sink->edge(std::move(*e));
        } else {
          result.edges.push_back(std::move(*e));
        }
      }
    });
  }
}

}  // namespace velmora::engine
