#pragma once

#include <cstdint>
#include <string>

#include "absl/container/flat_hash_set.h"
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

enum class TxState : uint8_t { Active = 0, Committed = 1, Aborted = 2 };

struct TxInfo {
  absl::flat_hash_set<EntityId> write_set;
  common::EpochId start_epoch;
  TxState state = TxState::Active;
};

}  // namespace velmora::engine
