#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::engine::testing {

// A canonical text of everything a reader can see in a store at `epoch`:
// nodes (sorted labels, properties), edges (end points, type, properties),
// each node's adjacency, the label scan of every label name, the counts
// and the property-key count. Two stores with equal dumps look the same.
inline std::string dump_store(const core::LpgStore& store, common::EpochId epoch) {
  std::string out;
  auto props = [](const std::vector<common::MapEntry>& entries) {
    std::string s = "{";
    for (const auto& e : entries) s += e.key.str() + ":" + e.value.debug_string() + ",";
    return s + "}";
  };
  const uint64_t node_limit = store.next_node_id().value;
  for (uint64_t raw = 0; raw < node_limit; ++raw) {
    const common::NodeId id(raw);
    auto node = store.get_node_at_epoch(id, epoch);
    auto adjacency = store.edges_from(id, common::EdgeDirection::Both);
    if (!node && adjacency.empty()) continue;
    out += "node " + std::to_string(raw);
    if (node) {
      std::vector<std::string> labels;
      for (const auto& l : node->labels) labels.push_back(l.str());
      std::sort(labels.begin(), labels.end());
      out += " [";
      for (const auto& l : labels) out += l + ",";
      out += "] " + props(node->properties);
    } else {
      out += " (gone)";
    }
    std::sort(adjacency.begin(), adjacency.end());
    out += " adj";
    for (auto [other, edge] : adjacency) out += " " + std::to_string(other.value) + "/" + std::to_string(edge.value);
    out += "\n";
  }
  const uint64_t edge_limit = store.next_edge_id().value;
  for (uint64_t raw = 0; raw < edge_limit; ++raw) {
    auto edge = store.get_edge_at_epoch(common::EdgeId(raw), epoch);
    if (!edge) continue;
    out += "edge " + std::to_string(raw) + " " + std::to_string(edge->src.value) + "->" +
           std::to_string(edge->dst.value) + " :" + edge->edge_type.str() + " " + props(edge->properties) + "\n";
  }
  for (uint32_t l = 0;; ++l) {  // every interned name
    auto name = store.label_name(l);
    if (!name) break;
    std::vector<uint64_t> members;
    // As a reader at the epoch finds them (a deleted node keeps its labels
    // for readers before its deletion).
    std::vector<common::NodeId> found = store.nodes_by_label(name->view(), common::ReadView{epoch, common::kSystemTx});
    store.retain_visible_nodes(found, epoch, common::kSystemTx);
    for (auto id : found) members.push_back(id.value);
    if (members.empty()) continue;  // as a scan of a name never interned
    std::sort(members.begin(), members.end());
    out += "label " + name->str() + ":";
    for (auto m : members) out += " " + std::to_string(m);
    out += "\n";
  }
  out += "counts " + std::to_string(store.node_count()) + " " + std::to_string(store.edge_count()) + " keys " +
         std::to_string(store.property_key_count()) + "\n";
  return out;
}

}  // namespace velmora::engine::testing
