// Edge property values carried beside the adjacency for walks: after every
// kind of write to a store that reclaims deleted entries (each store call
// that changes values, adjacency or records), the values a batched walk hands
// out equal the values read by id, in both directions, for every type.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace velmora::core {
namespace {

using common::EdgeDirection;
using common::EpochId;
using common::Value;
using namespace velmora::core::testing;

const std::vector<std::string> kTypes{"R", "S", "T"};
const std::vector<std::string_view> kKeys{"q", "w"};

// Every walk's values against get_edge_property of the edges it kept. The
// walks run over all nodes at once (long enough to carry the values).
void expect_carried_as_by_id(const LpgStore& store, const std::vector<NodeId>& nodes, const std::string& when) {
  for (const std::string& t : kTypes) {
    const auto type = store.find_edge_type_id(t);
    if (!type) continue;
    for (const auto direction : {EdgeDirection::Outgoing, EdgeDirection::Incoming}) {
      AdjacencyFilter filter;
      filter.epoch = store.current_epoch();
      filter.type_id = type;
      filter.edge_keys = kKeys;
      std::vector<AdjacentRun> runs;
      common::IdVector<NodeId> others;
      common::IdVector<EdgeId> edges;
      EdgeValueColumn q, w;
      EdgeValueColumn* columns[] = {&q, &w};
      store.filtered_edges_into(nodes, direction, filter, AdjacentColumns{runs, others, edges, columns});
      ASSERT_EQ(q.size(), edges.size());
      const auto text = [](const std::optional<Value>& v) { return v ? v->debug_string() : std::string("none"); };
      for (size_t k = 0; k < edges.size(); ++k) {
        EXPECT_EQ(text(q[k]), text(store.get_edge_property(edges[k], "q"))) << when << " edge " << edges[k].value;
        EXPECT_EQ(text(w[k]), text(store.get_edge_property(edges[k], "w"))) << when << " edge " << edges[k].value;
      }
    }
  }
}

TEST(CarriedValues, EveryWritePathKeepsWalksEqualToReadsById) {
  LpgStoreConfig config;
  config.reclaim = true;
  auto store = LpgStore::with_config(config);
  std::mt19937_64 rng(5);
  std::vector<NodeId> nodes;
  for (int i = 0; i < 30; ++i) nodes.push_back(store->create_node_versioned({"N"}, EpochId(0), kSys));
  const auto node = [&] { return nodes[rng() % nodes.size()]; };
  std::vector<EdgeId> edges;
  const auto create = [&](common::TxId tx) {
    const EdgeId e = store->create_edge_versioned(node(), node(), kTypes[rng() % kTypes.size()], EpochId(0), tx);
    if (rng() % 4) store->set_edge_property(e, "q", Value::int64(int64_t(rng() % 1000)));
    if (rng() % 3 == 0) store->set_edge_property(e, "w", Value::string("text " + std::to_string(rng() % 50)));
    return e;
  };
  for (int i = 0; i < 900; ++i) edges.push_back(create(kSys));
  const auto any_edge = [&] { return edges[rng() % edges.size()]; };
  const auto some_value = [&]() -> Value {
    switch (rng() % 3) {
      case 0: return Value::int64(int64_t(rng() % 1000));
      case 1: return Value::null();
      default: return Value::string("long enough to live in a block " + std::to_string(rng() % 50));
    }
  };
  const std::string_view key_q = "q";

  // Each write path, as its callers use it.
  const std::vector<std::pair<std::string, std::function<void()>>> writes{
      {"set", [&] { store->set_edge_property(any_edge(), rng() % 2 ? "q" : "w", some_value()); }},
      {"remove", [&] { store->remove_edge_property(any_edge(), rng() % 2 ? "q" : "w"); }},
      {"exchange and restore",
       [&] {
         const EdgeId e = any_edge();
         auto previous = store->exchange_edge_property(e, key_q, some_value());
         if (rng() % 2) store->restore_edge_property(e, key_q, std::move(previous));
       }},
      {"delete and undo the deletion",
       [&] {
         const EdgeId e = any_edge();
         if (auto removal = store->delete_edge_recorded(e, EpochId(0), kSys)) {
           store->set_edge_property(e, "q", some_value());  // written while deleted
           store->restore_deleted_edge(e, *removal);
         }
       }},
      {"delete for good",
       [&] {
         store->delete_edge_at_epoch(any_edge(), EpochId(0));
         store->forget_transaction(kSys);
         if (rng() % 3 == 0) store->reclaim_deleted();
       }},
      {"delete many",
       [&] {
         std::vector<EdgeId> ids{any_edge(), any_edge(), any_edge()};
         std::vector<std::optional<EdgeRemoval>> out;
         store->delete_edges_recorded(ids, EpochId(0), kSys, out);
         if (rng() % 2) {
           for (size_t i = 0; i < ids.size(); ++i)
             if (out[i]) store->restore_deleted_edge(ids[i], *out[i]);
         }
         store->forget_transaction(kSys);
       }},
      {"create", [&] { edges.push_back(create(kSys)); }},
      {"create in a transaction rolled back",
       [&] {
         const common::TxId tx(7);
         const EdgeId e = create(tx);
         if (rng() % 2) store->discard_created_edge(e, tx);
         else store->discard_uncommitted_versions(tx);
         store->forget_transaction(tx);
       }},
      {"node deleted with its edges",
       [&] {
         const size_t i = rng() % nodes.size();
         store->delete_node_edges(nodes[i], EpochId(0));
         store->delete_node_at_epoch(nodes[i], EpochId(0));
         store->forget_transaction(kSys);
         nodes[i] = store->create_node_versioned({"N"}, EpochId(0), kSys);
       }},
  };
  expect_carried_as_by_id(*store, nodes, "at first");
  for (int step = 0; step < 1500; ++step) {
    const auto& [name, write] = writes[rng() % writes.size()];
    write();
    expect_carried_as_by_id(*store, nodes, name + " at step " + std::to_string(step));
    if (HasFailure()) return;
  }
  store->reclaim_deleted();
  expect_carried_as_by_id(*store, nodes, "after reclaiming");
  // The walks were served from the carried lists, not from reads by id.
  EXPECT_GT(store->carried_values_footprint().entries, 0u);
}

// Readers walking with values while writers set values, add, delete and
// give back edges: every value a walk hands out belongs to the edge it comes
// with (each edge's values encode its id), and once the writers stop the
// walks agree with the reads by id.
TEST(CarriedValues, ReadersRacingWritersTakeOnlyTheirEdgesValues) {
  LpgStoreConfig config;
  config.reclaim = true;
  auto store = LpgStore::with_config(config);
  std::vector<NodeId> nodes;
  for (int i = 0; i < 40; ++i) nodes.push_back(store->create_node_versioned({"N"}, EpochId(0), kSys));
  const auto value_of = [](EdgeId e, uint64_t version) { return Value::int64(int64_t(e.value * 1000 + version % 1000)); };
  std::mutex made_mutex;
  std::vector<EdgeId> made;
  const auto create = [&](std::mt19937_64& rng) {
    const EdgeId e = store->create_edge_versioned(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()],
                                                  kTypes[rng() % 2], EpochId(0), kSys);
    store->set_edge_property(e, "q", value_of(e, rng()));
    std::lock_guard guard(made_mutex);
    made.push_back(e);
  };
  std::mt19937_64 seed(11);
  for (int i = 0; i < 3000; ++i) create(seed);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> wrong{0}, read{0}, passes{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      const auto direction = r == 0 ? EdgeDirection::Outgoing : EdgeDirection::Incoming;
      AdjacencyFilter filter;
      filter.epoch = EpochId(0);
      filter.type_id = store->find_edge_type_id("R");
      filter.edge_keys = std::span<const std::string_view>(kKeys).first(1);
      while (!stop.load()) {
        std::vector<AdjacentRun> runs;
        common::IdVector<NodeId> others;
        common::IdVector<EdgeId> edges;
        EdgeValueColumn q;
        EdgeValueColumn* columns[] = {&q};
        store->filtered_edges_into(nodes, direction, filter, AdjacentColumns{runs, others, edges, columns});
        for (size_t k = 0; k < edges.size(); ++k) {
          if (q[k] && uint64_t(q[k]->as_int64()) / 1000 != edges[k].value) wrong.fetch_add(1);
        }
        read.fetch_add(edges.size());
        passes.fetch_add(1);
      }
    });
  }
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937_64 rng(100 + w);
      for (int step = 0; step < 4000; ++step) {
        EdgeId e;
        {
          std::lock_guard guard(made_mutex);
          e = made[rng() % made.size()];
        }
        switch (rng() % 4) {
          case 0: create(rng); break;
          case 1:
            store->delete_edge_at_epoch(e, EpochId(0));
            store->forget_transaction(kSys);
            break;
          default: store->set_edge_property(e, "q", value_of(e, rng())); break;
        }
      }
    });
  }
  for (size_t t = 2; t < threads.size(); ++t) threads[t].join();
  // On a busy machine the writers can finish before a reader got a turn: let each walk at least once.
  while (passes.load() < 4) std::this_thread::yield();
  stop.store(true);
  threads[0].join();
  threads[1].join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_GT(read.load(), 0u);
  store->reclaim_deleted();
  expect_carried_as_by_id(*store, nodes, "after the race");
  EXPECT_GT(store->carried_values_footprint().entries, 0u);
}

}  // namespace
}  // namespace velmora::core
