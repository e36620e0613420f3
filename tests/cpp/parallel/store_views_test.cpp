// Readers pinned at epochs against one writer whose units write at the next
// epoch (labels added and removed, nodes deleted with their edges, nodes
// made with edges) and then raise the store epoch: every reader finds, at
// its epoch and through each index, exactly the graph committed there, and
// the same answers again however far the writer got meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::core {
namespace {

using common::ReadView;
constexpr TxId kSys = common::kSystemTx;

// What a reader at one epoch must find.
struct Figures {
  size_t nodes = 0;           // visible nodes
  size_t labelled = 0;        // of them, those carrying B
  uint64_t labelled_sum = 0;  // their ids added up
  size_t edges = 0;           // visible edges (walked from the visible nodes)
  size_t edges_to_b = 0;      // of them, those whose target carries B
  friend bool operator==(const Figures&, const Figures&) = default;
};

Figures read_at(const LpgStore& store, EpochId epoch, uint32_t b) {
  const ReadView view{epoch, kSys};
  Figures f;
  std::vector<NodeId> nodes = store.node_ids_visible(epoch, kSys);
  f.nodes = nodes.size();
  std::vector<NodeId> labelled = store.nodes_by_label("B", view);
  store.retain_visible_nodes(labelled, epoch, kSys);
  f.labelled = labelled.size();
  for (NodeId n : labelled) f.labelled_sum += n.value;
  // The same label through the other paths must agree.
  std::vector<uint8_t> has(nodes.size(), 0);
  store.mark_nodes_with_label(nodes, b, has, view);
  size_t marked = 0;
  for (uint8_t h : has) marked += h;
  if (marked != f.labelled) f.labelled = ~size_t{0};
  AdjacencyFilter filter;
  filter.epoch = epoch;
  std::vector<uint64_t> counts(nodes.size(), 0);
  store.count_filtered_edges_of(nodes, EdgeDirection::Outgoing, filter, counts);
  for (uint64_t c : counts) f.edges += c;
  filter.other_labels = {b};
  std::vector<AdjacentEdge> to_b;
  store.filtered_edges_of(nodes, EdgeDirection::Outgoing, filter, to_b);
  f.edges_to_b = to_b.size();
  return f;
}

TEST(StoreViews, PinnedReadersFindTheirEpochsGraphWhileAWriterMovesOn) {
  LpgStoreConfig config;
  config.reclaim = true;
  auto store = LpgStore::with_config(config);
  const uint32_t b = store->get_or_create_label_id("B");
  constexpr int kStart = 60, kUnits = 400, kReaders = 3;

  // The writer's own model: which nodes live, with which labels, and the
  // edges between them.
  std::map<uint64_t, bool> live;  // node -> carries B
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> edges;
  auto figures = [&] {
    Figures f;
    f.nodes = live.size();
    for (const auto& [n, has] : live) {
      f.labelled += has;
      if (has) f.labelled_sum += n;
    }
    f.edges = edges.size();
    for (const auto& [e, ends] : edges) f.edges_to_b += live.at(ends.second);
    return f;
  };
  std::mt19937 rng(7);
  for (int i = 0; i < kStart; ++i) {
    const bool has = rng() % 2;
    live[store->create_node_versioned(has ? std::initializer_list<std::string_view>{"A", "B"}
                                          : std::initializer_list<std::string_view>{"A"},
                                      EpochId(1), kSys)
             .value] = has;
  }
  for (int i = 0; i < kStart; ++i) {
    const NodeId s(static_cast<uint64_t>(i)), d(static_cast<uint64_t>((i + 1) % kStart));
    edges[store->create_edge_versioned(s, d, "R", EpochId(1), kSys).value] = {s.value, d.value};
  }
  store->advance_epoch_to(EpochId(1));

  std::mutex mutex;
  std::map<uint64_t, Figures> expected{{1, figures()}};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> checked{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto pin = store->readers().pin([&] { return store->current_epoch(); });
        Figures want;
        {
          std::lock_guard guard(mutex);
          want = expected.at(pin.epoch().value);
        }
        for (int again = 0; again < 2; ++again) {
          ASSERT_EQ(read_at(*store, pin.epoch(), b), want) << "epoch " << pin.epoch().value << " read " << again;
          checked.fetch_add(1);
          std::this_thread::yield();
        }
      }
    });
  }

  for (uint64_t w = 2; w < 2 + kUnits; ++w) {
    const EpochId at(w);
    // Labels: a few added or removed.
    for (int k = 0; k < 3; ++k) {
      auto it = live.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % live.size()));
      if (it->second) {
        ASSERT_TRUE(store->remove_label(NodeId(it->first), "B", at, kSys));
      } else {
        ASSERT_TRUE(store->add_label(NodeId(it->first), "B", at, kSys));
      }
      it->second = !it->second;
    }
    // A node deleted with its edges, or one made with edges to two others.
    if (w % 2 == 0 && live.size() > 10) {
      auto it = live.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % live.size()));
      const uint64_t n = it->first;
      for (auto e = edges.begin(); e != edges.end();) {
        if (e->second.first == n || e->second.second == n) {
          ASSERT_TRUE(store->delete_edge_recorded(EdgeId(e->first), at));
          e = edges.erase(e);
        } else {
          ++e;
        }
      }
      ASSERT_TRUE(store->delete_node_recorded(NodeId(n), at));
      live.erase(it);
    } else {
      const bool has = rng() % 2;
      const NodeId n = store->create_node_versioned({"A"}, at, kSys);
      if (has) {
        ASSERT_TRUE(store->add_label(n, "B", at, kSys));
      }
      live[n.value] = has;
      for (int k = 0; k < 2; ++k) {
        auto it = live.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(rng() % live.size()));
        edges[store->create_edge_versioned(n, NodeId(it->first), "R", at, kSys).value] = {n.value, it->first};
      }
    }
    {
      std::lock_guard guard(mutex);
      expected[w] = figures();
    }
    store->forget_transaction(kSys);
    store->advance_epoch_to(at);
    // The writer reads its own unit's graph too, at the raised epoch.
    ASSERT_EQ(read_at(*store, at, b), figures()) << "writer at " << w;
    std::this_thread::yield();
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_GT(checked.load(), 0u);
  // Once no reader is left, no before-image stays.
  store->advance_epoch_to(EpochId(2 + kUnits));
  EXPECT_EQ(store->label_versions_kept(), 0u);
}

}  // namespace
}  // namespace velmora::core
