// Replay applies runs of node and of edge creations together; the store must end exactly
// as when every durable record is applied alone, in log order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "velmora/engine/database_replay.h"
#include "velmora/wal/wal_manager.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::TxId;
using common::Value;
using testing::TempDir;

constexpr uint64_t kFar = uint64_t{1} << 33;  // ids past 32 bits

// A random history of changes, in transactions that are committed, aborted
// or left open at the end.
struct History {
  std::vector<wal::WalRecord> records;
  std::set<uint64_t> nodes, edges;  // every id named
};

History random_history(uint32_t seed, size_t steps, bool far_ids) {
  std::mt19937_64 rng(seed);
  History h;
  uint64_t next_node = 0, next_edge = 0;
  std::vector<uint64_t> nodes, edges;
  auto pick = [&](const std::vector<uint64_t>& from, uint64_t otherwise) {
    return from.empty() || rng() % 16 == 0 ? otherwise : from[rng() % from.size()];
  };
  auto fresh = [&](uint64_t& next) {
    const uint64_t id = far_ids && rng() % 8 == 0 ? kFar + rng() % 64 : next++;
    return id;
  };
  const char* types[] = {"CITES", "LIKES", "KNOWS"};
  const char* keys[] = {"k", "name", "w"};
  auto value = [&]() -> Value {
    switch (rng() % 4) {
      case 0: return Value::int64(static_cast<int64_t>(rng() % 5));
      case 1: return Value::string("v" + std::to_string(rng() % 3));
      case 2: return Value::null();
      default: return Value::float64(1.0);
    }
  };
  size_t open = 0;  // records since the last commit or abort
  for (size_t step = 0; step < steps; ++step) {
    const unsigned kind = rng() % 100;
    if (kind < 10) {
      // Runs of creations, some with values, as creations with properties
      // log them (a key may repeat; an id may be taken already).
      const size_t run = rng() % 3 == 0 ? 1 + rng() % 20 : 1;
      for (size_t k = 0; k < run; ++k) {
        const uint64_t id = rng() % 10 == 0 ? pick(nodes, next_node) : fresh(next_node);
        std::vector<std::string> labels;
        if (rng() % 2) labels.push_back("A");
        if (rng() % 3 == 0) labels.push_back("B");
        h.records.emplace_back(wal::CreateNode{NodeId(id), labels});
        for (size_t v = rng() % 4; v > 0; --v) h.records.emplace_back(wal::SetNodeProperty{NodeId(id), keys[rng() % 3], value()});
        if (rng() % 2) h.records.emplace_back(wal::TxCommit{TxId(1)});
        nodes.push_back(id);
        h.nodes.insert(id);
      }
    } else if (kind < 14) {
      const uint64_t id = pick(nodes, next_node + 3);
      h.records.emplace_back(wal::DeleteNode{NodeId(id)});
      h.nodes.insert(id);
    } else if (kind < 60) {
      // Mostly long runs of creations, as a load makes them.
      const size_t run = 1 + rng() % 40;
      for (size_t k = 0; k < run; ++k) {
        const uint64_t id = rng() % 20 == 0 ? pick(edges, next_edge) : fresh(next_edge);
        const uint64_t src = pick(nodes, next_node + 1), dst = pick(nodes, next_node + 2);
        h.records.emplace_back(wal::CreateEdge{EdgeId(id), NodeId(src), NodeId(dst), types[rng() % 3 == 0 ? rng() % 3 : 0]});
        if (rng() % 2) h.records.emplace_back(wal::TxCommit{TxId(1)});
        edges.push_back(id);
        h.edges.insert(id);
        h.nodes.insert(src);
        h.nodes.insert(dst);
      }
    } else if (kind < 65) {
      const uint64_t id = pick(edges, next_edge + 1);
      h.records.emplace_back(wal::DeleteEdge{EdgeId(id)});
      h.edges.insert(id);
    } else if (kind < 78) {
      const uint64_t id = pick(nodes, next_node);
      h.records.emplace_back(wal::SetNodeProperty{NodeId(id), keys[rng() % 3], value()});
      h.nodes.insert(id);
    } else if (kind < 86) {
      const uint64_t id = pick(edges, next_edge);
      h.records.emplace_back(wal::SetEdgeProperty{EdgeId(id), keys[rng() % 3], value()});
      h.edges.insert(id);
    } else if (kind < 89) {
      const uint64_t id = pick(nodes, next_node);
      h.records.emplace_back(wal::RemoveNodeProperty{NodeId(id), keys[rng() % 3]});
    } else if (kind < 92) {
      const uint64_t id = pick(edges, next_edge);
      h.records.emplace_back(wal::RemoveEdgeProperty{EdgeId(id), keys[rng() % 3]});
    } else if (kind < 93) {
      h.records.emplace_back(wal::ReserveIds{NodeId(next_node + 5), EdgeId(next_edge + 5)});
    } else if (kind < 98) {
      h.records.emplace_back(wal::TxCommit{TxId(1)});
      open = 0;
      continue;
    } else {
      h.records.emplace_back(wal::TxAbort{TxId(1)});
      open = 0;
      continue;
    }
    ++open;
  }
  if (open > 0 && rng() % 2) h.records.emplace_back(wal::TxCommit{TxId(1)});
  return h;
}

// Everything the store holds about the ids named, in the store's own orders
// (adjacency in insertion order), with its counts, property summaries and
// the equality index.
std::string dump(const core::LpgStore& store, const History& h) {
  std::string out;
  const common::EpochId epoch = store.current_epoch();
  auto props = [](const std::vector<common::MapEntry>& entries) {
    std::string s = "{";
    for (const auto& e : entries) s += e.key.str() + ":" + e.value.debug_string() + ",";
    return s + "}";
  };
  for (uint64_t id : h.nodes) {
    out += "node " + std::to_string(id);
    if (auto node = store.get_node_at_epoch(NodeId(id), epoch)) {
      for (const auto& l : node->labels) out += " " + l.str();
      out += " " + props(node->properties);
    }
    for (auto dir : {common::EdgeDirection::Outgoing, common::EdgeDirection::Incoming}) {
      out += " |";
      for (auto [other, edge] : store.edges_from(NodeId(id), dir))
        out += " " + std::to_string(other.value) + "/" + std::to_string(edge.value);
    }
    out += "\n";
  }
  for (uint64_t id : h.edges) {
    auto edge = store.get_edge_at_epoch(EdgeId(id), epoch);
    if (!edge) continue;
    out += "edge " + std::to_string(id) + " " + std::to_string(edge->src.value) + "->" +
           std::to_string(edge->dst.value) + " :" + edge->edge_type.str() + " " + props(edge->properties) + "\n";
  }
  for (const char* label : {"A", "B"}) {
    auto members = store.nodes_by_label(label, common::ReadView{epoch, common::kSystemTx});
    store.retain_visible_nodes(members, epoch, common::kSystemTx);
    std::sort(members.begin(), members.end());
    out += std::string("label ") + label + ":";
    for (auto m : members) out += " " + std::to_string(m.value);
    out += "\n";
  }
  for (const char* key : {"k", "name", "w"}) {
    for (bool of_edges : {false, true}) {
      auto zone = of_edges ? store.edge_properties().zone_map(key) : store.node_properties().zone_map(key);
      if (zone) out += std::string(key) + " values " + std::to_string(zone->value_count) + "\n";
    }
  }
  if (auto label = store.find_label_id("A")) {
    if (auto filed = store.equality_index_filed(*label, "k")) {
      out += "index";
      for (auto [node, key] : *filed) out += " " + std::to_string(node) + "=" + std::to_string(key);
      out += "\n";
    }
  }
  out += "dead edge ends " + std::to_string(store.dead_edge_ends()) + "\n";
  out += "counts " + std::to_string(store.node_count()) + " " + std::to_string(store.edge_count()) + " " +
         std::to_string(store.property_key_count()) + " next " + std::to_string(store.next_node_id().value) + " " +
         std::to_string(store.next_edge_id().value) + "\n";
  return out;
}

// The history through a log directory (so that only what a commit made
// durable comes back), replayed batched and record by record.
std::pair<std::string, std::string> replay_both_ways(const History& h, size_t batch = LogReplay::kBatch) {
  TempDir dir;
  {
    auto opened = wal::WalManager::open(dir.path(), wal::WalOptions{.durability = wal::WalDurability::flush_only()});
    if (!opened.ok()) throw std::runtime_error(opened.error().to_string());
    for (const auto& r : h.records) {
      if (auto st = opened->writer->log(r); !st.ok()) throw std::runtime_error(st.error().to_string());
    }
  }
  std::string dumps[2];
  for (bool batched : {true, false}) {
    auto store = core::LpgStore::with_config(core::LpgStoreConfig{.backward_adjacency = true, .reclaim = true});
    // An equality index of (A, k) once a node carries A and k: made on the
    // third lookup, then kept current by every write.
    const NodeId seed(kFar * 4);
    store->create_node_with_id(seed, {"A"});
    store->set_node_property(seed, "k", Value::int64(1));
    std::vector<NodeId> found;
    for (int i = 0; i < 3; ++i) store->equal_property_candidates(*store->find_label_id("A"), "k", Value::int64(1), found);
    LogReplay replay(*store, batched, batch);
    wal::WalRecovery recovery(dir.path());
    auto log = recovery.recover_internal(std::nullopt, [&](wal::WalRecord&& r) { replay.apply(std::move(r)); });
    if (!log.ok()) throw std::runtime_error(log.error().to_string());
    replay.finish();
    dumps[batched ? 0 : 1] = dump(*store, h);
  }
  return {dumps[0], dumps[1]};
}

TEST(ReplayBatch, RandomHistoriesEndAsRecordByRecord) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const History h = random_history(seed, 300, /*far_ids=*/seed % 3 == 0);
    auto [batched, alone] = replay_both_ways(h, seed % 2 ? 16 : LogReplay::kBatch);
    ASSERT_EQ(batched, alone) << "seed " << seed;
  }
}

// Runs longer than one batch, lists that grow many times within one, lists
// laid out anew and lists appended to, and a far id that turns the lists wide
// in the middle of a run.
TEST(ReplayBatch, RunsLongerThanABatch) {
  History h;
  std::mt19937_64 rng(7);
  const uint64_t n = 300;
  for (uint64_t id = 0; id < n; ++id) {
    h.records.emplace_back(wal::CreateNode{NodeId(id), {"A"}});
    h.nodes.insert(id);
  }
  constexpr size_t kBatch = 4096;
  const uint64_t edges = 12 * kBatch + kBatch / 2;
  for (uint64_t id = 0; id < edges; ++id) {
    const uint64_t src = rng() % 8 == 0 ? 0 : rng() % n, dst = rng() % n;
    const uint64_t eid = id == edges / 3 ? kFar : id;
    h.records.emplace_back(wal::CreateEdge{EdgeId(eid), NodeId(src), NodeId(dst), id % 1000 == 0 ? "LIKES" : "CITES"});
    h.records.emplace_back(wal::TxCommit{TxId(1)});
    if (id % 500 == 0) h.edges.insert(eid);
  }
  h.records.emplace_back(wal::DeleteNode{NodeId(1)});
  h.records.emplace_back(wal::TxCommit{TxId(1)});
  auto [batched, alone] = replay_both_ways(h, kBatch);
  EXPECT_EQ(batched, alone);
}

// Edges whose list entries wait over many batches to be laid in: to nodes
// made only later (their creation counts the edges at them), across the
// bound on the entries held, and up to an edge deletion.
TEST(ReplayBatch, ListsHeldOverManyBatches) {
  History h;
  std::mt19937_64 rng(11);
  constexpr size_t kBatch = 16;
  auto nodes = [&](uint64_t from, uint64_t to) {
    for (uint64_t id = from; id < to; ++id) {
      h.records.emplace_back(wal::CreateNode{NodeId(id), {"A"}});
      h.nodes.insert(id);
    }
  };
  uint64_t next_edge = 0;
  auto edges = [&](size_t count, uint64_t ends) {
    for (size_t k = 0; k < count; ++k, ++next_edge) {
      h.records.emplace_back(wal::CreateEdge{EdgeId(next_edge), NodeId(rng() % ends), NodeId(rng() % ends), "CITES"});
      if (k % 3 == 0) h.records.emplace_back(wal::TxCommit{TxId(1)});
      h.edges.insert(next_edge);
    }
  };
  nodes(0, 40);
  edges(LogReplay::kListedBatches * kBatch * 2 + 5, 80);  // ends at nodes 40..79 made below
  nodes(40, 80);
  edges(3 * kBatch, 80);
  h.records.emplace_back(wal::DeleteEdge{EdgeId(7)});
  edges(LogReplay::kListedBatches * kBatch + 1, 80);
  h.records.emplace_back(wal::TxCommit{TxId(1)});
  auto [batched, alone] = replay_both_ways(h, kBatch);
  EXPECT_NE(alone.find("dead edge ends 0\n"), std::string::npos);
  EXPECT_EQ(batched, alone);
}

}  // namespace
}  // namespace velmora::engine
