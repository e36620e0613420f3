#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::pipeline_test {

// A small random labelled property graph: the same data goes into a store and,
// as tables, into SQLite.
struct RandomGraph {
  struct NodeRec {
    uint64_t id = 0;
    std::vector<std::string> labels;
    std::optional<int64_t> x;
    std::optional<std::string> name;
  };
  struct EdgeRec {
    uint64_t id = 0;
    uint64_t src = 0;
    uint64_t dst = 0;
    std::string type;
    std::optional<int64_t> w;
  };

  std::vector<std::string> labels;      // 2 or 3 of A, B, C
  std::vector<std::string> edge_types;  // 2 or 3 of R, S, T
  std::vector<NodeRec> nodes;
  std::vector<EdgeRec> edges;

  // At most 50 nodes and 200 edges; properties with gaps, self-loops and
  // parallel edges included.
  static RandomGraph generate(std::mt19937_64& rng);

  // Creates the graph in `store` (visible at epoch 0) and records the ids it got.
  void load_into(core::LpgStore& store);

  // A new store holding the graph; without `incoming`, one that lists no
  // incoming edges (there an edge can only be walked as written).
  std::shared_ptr<core::LpgStore> new_store(bool incoming);
};

}  // namespace velmora::pipeline_test
