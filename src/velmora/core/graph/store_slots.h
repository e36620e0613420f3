#pragma once

#include <cstdint>

#include "velmora/common/ids.h"

namespace velmora::core {

// The records of the store's node and edge tables. One version inline:
// nothing adds a second version to a record. A record keeps what most graphs
// need in 16 bytes; what few need sits beside the table: the deletion epoch,
// an edge's ends past 32 bits or a type id past 24 (a StoreWideEdge), a
// node's third and further labels (in the label pool). The creation epoch and
// transaction are an index into the table's stamps. `state` holds the
// LpgStore's state bits (present, deleted, retired, wide).
struct StoreNodeSlot {
  uint32_t stamp = 0;  // index into the node stamps
  // With label_count, the label ids as LabelPool keeps them: read them through
  // the pool, never as an array (under the label lock with the node lock held).
  uint32_t labels[2] = {0, 0};
  uint8_t state = 0;
  uint8_t label_count = 0;
};

struct StoreEdgeSlot {
  uint32_t src = 0;  // the ends' ids when the edge is not wide
  uint32_t dst = 0;
  uint32_t stamp = 0;  // index into the edge stamps
  uint32_t type : 24 = 0;
  uint32_t state : 8 = 0;
};

// Type ids at or past this do not fit a StoreEdgeSlot.
inline constexpr uint32_t kStoreNarrowTypeLimit = uint32_t{1} << 24;

// The ends and type of a wide edge, kept beside the table.
struct StoreWideEdge {
  common::NodeId src;
  common::NodeId dst;
  uint32_t type_id = 0;
};

// An edge's ends and type, wherever they are kept.
struct StoreEdgeEnds {
  common::NodeId src;
  common::NodeId dst;
  uint32_t type_id = 0;
};

}  // namespace velmora::core
