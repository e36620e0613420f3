#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/entity.h"

namespace velmora::python {

// Property maps of the Python snapshots: hashed with per-process seeds, so the
// iteration order is unspecified.
using PropertyMap = absl::flat_hash_map<std::string, common::Value>;

// What a Python `Node` shows: a copy made when the node left the engine.
// `database` is the serial of the database it came from (DatabaseHandle):
// two nodes are equal when both it and the id are.
struct PyNode {
  std::vector<std::string> labels;
  PropertyMap properties;
  uint64_t id = 0;
  uint64_t database = 0;
};

// What a Python `Edge` shows.
struct PyEdge {
  std::string edge_type;
  PropertyMap properties;
  uint64_t id = 0;
  uint64_t source_id = 0;
  uint64_t target_id = 0;
  uint64_t database = 0;
};

// Copies of store snapshots: texts copied, values shared; `database` is the
// serial of the database they were read from.
PyNode node_snapshot(const core::Node& node, uint64_t database);
PyEdge edge_snapshot(const core::Edge& edge, uint64_t database);

}  // namespace velmora::python
