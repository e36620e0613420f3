#pragma once

#include <string_view>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/shared_string.h"
#include "velmora/common/value.h"

namespace velmora::core {

// Snapshot of one node as read from the store: a copy that never changes.
// Labels come in no defined order; properties are sorted by key bytes.
struct Node {
  common::NodeId id;
  std::vector<common::SharedString> labels;
  std::vector<common::MapEntry> properties;

  // The value stored under the byte-equal key, or nullptr.
  const common::Value* get_property(std::string_view key) const;
  bool has_label(std::string_view label) const;
};

// Snapshot of one edge: its type name, end points and sorted properties.
struct Edge {
  common::EdgeId id;
  common::SharedString edge_type;
  common::NodeId src;
  common::NodeId dst;
  std::vector<common::MapEntry> properties;

  const common::Value* get_property(std::string_view key) const;
};

// Binary search in a key-sorted property list.
const common::Value* find_property(const std::vector<common::MapEntry>& properties,
                                   std::string_view key);

}  // namespace velmora::core
