// Readers race writers; at the end the label structures must agree.
// Meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "store_fixture.h"

namespace velmora::core {
namespace {

using common::Value;
using namespace velmora::core::testing;

TEST(StoreStress, ReadersAgainstWritersKeepLabelsConsistent) {
  auto store = make_store();
  // Each writer runs 1500 random operations; readers loop until all writers have joined.
  constexpr int kWriters = 4, kReaders = 4, kOps = 1500;
  // Seeds 64 nodes, so the bound used by pick is never zero.
  for (int i = 0; i < 64; ++i) {
    NodeId n = store->create_node_versioned({"L0", "L1"}, EpochId(0), kSys);
    store->set_node_property(n, "v", Value::int64(i));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      // A fixed seed per writer, so each writer's sequence of operations repeats from run to run.
      std::mt19937 rng(w + 1);
      auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
      for (int i = 0; i < kOps; ++i) {
        // Ids are drawn below next_node_id, so they can name deleted or discarded nodes as well as
        // live ones.
        const uint64_t bound = store->next_node_id().value;
        const NodeId some(pick(bound));
        const std::string label = "L" + std::to_string(pick(8));
        // pick(9) yields 0 to 8; 6 falls through to the default property write.
        switch (pick(9)) {
          // Versions made under the writer's own transaction 10 + w, which case 8 later discards.
          case 7: store->create_node_versioned({label}, EpochId(0), TxId(10 + w)); break;
          case 8: store->discard_uncommitted_versions(TxId(10 + w)); break;
          case 0: store->create_node_versioned({label, "L" + std::to_string(pick(8))}, EpochId(0), kSys); break;
          case 1: store->create_edge_versioned(some, NodeId(pick(bound)), "T" + std::to_string(pick(3)), EpochId(0), kSys); break;
          // The node's edges are deleted before the node itself.
          case 2: store->delete_node_edges(some, EpochId(0)); store->delete_node_at_epoch(some, EpochId(0)); break;
          case 3: store->add_label(some, label); break;
          case 4: store->remove_label(some, label); break;
          case 5: store->get_or_create_label_id("new" + std::to_string(pick(200))); break;
          default: store->set_node_property(some, "v", Value::int64(i)); break;
        }
      }
    });
  }
  std::atomic<uint64_t> reads{0};
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 rng(100 + r);
      // The flag only ends the loop; relaxed ordering is enough, since the joins order everything
      // that follows.
      while (!stop.load(std::memory_order_relaxed)) {
        const uint64_t bound = store->next_node_id().value;
        const NodeId some(std::uniform_int_distribution<uint64_t>(0, bound - 1)(rng));
        if (auto n = store->get_node_at_epoch(some, EpochId(0))) reads += n->labels.size();
        store->for_each_edge(some, EdgeDirection::Both, [&](NodeId other, EdgeId e) {
          reads += store->is_edge_visible_at(e, EpochId(0)) + other.value % 2;
        });
        reads += store->edges_from(some, EdgeDirection::Both).size();
        reads += store->nodes_by_label("L" + std::to_string(r)).size();
        reads += store->get_node_property(some, "v").has_value();
        reads += store->node_count() > 0;
        // A batch mixing a node, a smaller id and the next id, which may lie past the highest id
        // handed out.
        const NodeId batch[3] = {some, NodeId(some.value / 2), NodeId(some.value + 1)};
        store->for_each_edge_of(std::span<const NodeId>(batch), EdgeDirection::Both,
                                [&](size_t i, NodeId other, EdgeId) { reads += i + other.value % 2; });
        store->visit_node_property(std::span<const NodeId>(batch), "v",
                                   [&](size_t, const Value* v) { reads += v != nullptr; });
      }
    });
  }
  // Writers are joined before stop is set, so readers overlap the whole write phase.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_GT(reads.load(), 0u);

  // Every name has exactly one id, and the ids are dense.
  std::set<std::string> names;
  // Label ids are walked from 0 until label_name returns nothing; each name must map back to the
  // same id.
  for (uint32_t id = 0; auto name = store->label_name(id); ++id) {
    EXPECT_TRUE(names.insert(name->str()).second);
    EXPECT_EQ(store->find_label_id(name->view()), id);
  }
  // Every index member carries the label (a deleted node keeps its labels
  // for readers before its deletion); every live node's label is indexed.
  for (const auto& name : names) {
    // The index may hold deleted nodes, but each member must still report the label.
    for (NodeId n : store->nodes_by_label(name)) EXPECT_TRUE(store->node_has_label(n, name)) << n.value << " " << name;
  }
  // The reverse direction: each label of a node listed by node_ids must find that node in the
  // label's index.
  for (NodeId n : store->node_ids()) {
    for (const auto& l : store->node_labels(n)) {
      auto members = sorted_ids(store->nodes_by_label(l.view()));
      EXPECT_TRUE(std::binary_search(members.begin(), members.end(), n.value));
    }
  }
}

}  // namespace
}  // namespace velmora::core

namespace velmora::core {
namespace {

#if !defined(NDEBUG) && GTEST_HAS_DEATH_TEST
// Built only in debug builds where death tests are available; the visitor calls edges_from while
// for_each_edge is still running.
TEST(StoreLockOrderDeathTest, WalkingAdjacencyInsideAVisitorIsCaught) {
  auto store = testing::make_store();
  store->create_edge_versioned(NodeId(0), NodeId(1), "T", EpochId(0), testing::kSys);
  // Re-entering a held lock would deadlock against a waiting writer.
  EXPECT_DEATH(store->for_each_edge(NodeId(0), EdgeDirection::Outgoing,
                                    [&](NodeId other, EdgeId) { store->edges_from(other, EdgeDirection::Both); }),
               "lock order");
}
#endif

}  // namespace
}  // namespace velmora::core
