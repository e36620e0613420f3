// The snapshot kept with a store: reused while nothing changes, rebuilt after
// every kind of write that changes the visible graph, and equal to a fresh
// build whenever it is handed out.
#include "velmora/algorithms/store_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "velmora/algorithms/centrality.h"
#include "velmora/algorithms/shortest_path.h"
#include "velmora/algorithms/traversal.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/change_undo.h"
#include "velmora/engine/database.h"
#include "velmora/engine/transaction.h"

namespace velmora::algorithms {
namespace {

using common::EpochId;
using common::TxId;
using common::Value;
using core::LpgStore;

// Every write in the base fixtures uses epoch 0 and the system transaction.
constexpr EpochId kEpoch{0};
constexpr TxId kSystem = common::kSystemTx;

// Compares only structure: the node id order, the offsets and targets of the out-edge arrays, and
// the edge ids. Edge values are not compared; tests that need them read them with
// read_edge_values.
void expect_same(const GraphSnapshot& a, const GraphSnapshot& b) {
  EXPECT_EQ(a.nodes->ids(), b.nodes->ids());
  EXPECT_EQ(a.out_offsets, b.out_offsets);
  EXPECT_EQ(a.out_targets, b.out_targets);
  EXPECT_EQ(a.edge_ids, b.edge_ids);
}

// Nodes 0..3, edges 0->1, 1->2, 2->3, 3->0, each with weight w = 1.
struct Store {
  LpgStore s;
  // Node ids in creation order.
  std::vector<NodeId> n;
  // Edge ids in creation order: e[i] runs n[i] -> n[(i+1)%4], so e[3] closes the ring from n[3]
  // back to n[0].
  std::vector<EdgeId> e;
  Store() {
    for (int i = 0; i < 4; ++i) n.push_back(s.create_node_versioned({"N"}, kEpoch, kSystem));
    for (int i = 0; i < 4; ++i) {
      e.push_back(s.create_edge_versioned(n[i], n[(i + 1) % 4], "E", kEpoch, kSystem));
      s.set_edge_property(e.back(), "w", Value::int64(1));
    }
  }
};

TEST(SnapshotCache, ReusedWhileNothingChanges) {
  Store st;
  auto first = snapshot_of(st.s);
  // snapshot_of returns a shared pointer and the pointers are compared, so equality here means the
  // very same kept object, not just equal contents.
  EXPECT_EQ(snapshot_of(st.s), first);
  // Reads, labels and node properties leave the graph as it is.
  st.s.node_ids();
  st.s.add_label(st.n[0], "L");
  st.s.remove_label(st.n[0], "L");
  st.s.set_node_property(st.n[1], "w", Value::int64(5));
  st.s.remove_node_property(st.n[1], "w");
  EXPECT_EQ(traversal::bfs(st.s, st.n[0]).size(), 4u);
  EXPECT_EQ(snapshot_of(st.s), first);
  expect_same(*first, build_snapshot(st.s));
  // The values read for the kept snapshot are kept too.
  EdgeValues w1 = read_edge_values(st.s, *first, "w", 1.0);
  // For the kept snapshot, the same property and default give back the same buffer, while a
  // different default (0.0) gives a new one.
  EdgeValues w2 = read_edge_values(st.s, *first, "w", 1.0);
  EXPECT_EQ(w1.data(), w2.data());
  EXPECT_NE(read_edge_values(st.s, *first, "w", 0.0).data(), w1.data());
  // A snapshot that is not the kept one gets its own values.
  GraphSnapshot fresh = build_snapshot(st.s);
  EXPECT_NE(read_edge_values(st.s, fresh, "w", 1.0).data(), w1.data());
}

TEST(SnapshotCache, RebuiltAfterEveryGraphChange) {
  struct Case {
    const char* what;
    std::function<void(Store&)> change;
    std::function<void(Store&)> before = [](Store&) {};  // made before the first snapshot
  };
  // The optional before step sets up state that the change then exposes or removes: creations
  // under transaction 6 or 5, or versions at later epochs. The discard cases name NodeId(4) and
  // EdgeId(4) because the ring already holds ids 0..3.
  const Case cases[] = {
      {"node created", [](Store& t) { t.s.create_node_versioned({"N"}, kEpoch, kSystem); }},
      {"node created under an id", [](Store& t) { t.s.create_node_with_id(NodeId(9), {"N"}); }},
      {"edge created", [](Store& t) { t.s.create_edge_versioned(t.n[0], t.n[2], "E", kEpoch, kSystem); }},
      {"edge created under an id", [](Store& t) { t.s.create_edge_with_id(EdgeId(9), t.n[0], t.n[2], "E"); }},
      {"node deleted", [](Store& t) { t.s.delete_node_at_epoch(t.n[2], kEpoch); }},
      {"edge deleted", [](Store& t) { t.s.delete_edge_at_epoch(t.e[1], kEpoch); }},
      {"edges of a node deleted", [](Store& t) { t.s.delete_node_edges(t.n[1], kEpoch); }},
      {"node deleted, recorded", [](Store& t) { t.s.delete_node_recorded(t.n[3], kEpoch); }},
      {"edge deleted, recorded", [](Store& t) { t.s.delete_edge_recorded(t.e[2], kEpoch); }},
      {"one created node discarded", [](Store& t) { t.s.discard_created_node(NodeId(4), TxId(6)); },
       [](Store& t) { t.s.create_node_versioned({"N"}, kEpoch, TxId(6)); }},
      {"one created edge discarded", [](Store& t) { t.s.discard_created_edge(EdgeId(4), TxId(6)); },
       [](Store& t) { t.s.create_edge_versioned(t.n[0], t.n[2], "E", kEpoch, TxId(6)); }},
      {"epoch reaches a creation", [](Store& t) { t.s.advance_epoch_to(EpochId(3)); },
       [](Store& t) {
         NodeId x = t.s.create_node_versioned({"N"}, EpochId(3), TxId(5));
         t.s.create_edge_versioned(t.n[0], x, "E", EpochId(3), TxId(5));
       }},
      {"epoch reaches a deletion", [](Store& t) { t.s.advance_epoch_to(EpochId(2)); },
       [](Store& t) { t.s.delete_node_at_epoch(t.n[1], EpochId(2)); }},
  };
  // Each change must yield a new kept object that equals a fresh build and differs in node or edge
  // count. The counts are encoded as nodes*100 + edges, which stays distinct while there are fewer
  // than 100 edges. A further call must return that same object again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store st;
    c.before(st);
    auto before = snapshot_of(st.s);
    expect_same(*before, build_snapshot(st.s));
    c.change(st);
    auto after = snapshot_of(st.s);
    EXPECT_NE(after, before);
    expect_same(*after, build_snapshot(st.s));
    EXPECT_NE(after->node_count() * 100 + after->edge_count(), before->node_count() * 100 + before->edge_count());
    EXPECT_EQ(snapshot_of(st.s), after);
  }
}

TEST(SnapshotCache, RollbackAndRestoreRebuild) {
  Store st;
  const TxId tx{7};
  auto base = snapshot_of(st.s);
  // A transaction's creations appear at its epoch once the store reaches it...
  NodeId extra = st.s.create_node_versioned({"N"}, kEpoch, tx);
  st.s.create_edge_versioned(st.n[0], extra, "E", kEpoch, tx);
  // exchange_edge_property returns the old value of w; the rollback below hands it back to
  // restore_edge_property before discarding the transaction's versions.
  auto previous = st.s.exchange_edge_property(st.e[0], "w", Value::int64(8));
  auto during = snapshot_of(st.s);
  EXPECT_EQ(during->node_count(), 5u);
  EXPECT_EQ(read_edge_values(st.s, *during, "w", 1.0)[0], 8.0);
  // ...and go with its rollback (property writes are put back one by one).
  st.s.restore_edge_property(st.e[0], "w", previous);
  st.s.discard_uncommitted_versions(tx);
  auto rolled_back = snapshot_of(st.s);
  // After the rollback the kept object must be new, have the base structure, and read e[0]'s
  // weight as 1 again.
  EXPECT_NE(rolled_back, during);
  expect_same(*rolled_back, *base);
  EXPECT_EQ(read_edge_values(st.s, *rolled_back, "w", 1.0)[0], 1.0);

  // Deletion undone by the restore primitives.
  auto node_removal = st.s.delete_node_recorded(st.n[1], kEpoch);
  auto edge_removal = st.s.delete_edge_recorded(st.e[0], kEpoch);
  ASSERT_TRUE(node_removal && edge_removal);
  auto deleted = snapshot_of(st.s);
  // Deleting n[1] and e[0] leaves 3 of the 4 nodes visible.
  EXPECT_EQ(deleted->node_count(), 3u);
  ASSERT_TRUE(st.s.restore_deleted_edge(st.e[0], *edge_removal));
  ASSERT_TRUE(st.s.restore_deleted_node(st.n[1], *node_removal));
  auto restored = snapshot_of(st.s);
  EXPECT_NE(restored, deleted);
  expect_same(*restored, *base);
  // The restored edge has its weight back.
  EXPECT_EQ(read_edge_values(st.s, *restored, "w", 1.0)[0], 1.0);
}

// A failed statement or a rolled-back transaction is undone change by change.
TEST(SnapshotCache, UndoneChangesRebuild) {
  namespace change = execution::change;
  // Every write is applied to the store and also logged as an execution::Change carrying what undo
  // needs (the previous value, the removal record). undo_changes must then bring back the base
  // structure and every base weight.
  Store st;
  auto base = snapshot_of(st.s);
  const std::vector<double> base_weights = {1.0, 1.0, 1.0, 1.0};
  const TxId tx{3};
  std::vector<execution::Change> changes;
  NodeId x = st.s.create_node_versioned({"N"}, kEpoch, tx);
  changes.push_back(change::NodeCreated{x, {"N"}, {}, kEpoch, tx});
  EdgeId y = st.s.create_edge_versioned(st.n[0], x, "E", kEpoch, tx);
  changes.push_back(change::EdgeCreated{y, st.n[0], x, "E", {}, kEpoch, tx});
  auto previous = st.s.exchange_edge_property(st.e[1], "w", Value::int64(9));
  changes.push_back(change::PropertyWritten{true, st.e[1].value, "w", Value::int64(9), previous});
  auto removal = st.s.delete_edge_recorded(st.e[2], kEpoch);
  ASSERT_TRUE(removal);
  changes.push_back(change::EdgeDeleted{st.e[2], kEpoch, *removal});
  auto changed = snapshot_of(st.s);
  EXPECT_EQ(changed->node_count(), 5u);
  // e[1]'s slot is looked up in the snapshot's own edge order instead of assuming it matches e.
  const auto slot = std::find(changed->edge_ids.begin(), changed->edge_ids.end(), st.e[1]) - changed->edge_ids.begin();
  EXPECT_EQ(read_edge_values(st.s, *changed, "w", 1.0)[static_cast<uint32_t>(slot)], 9.0);

  engine::undo_changes(st.s, changes);
  auto undone = snapshot_of(st.s);
  EXPECT_NE(undone, changed);
  expect_same(*undone, *base);
  EdgeValues w = read_edge_values(st.s, *undone, "w", 1.0);
  // All base weights are 1.0, so comparing by position holds whatever order the undone snapshot
  // lists its edges in.
  for (uint32_t k = 0; k < undone->edge_count(); ++k) EXPECT_EQ(w[k], base_weights[k]);
}

// A database with nodes a, b, c and edges a->b (w 2), b->c (w 3).
struct Database {
  std::shared_ptr<engine::VelmoraDB> db;
  std::vector<NodeId> n;
  Database() {
    auto opened = engine::VelmoraDB::with_config(engine::Config::defaults());
    EXPECT_TRUE(opened.ok());
    db = *opened;
    // n holds a, b and c in creation order.
    for (int i = 0; i < 3; ++i) n.push_back(*db->create_node(std::vector<std::string>{"N"}));
    EXPECT_TRUE(db->create_edge_with_props(n[0], n[1], "E", {{"w", Value::int64(2)}}).ok());
    EXPECT_TRUE(db->create_edge_with_props(n[1], n[2], "E", {{"w", Value::int64(3)}}).ok());
  }
  const LpgStore& store() const { return *db->store(); }
  // The weighted distance a -> c; -1 when c is out of reach.
  double distance_to_c() const {
    // Dijkstra is called by property name, so each call reads the store's current snapshot and
    // weights; -1 marks that c is unreachable.
    auto d = shortest_path::dijkstra(store(), n[0], "w");
    return d.ok() && d->distances.contains(n[2]) ? d->distances.at(n[2]) : -1.0;
  }
  // The kept snapshot, checked against a fresh build.
  std::shared_ptr<const GraphSnapshot> kept() const {
    // Each call also checks the kept snapshot against a fresh build, so every test using kept()
    // verifies consistency at that point.
    auto g = snapshot_of(store());
    expect_same(*g, build_snapshot(store()));
    return g;
  }
};

TEST(SnapshotCache, DatabaseDirectWrites) {
  Database d;
  auto base = d.kept();
  // a->b->c costs 2 + 3 = 5.
  EXPECT_EQ(d.distance_to_c(), 5.0);
  // A direct a->c edge of weight 4 changes the structure and beats 5. Setting its weight to 1.5
  // lowers the distance again, and removing w leaves the default 1.0.
  const EdgeId ac = *d.db->create_edge_with_props(d.n[0], d.n[2], "E", {{"w", Value::int64(4)}});
  EXPECT_NE(d.kept(), base);
  EXPECT_EQ(d.distance_to_c(), 4.0);
  ASSERT_TRUE(d.db->set_edge_property(ac, "w", Value::float64(1.5)).ok());
  EXPECT_EQ(d.distance_to_c(), 1.5);
  ASSERT_TRUE(d.db->remove_edge_property(ac, "w").ok());
  EXPECT_EQ(d.distance_to_c(), 1.0);
  ASSERT_TRUE(d.db->delete_edge(ac).ok());
  EXPECT_EQ(d.kept()->edge_count(), 2u);
  EXPECT_EQ(d.distance_to_c(), 5.0);
  ASSERT_TRUE(d.db->delete_node(d.n[1]).ok());
  EXPECT_EQ(d.kept()->node_count(), 2u);
  // With b deleted, its edges no longer show and c is unreachable.
  EXPECT_EQ(d.distance_to_c(), -1.0);
}

// A transaction's statements, its rollback and a commit each leave the kept
// snapshot equal to a fresh build.
TEST(SnapshotCache, DatabaseTransactionRollbackAndCommit) {
  Database d;
  auto base = d.kept();
  auto run = [](engine::Transaction& tx, std::string_view statement) {
    auto r = tx.execute(statement);
    EXPECT_TRUE(r.ok()) << statement << ": " << r.error().to_string();
  };
  {
    auto tx = d.db->begin_transaction();
    // kept() is called in the middle of the transaction so that a snapshot of the uncommitted
    // state is cached. After the rollback, the kept one must equal the base again.
    run(*tx, "INSERT (:D)");
    run(*tx, "DELETE n");  // every node, with its edges
    d.kept();
    ASSERT_TRUE(tx->rollback().ok());
  }
  expect_same(*d.kept(), *base);
  EXPECT_EQ(d.distance_to_c(), 5.0);
  {
    auto tx = d.db->begin_transaction();
    run(*tx, "INSERT (:D)");
    ASSERT_TRUE(tx->commit().ok());
  }
  // The committed INSERT adds a fourth node with no edges, so a->c stays 5.
  EXPECT_EQ(d.kept()->node_count(), 4u);
  EXPECT_EQ(d.distance_to_c(), 5.0);
  {
    auto tx = d.db->begin_transaction();
    // Deleting every node also leaves no edges, so c is out of reach.
    run(*tx, "DELETE n");
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(d.kept()->node_count(), 0u);
  EXPECT_EQ(d.kept()->edge_count(), 0u);
  EXPECT_EQ(d.distance_to_c(), -1.0);
}

TEST(SnapshotCache, WeightsFollowEveryEdgePropertyWrite) {
  struct Case {
    const char* what;
    std::function<void(Store&)> change;
    double weight;  // of edge 0 afterwards
  };
  // Each case ends with edge 0's weight as given. Removing w, restoring it to absence or setting
  // it to text all read as the default 1.0.
  const Case cases[] = {
      {"set", [](Store& t) { t.s.set_edge_property(t.e[0], "w", Value::float64(2.5)); }, 2.5},
      {"removed", [](Store& t) { t.s.remove_edge_property(t.e[0], "w"); }, 1.0},
      {"exchanged", [](Store& t) { t.s.exchange_edge_property(t.e[0], "w", Value::int64(6)); }, 6.0},
      {"restored to a value", [](Store& t) { t.s.restore_edge_property(t.e[0], "w", Value::int64(4)); }, 4.0},
      {"restored to absence", [](Store& t) { t.s.restore_edge_property(t.e[0], "w", std::nullopt); }, 1.0},
      {"set to a text", [](Store& t) { t.s.set_edge_property(t.e[0], "w", Value::string("9")); }, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store st;
    st.s.set_edge_property(st.e[0], "w", Value::int64(3));
    auto g = snapshot_of(st.s);
    ASSERT_EQ(read_edge_values(st.s, *g, "w", 1.0)[0], 3.0);
    auto d = shortest_path::dijkstra(st.s, st.n[0], "w");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->distances.at(st.n[1]), 3.0);
    c.change(st);
    // The kept snapshot object stays the same across a property write, yet reads on it must show
    // the new weight, so cached weights follow property writes while the structure is reused.
    EXPECT_EQ(snapshot_of(st.s), g);  // the topology is kept
    EXPECT_EQ(read_edge_values(st.s, *g, "w", 1.0)[0], c.weight);
    d = shortest_path::dijkstra(st.s, st.n[0], "w");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->distances.at(st.n[1]), c.weight);
  }
}

// Readers use the kept snapshot while a writer changes the graph and its
// weights: every snapshot handed out is whole, and once the writer stops the
// kept one is the store's final state.
TEST(SnapshotCache, ConcurrentReadersAndWriter) {
  // The writer runs up to 4000 rounds. Each round adds a node, an edge from one of the 64 base
  // nodes weighted i%7, and an unweighted edge back; some rounds also delete an edge, the new
  // node, or run a discarded transaction. Every w is therefore 0..6, and the unweighted edges read
  // as the default 1.0, which is what the readers' range check relies on.
  LpgStore store;
  for (int i = 0; i < 64; ++i) store.create_node_versioned({"N"}, kEpoch, kSystem);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<EdgeId> made;
    for (uint64_t i = 0; i < 4000 && !stop.load(); ++i) {
      NodeId a = store.create_node_versioned({"N"}, kEpoch, kSystem);
      EdgeId e = store.create_edge_versioned(NodeId(i % 64), a, "E", kEpoch, kSystem);
      store.set_edge_property(e, "w", Value::int64(static_cast<int64_t>(i % 7)));
      made.push_back(store.create_edge_versioned(a, NodeId((i * 13) % 64), "E", kEpoch, kSystem));
      if (i % 3 == 0) store.delete_edge_at_epoch(made[i / 2], kEpoch);
      if (i % 5 == 0) store.delete_node_at_epoch(a, kEpoch);
      if (i % 11 == 0) {
        // A separate transaction id per round, 100 + i, keeps each discard to its own edge.
        const TxId tx{100 + i};
        store.create_edge_versioned(NodeId(1), NodeId(2), "E", kEpoch, tx);
        store.discard_uncommitted_versions(tx);
      }
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      for (int round = 0; round < 150; ++round) {
        // Each snapshot handed out must be whole: one more offset than nodes, the last offset
        // equal to the edge count, every target a valid position, and all edge ids distinct.
        auto g = snapshot_of(store);
        const size_t n = g->node_count(), m = g->edge_count();
        ASSERT_EQ(g->out_offsets.size(), n + 1);
        ASSERT_EQ(g->out_offsets.back(), m);
        std::set<uint64_t> ids;
        for (size_t k = 0; k < m; ++k) {
          ASSERT_LT(g->out_targets[k], n);
          ids.insert(g->edge_ids[k].value);
        }
        ASSERT_EQ(ids.size(), m);
        EdgeValues w = read_edge_values(store, *g, "w", 1.0);
        for (size_t k = 0; k < m; ++k) ASSERT_TRUE(w[static_cast<uint32_t>(k)] >= 0.0 && w[static_cast<uint32_t>(k)] < 7.0);
        auto order = r == 0 ? traversal::bfs(store, NodeId(0)) : traversal::dfs(store, NodeId(1));
        std::set<uint64_t> distinct;
        for (NodeId id : order) distinct.insert(id.value);
        ASSERT_EQ(distinct.size(), order.size());
        // PageRank, called with 0.85, 5 and 0.0, must still give scores summing to 1 while the
        // graph changes.
        auto pr = centrality::pagerank(store, 0.85, 5, 0.0);
        double sum = 0;
        for (const auto& [id, v] : pr) sum += v;
        ASSERT_NEAR(sum, 1.0, 1e-9);
      }
    });
  }
  for (auto& t : readers) t.join();
  // stop is set only after every reader has joined, so the writer runs through all reader rounds
  // unless it finishes its 4000 rounds first.
  stop = true;
  writer.join();
  auto final_snapshot = snapshot_of(store);
  expect_same(*final_snapshot, build_snapshot(store));
  GraphSnapshot fresh = build_snapshot(store);
  EdgeValues kept = read_edge_values(store, *final_snapshot, "w", 1.0);
  EdgeValues read = read_edge_values(store, fresh, "w", 1.0);
  // Once writing has stopped, the kept snapshot and its cached weights must equal a fresh build's.
  for (uint32_t k = 0; k < fresh.edge_count(); ++k) EXPECT_EQ(kept[k], read[k]);
}

// The store's bulk reads that the build stands on.
TEST(SnapshotCache, StoreBulkReads) {
  // b and the edge later appear only from epoch 2. deleted_later is visible until its deletion at
  // epoch 3. The edge under transaction 9 is discarded and never visible. far gets an id of 2^40,
  // well past the other ids.
  LpgStore s;
  NodeId a = s.create_node_versioned({"N"}, kEpoch, kSystem);
  NodeId b = s.create_node_versioned({"N"}, EpochId(2), TxId(4));
  EdgeId live = s.create_edge_versioned(a, a, "E", kEpoch, kSystem);
  EdgeId later = s.create_edge_versioned(a, b, "E", EpochId(2), TxId(4));
  EdgeId gone = s.create_edge_versioned(a, a, "E", kEpoch, kSystem);
  ASSERT_TRUE(s.delete_edge_at_epoch(gone, kEpoch));
  EdgeId deleted_later = s.create_edge_versioned(a, a, "E", kEpoch, kSystem);
  ASSERT_TRUE(s.delete_edge_at_epoch(deleted_later, EpochId(3)));
  EdgeId discarded = s.create_edge_versioned(a, a, "E", kEpoch, TxId(9));
  s.discard_uncommitted_versions(TxId(9));
  const EdgeId far(uint64_t{1} << 40);
  ASSERT_TRUE(s.create_edge_with_id(far, a, a, "E"));

  EXPECT_EQ(s.node_ids_at(EpochId(0)), std::vector<NodeId>{a});
  EXPECT_EQ(s.node_ids_at(EpochId(2)), (std::vector<NodeId>{a, b}));

  auto visible = [&](EpochId epoch) {
    std::vector<uint64_t> bits(2, ~uint64_t{0});
    // The bitset is indexed by edge id, bit id&63 of word id>>6, and starts all ones. The expected
    // sets show that the call clears the bits of every id below 128 that is not visible at that
    // epoch, including ids with no edge. The far edge lies outside these two words.
    s.edge_visibility_at(epoch, bits);
    std::set<uint64_t> out;
    for (uint64_t id = 0; id < 128; ++id) {
      if ((bits[id >> 6] >> (id & 63)) & 1) out.insert(id);
    }
    return out;
  };
  EXPECT_EQ(visible(EpochId(0)), (std::set<uint64_t>{live.value, deleted_later.value}));
  EXPECT_EQ(visible(EpochId(2)), (std::set<uint64_t>{live.value, later.value, deleted_later.value}));
  EXPECT_EQ(visible(EpochId(3)), (std::set<uint64_t>{live.value, later.value}));
  (void)discarded;

  // The snapshot, at the store's epoch (0 here), keeps the far edge and the
  // one deleted at a later epoch, and drops the rest as the rules say.
  GraphSnapshot g = build_snapshot(s);
  std::set<uint64_t> kept;
  for (EdgeId e : g.edge_ids) kept.insert(e.value);
  EXPECT_EQ(kept, (std::set<uint64_t>{live.value, deleted_later.value, far.value}));
}

}  // namespace
}  // namespace velmora::algorithms
