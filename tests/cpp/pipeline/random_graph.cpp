/*
 * Draws a small random labelled property graph from an rng and loads it into a store. generate
 * fills only the node and edge records, with each edge's ends held as positions into nodes.
 * load_into then creates every node, keeps the id the store returned, rewrites each edge's ends
 * from positions to those ids and creates the edge. new_store makes a store whose backward
 * adjacency follows `incoming` and loads the graph into it.
 */
#include "random_graph.h"

namespace velmora::pipeline_test {

namespace {

template <class T>
const T& pick(std::mt19937_64& rng, const std::vector<T>& items) {
  // The vector must be non-empty, since the upper bound is its size minus one.
  return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng)];
}

bool chance(std::mt19937_64& rng, double p) { return std::bernoulli_distribution(p)(rng); }

int64_t between(std::mt19937_64& rng, int64_t lo, int64_t hi) {
  return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

}  // namespace

RandomGraph RandomGraph::generate(std::mt19937_64& rng) {
  RandomGraph g;
  g.labels = {"A", "B"};
  if (chance(rng, 0.5)) g.labels.push_back("C");
  g.edge_types = {"R", "S"};
  if (chance(rng, 0.5)) g.edge_types.push_back("T");
  const std::vector<std::string> names = {"a", "b", "c", "d"};

  // There is at least one node, so the edge ends drawn from 0..n-1 always have a node to name.
  const size_t n = static_cast<size_t>(between(rng, 1, 50));
  for (size_t i = 0; i < n; ++i) {
    NodeRec node;
    for (const auto& l : g.labels) {
      if (chance(rng, 0.45)) node.labels.push_back(l);
    }
    if (chance(rng, 0.8)) node.x = between(rng, 0, 9);
    if (chance(rng, 0.75)) node.name = pick(rng, names);
    g.nodes.push_back(std::move(node));
  }
  // At most four edges per node and 200 in all: with n = 10 the count is drawn from 0..40.
  const size_t m = static_cast<size_t>(between(rng, 0, std::min<int64_t>(200, static_cast<int64_t>(n * 4))));
  for (size_t i = 0; i < m; ++i) {
    EdgeRec e;
    e.src = static_cast<uint64_t>(between(rng, 0, static_cast<int64_t>(n) - 1));
    // One edge in twenty is forced to loop; the others may still loop or repeat a pair by chance.
    e.dst = chance(rng, 0.05) ? e.src : static_cast<uint64_t>(between(rng, 0, static_cast<int64_t>(n) - 1));
    e.type = pick(rng, g.edge_types);
    if (chance(rng, 0.7)) e.w = between(rng, 1, 5);
    g.edges.push_back(std::move(e));
  }
  return g;
}

std::shared_ptr<core::LpgStore> RandomGraph::new_store(bool incoming) {
  core::LpgStoreConfig config;
  config.backward_adjacency = incoming;
  auto store = core::LpgStore::with_config(config);
  load_into(*store);
  return store;
}

void RandomGraph::load_into(core::LpgStore& store) {
  const common::EpochId epoch(0);
  for (auto& node : nodes) {
    node.id = store.create_node_versioned(std::span<const std::string>(node.labels), epoch, common::kSystemTx).value;
    if (node.x) store.set_node_property(common::NodeId(node.id), "x", common::Value::int64(*node.x));
    if (node.name) store.set_node_property(common::NodeId(node.id), "name", common::Value::string(*node.name));
  }
  for (auto& e : edges) {
    // Edge ends were drawn as positions; turn them into the ids the nodes got.
    e.src = nodes[e.src].id;
    e.dst = nodes[e.dst].id;
    e.id = store.create_edge_versioned(common::NodeId(e.src), common::NodeId(e.dst), e.type, epoch, common::kSystemTx)
               .value;
    if (e.w) store.set_edge_property(common::EdgeId(e.id), "w", common::Value::int64(*e.w));
  }
}

}  // namespace velmora::pipeline_test
