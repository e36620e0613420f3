#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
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
  // The equality indexes the store held, by label id and property key: a
  // loader builds them from the image's labels and values.
  struct EqualityIndex {
    uint32_t label = 0;
    std::string key;
    friend bool operator==(const EqualityIndex&, const EqualityIndex&) = default;
  };
  std::vector<EqualityIndex> equality_indexes;
};

// Which records an image taken from a store that writers go on changing
// holds: those a reader at `epoch` sees, less those made by a transaction
// that had not ended when the view was taken (it may have begun before and
// so made them at an earlier epoch). Labels and property values are read as
// they stand: the log after the image sets again whatever changed since.
struct ImageView {
  common::EpochId epoch;
  // Transactions that had not ended: every id from `open_from` on, and the
  // ids in `open` (ascending).
  uint64_t open_from = UINT64_MAX;
  std::vector<uint64_t> open;

  // Whether a record made by `tx` before the view may be in it.
  bool ended(common::TxId tx) const noexcept {
    if (tx.value >= open_from) return false;
    return open.empty() || !std::binary_search(open.begin(), open.end(), tx.value);
  }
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

// The adjacency of some nodes in one direction: per node, in ascending id
// order, its live edges leaving it (outgoing) or reaching it (incoming),
// ascending by id, each with its other end and type; node i's are
// [ends[i - 1], ends[i]) (from 0 for the first) of edges, others and types.
// Nodes without such an edge are left out; a node's edges come whole in
// one piece.
struct ImageLists {
  bool incoming = false;
  std::vector<uint64_t> keys;
  std::vector<uint64_t> ends;
  std::vector<uint64_t> edges;
  std::vector<uint64_t> others;
  std::vector<uint32_t> types;

  size_t size() const noexcept { return keys.size(); }
  void clear() {
    keys.clear();
    ends.clear();
    edges.clear();
    others.clear();
    types.clear();
  }
};

// A mark of an edge (id, source, target, type), summed over the edges of an
// image and over the entries of each index's lists: equal sums tell the
// lists hold the edges the records hold.
inline uint64_t image_edge_mark(uint64_t id, uint64_t src, uint64_t dst, uint32_t type) noexcept {
  uint64_t x = (id * 0x9E3779B97F4A7C15u) ^ ((src * 0xC2B2AE3D27D4EB4Fu + dst) * 0x165667B19E3779F9u) ^ type;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// Values of one property key of nodes or of edges, ascending by id. A key
// whose column holds no value comes once with no ids.
struct ImageValues {
  bool of_edges = false;
  std::string key;
  std::vector<uint64_t> ids;
  std::vector<common::Value> values;

  size_t size() const noexcept { return ids.size(); }
};

// What loading an image learns of its edges for the adjacency indexes, built
// from the edge records once every edge is in.
struct ImageEdgeLoad {
  bool wide = false;    // some id does not fit 32 bits
  uint64_t edges = 0;   // edge records loaded
  uint64_t marks = 0;   // the sum of their image_edge_mark
  // Per direction (outgoing, incoming): whether its lists came, the entries
  // they held and the sum of their marks.
  bool listed[2] = {false, false};
  uint64_t entries[2] = {0, 0};
  uint64_t entry_marks[2] = {0, 0};
  // The edges' ends tallied by the labels at them, as edge pieces come
  // (lpg_store_image.cpp).
  struct EndTally;
  std::shared_ptr<EndTally> end_tally;
  // Room for the edge records made ahead on another thread, if any
  // (lpg_store_image.cpp).
  struct EdgeRoom;
  std::shared_ptr<EdgeRoom> edge_room;
};

}  // namespace velmora::core
