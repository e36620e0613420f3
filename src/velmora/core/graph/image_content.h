#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/shared_string.h"
#include "velmora/common/value.h"

namespace velmora::core {

// The logical content of a graph image, in the pieces it is written and read
// in: what the store holds as a reader sees it (ids, labels, edge ends and
// types, property values), never how it lays them out in memory.

// Where the log goes on after an image: the image holds every change logged
// before byte `offset` of log file `sequence`.
struct LogPosition {
  uint64_t sequence = 0;
  uint64_t offset = 0;
  friend bool operator==(const LogPosition&, const LogPosition&) = default;
};

// What comes first: the counters, the epoch and the dictionaries.
struct ImageSummary {
  common::EpochId epoch;
  LogPosition covered;
  // The id counters: no later creation gets an id below them.
  uint64_t next_node_id = 0;
  uint64_t next_edge_id = 0;
  // How many nodes and edges the image holds (what a loader makes room for).
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  // Label and edge-type names by dictionary id.
  std::vector<common::SharedString> labels;
  // Per label id: whether some node carries or carried it (deleted nodes
  // count, creations that were undone do not).
  std::vector<uint8_t> label_used;
  std::vector<common::SharedString> edge_types;
};

// Live nodes in ascending id order; node i carries the label ids
// labels[label_ends[i - 1] .. label_ends[i]) (from 0 for the first), ascending.
struct ImageNodes {
  std::vector<uint64_t> ids;
  std::vector<uint32_t> label_ends;
  std::vector<uint32_t> labels;

  size_t size() const noexcept { return ids.size(); }
  void clear() {
    ids.clear();
    label_ends.clear();
    labels.clear();
  }
};

// Live edges in ascending id order.
struct ImageEdges {
  std::vector<uint64_t> ids;
  std::vector<uint64_t> src;
  std::vector<uint64_t> dst;
  std::vector<uint32_t> types;

  size_t size() const noexcept { return ids.size(); }
  void clear() {
    ids.clear();
    src.clear();
    dst.clear();
    types.clear();
  }
};

// Values of one property key of nodes or of edges, ascending by id. A key
// whose column holds no value comes once with no ids.
struct ImageValues {
  bool of_edges = false;
  std::string key;
  std::vector<uint64_t> ids;
  std::vector<common::Value> values;

  size_t size() const noexcept { return ids.size(); }
};

// The edges of a loading image, gathered for the adjacency indexes built
// once every edge is in: 32-bit columns while every id fits them.
struct ImageEdgeColumns {
  std::vector<uint32_t> ids, src, dst, types;
  ImageEdges wide;  // every edge so far, once one id does not fit 32 bits
  bool is_wide = false;

  void reserve(size_t n) {
    ids.reserve(n);
    src.reserve(n);
    dst.reserve(n);
    types.reserve(n);
  }
};

}  // namespace velmora::core
