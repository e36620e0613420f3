#pragma once

#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/ids.h"
#include "velmora/common/logical_type.h"
#include "velmora/common/value.h"

namespace velmora::engine {

// Query parameters by name (without the dollar sign).
using QueryParams = absl::flat_hash_map<std::string, common::Value>;

// The rows a query returned, with its column names and types.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<common::LogicalType> column_types;  // Node / Edge for id columns, ...
  std::vector<std::vector<common::Value>> rows;
  // Where the statement read: the result's nodes and edges are looked up here
  // (viewing epoch and transaction, so a transaction sees its own creations).
  common::EpochId viewing_epoch;
  std::optional<common::TxId> tx;
};

}  // namespace velmora::engine
