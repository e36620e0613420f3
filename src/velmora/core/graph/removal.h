#pragma once

#include <cstdint>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"

namespace velmora::core {

// What deleting a node took away beside its version: enough to put it back.
struct NodeRemoval {
  std::vector<uint32_t> label_ids;            // the node's label ids, ascending
  std::vector<common::MapEntry> properties;   // sorted by key
  // False when the version already carried a later deletion epoch, which the
  // deletion kept (and its undo keeps too).
  bool stamped = true;
  // A transaction's deletion, pending until it commits: the record, its
  // labels and properties stay as they are for every other reader.
  bool pending = false;
};

// What deleting an edge took away beside its version. The adjacency marks are
// those under `src` (outgoing index) and `dst` (incoming index).
struct EdgeRemoval {
  common::NodeId src;
  common::NodeId dst;
  std::vector<common::MapEntry> properties;   // sorted by key
  bool stamped = true;  // as in NodeRemoval; when false the marks predate this deletion
  bool pending = false;  // as in NodeRemoval: no mark was made, no property removed
};

}  // namespace velmora::core
