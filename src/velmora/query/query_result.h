#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/logical_type.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/entity.h"

namespace velmora::query {

// The rows a query produced: a self-contained snapshot with no reference into
// the store or the operators.
struct QueryResult {
  std::vector<std::string> columns;
  // One per column of the rows: Node / Edge for columns of node / edge ids
  // (which hold each id as an Int64 value), Int64 for counts, Any otherwise.
  std::vector<common::LogicalType> column_types;
  std::vector<std::vector<common::Value>> rows;
  // Where the statement read: the caller looks the result's nodes and edges up
  // here (the viewing epoch and transaction, so a transaction sees its own
  // creations).
  common::EpochId viewing_epoch;
  std::optional<common::TxId> tx;
  // Holds the viewing epoch pinned in the store while the result lives, so
  // that its nodes and edges are looked up as the statement saw them (the
  // session sets it when there are node or edge columns).
  std::shared_ptr<const void> view_pin;
  // The nodes and edges the rows name, as the statement read them, when its
  // caller asked for them (engine::EntityLookup): each id once, row by row,
  // left to right; an id with no visible entity is left out.
  std::vector<core::Node> nodes;
  std::vector<core::Edge> edges;
};

}  // namespace velmora::query
