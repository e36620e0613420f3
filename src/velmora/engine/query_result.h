#pragma once

#include <string>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/value.h"
#include "velmora/query/query_result.h"

namespace velmora::engine {

// Query parameters: the name (without the dollar sign) to its value (the
// query layer's ParameterMap).
using QueryParams = absl::flat_hash_map<std::string, common::Value>;
// The rows a statement produced, as the query layer makes them.
using QueryResult = query::QueryResult;

// Whether a statement also reads the nodes and edges its rows name into its
// result (QueryResult::nodes and ::edges), from the state its rows come from.
enum class EntityLookup : bool { kNone, kInResult };

}  // namespace velmora::engine
