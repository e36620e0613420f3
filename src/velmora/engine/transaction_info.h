#pragma once

#include <cstdint>
#include <string>

#include "velmora/common/ids.h"

namespace velmora::engine {

// An entity a transaction wrote.
struct EntityId {
  enum class Kind : uint8_t { Node, Edge };
  Kind kind = Kind::Node;
  uint64_t id = 0;

  static EntityId node(common::NodeId n) { return {Kind::Node, n.value}; }
  static EntityId edge(common::EdgeId e) { return {Kind::Edge, e.value}; }

  friend bool operator==(const EntityId&, const EntityId&) = default;
  template <class H>
  friend H AbslHashValue(H h, const EntityId& e) {
    return H::combine(std::move(h), e.kind, e.id);
  }
};

// "Node(NodeId(5))", "Edge(EdgeId(INVALID))".
std::string debug_string(const EntityId& entity);

// What the manager keeps of a transaction while it is active.
struct TxInfo {
  common::EpochId start_epoch;
};

}  // namespace velmora::engine
