#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/ids.h"
#include "velmora/common/value.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// The store reads the operators make, in the cheapest form the store offers
// (visibility tests and single property reads instead of full snapshots).

// A property of a node / edge visible at the store's current epoch; none when
// the record is not visible or lacks the property.
std::optional<common::Value> current_node_property(const core::LpgStore& store, common::NodeId id,
                                                   std::string_view key);
std::optional<common::Value> current_edge_property(const core::LpgStore& store, common::EdgeId id,
                                                   std::string_view key);
// The label names of a node visible at the store's current epoch.
std::optional<std::vector<common::Value>> current_node_labels(const core::LpgStore& store, common::NodeId id);
// Whether a node visible at the current epoch carries `label`; none when not visible.
std::optional<bool> current_node_has_label(const core::LpgStore& store, common::NodeId id, std::string_view label);
// The type name of an edge visible at the current epoch.
std::optional<common::Value> current_edge_type(const core::LpgStore& store, common::EdgeId id);

// Whether `node` has an edge in `direction`, of
// `edge_type` when given, that is visible to (epoch, tx) and leads to a node
// visible to them.
bool has_visible_edge(const core::LpgStore& store, common::NodeId node, common::EdgeDirection direction,
                      const std::optional<std::string>& edge_type, common::EpochId epoch, common::TxId tx);

}  // namespace velmora::execution
