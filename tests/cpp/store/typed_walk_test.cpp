// Walks of one edge type, the untyped walk's order and the counts of kept
// entries, against the plain model, over random graphs whose edges of up to
// 300 types are made interleaved: a clean load first (where the store answers
// from its list sizes), then deletions, transactions left open and rolled
// back, later epochs, ids out of order and ids past 32 bits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "store_fixture.h"
#include "store_model.h"
#include "velmora/engine/database.h"

namespace velmora::core {
namespace {

using namespace velmora::core::testing;
using Entry = std::tuple<size_t, uint64_t, uint64_t>;  // index, other, edge

constexpr uint64_t kFar = uint64_t{1} << 33;  // ids past 32 bits

// What a filtered walk of the model keeps (the rules of AdjacencyFilter).
struct ModelFilter {
  std::optional<uint64_t> epoch;
  uint64_t tx = 1;
  std::optional<std::string> type;
  std::vector<std::string> labels;
};

std::vector<Entry> model_walk(const Model& m, const std::vector<NodeId>& nodes, int direction,
                              const ModelFilter& f) {
  std::vector<Entry> out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // At an epoch, an entry marked deleted counts while its edge is visible
    // there (deleted after it).
    for (auto [other, edge] : f.epoch ? m.entries_from(nodes[i].value, direction) : m.edges_from(nodes[i].value, direction)) {
      auto it = m.edges.find(edge);
      if (it == m.edges.end()) continue;  // a rolled-back edge, only ever marked
      const ModelEdge& e = it->second;
      const bool edge_seen = f.epoch ? e.v.for_tx(*f.epoch, f.tx) : e.v.at(m.epoch);
      if (f.type && (e.type != *f.type || !edge_seen)) continue;
      if (f.epoch) {
        auto n = m.nodes.find(other);
        if (!edge_seen || n == m.nodes.end() || !n->second.for_tx(*f.epoch, f.tx)) continue;
      }
      bool labelled = true;
      auto have = m.node_labels.find(other);
      for (const auto& l : f.labels) labelled = labelled && have != m.node_labels.end() && have->second.count(l);
      if (labelled) out.emplace_back(i, other, edge);
    }
  }
  return out;
}

class TypedWalk {
 public:
  TypedWalk(uint32_t seed, int types) : rng_(seed), m_(true), types_(types) {
    for (int t = 0; t < types; ++t) type_names_.push_back("T" + std::to_string(t));
  }

  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  const std::string& random_type() { return type_names_[pick(type_names_.size())]; }
  uint64_t random_node(bool existing = false) {
    if (m_.nodes.empty() || (!existing && pick(20) == 0)) return pick(m_.nodes.size() + 3);  // perhaps no node
    auto it = m_.nodes.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(pick(m_.nodes.size())));
    return it->first;
  }

  // Nodes all labelled P (some also Q) and edges between them, all at epoch 0
  // by the system: nothing for a walk to test but types and labels.
  void clean_load(int nodes, int edges) {
    for (int i = 0; i < nodes; ++i) {
      std::vector<std::string> labels{"P"};
      if (pick(3) == 0) labels.push_back("Q");
      ASSERT_EQ(store_->create_node_versioned(std::span<const std::string>(labels), EpochId(0), kSys).value,
                m_.create_node(labels, 0, 1));
    }
    for (int i = 0; i < edges; ++i) create_edge(0, 1, /*existing=*/true);
  }

  void create_edge(uint64_t epoch, uint64_t tx, bool existing = false) {
    const std::string& t = random_type();
    const uint64_t s = random_node(existing), d = random_node(existing);
    ASSERT_EQ(store_->create_edge_versioned(NodeId(s), NodeId(d), t, EpochId(epoch), TxId(tx)).value,
              m_.create_edge(s, d, t, epoch, tx));
  }

  void random_step() {
    const uint64_t e = pick(7), tx = 1 + pick(3);
    switch (pick(16)) {
      case 0: case 1: case 2: case 3: create_edge(e, tx); break;
      case 4: {
        // An id below or far above those handed out: the add order is no
        // longer the id order, or the entries no longer fit 32 bits.
        const uint64_t id = pick(4) == 0 ? kFar + pick(100) : pick(m_.edges.size() + 5);
        const std::string& t = random_type();
        const uint64_t s = random_node(), d = random_node();
        ASSERT_EQ(store_->create_edge_with_id(EdgeId(id), NodeId(s), NodeId(d), t),
                  m_.create_edge_with_id(id, s, d, t));
        break;
      }
      case 5: {
        std::vector<std::string> labels{"P"};
        const uint64_t id = pick(3) == 0 ? kFar + pick(50) : pick(m_.nodes.size() + 3);
        ASSERT_EQ(store_->create_node_with_id(NodeId(id), std::span<const std::string>(labels)),
                  m_.create_node_with_id(id, labels));
        break;
      }
      case 6: {
        std::vector<std::string> labels{pick(2) ? "P" : "Q"};
        ASSERT_EQ(store_->create_node_versioned(std::span<const std::string>(labels), EpochId(e), TxId(tx)).value,
                  m_.create_node(labels, e, tx));
        break;
      }
      case 7: case 8: {
        const uint64_t id = pick(8) == 0 ? kFar + pick(100) : pick(m_.edges.size() + 2);
        ASSERT_EQ(store_->delete_edge_at_epoch(EdgeId(id), EpochId(e)), m_.delete_edge(id, e));
        break;
      }
      case 9: {
        const uint64_t n = random_node();
        ASSERT_EQ(store_->delete_node_at_epoch(NodeId(n), EpochId(e)), m_.delete_node(n, e));
        break;
      }
      case 10: {
        const uint64_t n = random_node();
        store_->delete_node_edges(NodeId(n), EpochId(e));
        m_.delete_node_edges(n, e);
        break;
      }
      case 11: {
        // Deletions taken back leave everything as it was.
        const uint64_t n = random_node();
        auto edges = store_->delete_node_edges_recorded(NodeId(n), EpochId(e));
        auto node = store_->delete_node_recorded(NodeId(n), EpochId(e));
        if (node) {
          ASSERT_TRUE(store_->restore_deleted_node(NodeId(n), *node));
        }
        for (auto it = edges.rbegin(); it != edges.rend(); ++it) {
          ASSERT_TRUE(store_->restore_deleted_edge(it->first, it->second));
        }
        break;
      }
      case 12: {
        const uint64_t n = random_node();
        const std::string l = pick(2) ? "P" : "Q";
        if (pick(2)) {
          ASSERT_EQ(store_->add_label(NodeId(n), l), m_.add_label(n, l));
        } else {
          ASSERT_EQ(store_->remove_label(NodeId(n), l), m_.remove_label(n, l));
        }
        break;
      }
      case 13: {
        // Transaction 3 rolls back; transaction 2 stays open throughout.
        store_->discard_uncommitted_versions(TxId(3));
        m_.discard(3);
        break;
      }
      case 14: store_->advance_epoch_to(EpochId(e)); m_.epoch = std::max(m_.epoch, e); break;
      default: create_edge(m_.epoch, 1); break;
    }
  }

  // Every node's walks under a range of filters, node by node and in a
  // shuffled batch with repeats, against the model.
  void check(const std::string& when) { check(*store_, when); }
  void check(const LpgStore& store, const std::string& when) {
    SCOPED_TRACE(when);
    // Every id below the far ones up to the highest in use, then the far ones.
    uint64_t dense = 0;
    for (const auto& [id, v] : m_.nodes)
      if (id < kFar) dense = std::max(dense, id + 1);
    for (const auto* adj : {&m_.fwd, &m_.bwd}) {
      for (const auto& [id, list] : *adj)
        if (id < kFar) dense = std::max(dense, id + 1);
    }
    std::vector<NodeId> nodes;
    for (uint64_t id = 0; id < dense + 2; ++id) nodes.emplace_back(id);
    for (const auto& [id, v] : m_.nodes)
      if (id >= kFar) nodes.emplace_back(id);
    for (const auto* adj : {&m_.fwd, &m_.bwd}) {
      for (const auto& [id, list] : *adj) {
        if (id >= kFar && !m_.nodes.count(id) && std::find(nodes.begin(), nodes.end(), NodeId(id)) == nodes.end())
          nodes.emplace_back(id);
      }
    }
    for (int dir : {0, 1, 2}) {
      for (NodeId n : nodes) {
        ASSERT_EQ(pairs(store.edges_from(n, static_cast<EdgeDirection>(dir))), m_.edges_from(n.value, dir))
            << "node " << n.value << " direction " << dir;
      }
    }
    std::vector<NodeId> mixed = nodes;
    mixed.insert(mixed.end(), nodes.begin(), nodes.begin() + std::min<ptrdiff_t>(5, ptrdiff_t(nodes.size())));
    std::shuffle(mixed.begin(), mixed.end(), rng_);

    std::vector<std::optional<std::string>> types{std::nullopt};
    for (int i = 0; i < 4; ++i) types.push_back(random_type());
    const std::vector<std::vector<std::string>> label_sets{{}, {"P"}, {"Q"}, {"Q", "P"}};
    std::vector<AdjacentEdge> got;
    for (const auto* span : {&nodes, &mixed}) {
      for (int dir : {0, 1, 2}) {
        for (const auto& type : types) {
          if (type && !store.find_edge_type_id(*type)) continue;  // never used: nobody asks
          for (std::optional<uint64_t> epoch : views()) {
            for (uint64_t tx : {1, 2, 9}) {
              // Each label set with every other combination.
              for (size_t k = (tx + epoch.value_or(1)) % 2; k < label_sets.size(); k += 2) {
                const auto& labels = label_sets[k];
                ModelFilter mf{epoch, tx, type, labels};
                AdjacencyFilter filter;
                if (epoch) filter.epoch = EpochId(*epoch);
                filter.tx = TxId(tx);
                if (type) filter.type_id = store.find_edge_type_id(*type);
                bool unknown_label = false;
                for (const auto& l : labels) {
                  auto id = store.find_label_id(l);
                  if (id) filter.other_labels.push_back(*id);
                  else unknown_label = true;
                }
                if (unknown_label) continue;
                const auto want = model_walk(m_, *span, dir, mf);
                store.filtered_edges_of(*span, static_cast<EdgeDirection>(dir), filter, got);
                std::vector<Entry> have;
                for (const auto& e : got) have.emplace_back(e.index, e.other.value, e.edge.value);
                const std::string what = "direction " + std::to_string(dir) + " type " + type.value_or("-") +
                                         " epoch " + (epoch ? std::to_string(*epoch) : "-") + " tx " +
                                         std::to_string(tx) + " labels " + std::to_string(labels.size());
                ASSERT_EQ(have, want) << what;
                std::vector<uint64_t> counts(span->size(), 0), want_counts(span->size(), 0);
                for (const auto& [i, other, edge] : want) ++want_counts[i];
                store.count_filtered_edges_of(*span, static_cast<EdgeDirection>(dir), filter, counts);
                ASSERT_EQ(counts, want_counts) << what;
                kept_ += want.size();
              }
            }
          }
        }
      }
    }
  }

  // The views the walks are checked at: the store's epoch, and given epochs.
  std::vector<std::optional<uint64_t>> views() const {
    if (only_store_epoch_) return {std::nullopt, m_.epoch};
    return {std::nullopt, 0, m_.epoch, 9};
  }

  std::shared_ptr<LpgStore> store_ = make_store(true);
  bool only_store_epoch_ = false;
  std::mt19937 rng_;
  Model m_;
  int types_;
  std::vector<std::string> type_names_;
  size_t kept_ = 0;
};

TEST(TypedWalk, MatchesTheModel) {
  for (int types : {1, 5, 300}) {
    for (uint32_t seed : {static_cast<uint32_t>(types)}) {
      SCOPED_TRACE("types " + std::to_string(types) + " seed " + std::to_string(seed));
      TypedWalk w(seed, types);
      w.clean_load(40, types == 300 ? 900 : 300);
      w.check("after a clean load");
      // A node deleted without its edges: the edges lead to a dead end.
      const uint64_t gone = w.random_node();
      ASSERT_EQ(w.store_->delete_node_at_epoch(NodeId(gone), EpochId(0)), w.m_.delete_node(gone, 0));
      w.check("after a deletion");
      for (int round = 0; round < 4; ++round) {
        for (int step = 0; step < 60; ++step) {
          w.random_step();
          if (::testing::Test::HasFatalFailure()) return;
        }
        w.check("round " + std::to_string(round));
        if (::testing::Test::HasFatalFailure()) return;
      }
      EXPECT_GT(w.kept_, 0u);
    }
  }
}

// A database written by direct calls (edges of 300 types made interleaved,
// deletions of edges and of nodes whose edges stay) and reopened from its log,
// twice, writing more after each reopening: the reopened store walks the same
// entries in the same order, and counts the same per type, as the model.
TEST(TypedWalk, ReopenedFromTheLogMatchesTheModel) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("typed_walk_reopen_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  engine::Config config = engine::Config::defaults();
  config.path = dir.string();
  config.wal_enabled = true;
  TypedWalk w(11, 300);
  w.only_store_epoch_ = true;  // a reopened store stamps what it replays with its own epoch
  auto check_counts = [&](const LpgStore& store, const std::string& when) {
    for (const auto& t : w.type_names_) {
      size_t want = 0;
      for (const auto& [id, e] : w.m_.edges) want += e.type == t && e.v.at(w.m_.epoch);
      EXPECT_EQ(store.edge_count_with_type(t), want) << when << " type " << t;
    }
  };
  for (int life = 0; life < 3; ++life) {
    auto opened = engine::VelmoraDB::with_config(config);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    auto db = *opened;
    const std::string reopened = "reopened " + std::to_string(life);
    w.m_.epoch = db->current_epoch().value;
    if (life > 0) {
      w.check(*db->store(), reopened);
      check_counts(*db->store(), reopened);
    }
    if (::testing::Test::HasFatalFailure()) return;
    const uint64_t e = db->current_epoch().value;
    for (int i = 0; i < 12; ++i) {
      std::vector<std::string> labels{"P"};
      if (w.pick(3) == 0) labels.push_back("Q");
      ASSERT_EQ(db->create_node(labels)->value, w.m_.create_node(labels, 0, 1));
    }
    for (int step = 0; step < 400; ++step) {
      const uint64_t op = w.pick(10);
      if (op < 7) {
        // Ends that are visible nodes (the database checks them).
        const uint64_t s = w.random_node(true), d = w.random_node(true);
        if (!w.m_.visible_now(s) || !w.m_.visible_now(d)) continue;
        const std::string& t = w.random_type();
        ASSERT_EQ(db->create_edge(NodeId(s), NodeId(d), t)->value, w.m_.create_edge(s, d, t, 0, 1));
      } else if (op < 9) {
        const uint64_t id = w.pick(w.m_.next_edge + 1);
        ASSERT_EQ(*db->delete_edge(EdgeId(id)), w.m_.delete_edge(id, e));
      } else if (w.pick(8) == 0) {
        const uint64_t n = w.random_node(true);
        const bool deleted = w.m_.delete_node(n, e);
        if (deleted) w.m_.delete_node_edges(n, e);  // a node goes with every edge at it
        ASSERT_EQ(*db->delete_node(NodeId(n)), deleted);
      }
    }
    // Each write took an epoch of its own past `e`: the state they leave is
    // the one at the epoch they reached.
    w.m_.epoch = db->current_epoch().value;
    w.check(*db->store(), "written " + std::to_string(life));
    check_counts(*db->store(), "written " + std::to_string(life));
    ASSERT_TRUE(db->close().ok());
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(w.kept_, 0u);
  std::filesystem::remove_all(dir);
}

// The number of a node's entries of each type and direction against a walk
// of them, on a node with edges of 300 types added interleaved, some of them
// deleted, some with ids below those before them: the untyped walk keeps the
// add order throughout.
TEST(TypedWalk, DegreesByTypeMatchAWalk) {
  auto store = make_store();
  std::mt19937 rng(3);
  constexpr int kTypes = 300;
  const NodeId hub = store->create_node_versioned({}, EpochId(0), kSys);
  std::vector<NodeId> others;
  for (int i = 0; i < 30; ++i) others.push_back(store->create_node_versioned({}, EpochId(0), kSys));
  store->reserve_ids(store->next_node_id(), EdgeId(1000));  // room below for ids given out of order
  std::vector<EdgeId> edges;
  std::vector<std::pair<uint64_t, uint64_t>> out_order;
  for (int i = 0; i < 4000; ++i) {
    const NodeId other = others[rng() % others.size()];
    const std::string type = "T" + std::to_string(rng() % kTypes);
    if (i % 400 == 399) {
      const EdgeId id(static_cast<uint64_t>(i / 400));
      ASSERT_TRUE(store->create_edge_with_id(id, hub, other, type));
      edges.push_back(id);
    } else {
      edges.push_back(rng() % 2 ? store->create_edge_versioned(hub, other, type, EpochId(0), kSys)
                                : store->create_edge_versioned(other, hub, type, EpochId(0), kSys));
    }
    if (store->get_edge_record_at(edges.back(), EpochId(0))->src == hub) out_order.emplace_back(other.value, edges.back().value);
  }
  EXPECT_EQ(pairs(store->edges_from(hub, EdgeDirection::Outgoing)), out_order);
  for (int i = 0; i < 300; ++i) store->delete_edge_at_epoch(edges[rng() % edges.size()], EpochId(0));
  const std::vector<NodeId> span{hub};
  for (EdgeDirection dir : {EdgeDirection::Outgoing, EdgeDirection::Incoming, EdgeDirection::Both}) {
    uint64_t total = 0;
    for (int t = 0; t < kTypes; ++t) {
      AdjacencyFilter filter;
      filter.epoch = EpochId(0);
      filter.type_id = store->find_edge_type_id("T" + std::to_string(t));
      std::vector<uint64_t> count{0};
      store->count_filtered_edges_of(span, dir, filter, count);
      uint64_t walked = 0;
      store->for_each_edge(hub, dir, [&](NodeId, EdgeId e) {
        walked += store->get_edge_record_at(e, EpochId(0))->type_id == *filter.type_id;
      });
      EXPECT_EQ(count[0], walked) << "type " << t;
      total += walked;
    }
    std::vector<uint64_t> all{0};
    store->count_filtered_edges_of(span, dir, AdjacencyFilter{}, all);
    EXPECT_EQ(all[0], total);
  }
}

}  // namespace
}  // namespace velmora::core
