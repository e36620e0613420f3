/*
 * Converts engine nodes and edges into the plain structs that Python objects show. It copies the
 * id, the labels or edge type with the endpoint ids, and the properties, and stamps each struct
 * with the serial of the database it was read from.
 */
#include "velmora/python/snapshots.h"

namespace velmora::python {

namespace {

PropertyMap property_map(const std::vector<common::MapEntry>& entries) {
  PropertyMap map;
  map.reserve(entries.size());
  // When a key appears more than once in the entries, the value of its last entry wins.
  for (const auto& entry : entries) map.insert_or_assign(entry.key.str(), entry.value);
  return map;
}

}  // namespace

PyNode node_snapshot(const core::Node& node, uint64_t database) {
  PyNode out;
  out.id = node.id.value;
  out.database = database;
  out.labels.reserve(node.labels.size());
  for (const auto& label : node.labels) out.labels.push_back(label.str());
  out.properties = property_map(node.properties);
  return out;
}

PyEdge edge_snapshot(const core::Edge& edge, uint64_t database) {
  PyEdge out;
  out.id = edge.id.value;
  out.database = database;
  out.edge_type = edge.edge_type.str();
  out.source_id = edge.src.value;
  out.target_id = edge.dst.value;
  out.properties = property_map(edge.properties);
  return out;
}

}  // namespace velmora::python
