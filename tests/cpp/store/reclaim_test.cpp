// Giving back deleted entries: random histories of creations, deletions
// (final and held by a transaction), undos, rollbacks and pinned readers,
// applied to a store that reclaims and to the plain model, which keeps every
// deleted record. Every read at an epoch some reader may still use must
// agree with the model, and once no reader and no writer holds anything back,
// nothing deleted may be left in the adjacency.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "store_fixture.h"
#include "store_model.h"

namespace velmora::core {
namespace {

using common::Value;
using namespace velmora::core::testing;

// check() compares per-label and per-type counts only for the names listed here, so every label or
// edge type the random history uses must appear in these two lists.
const std::vector<std::string> kLabels{"A", "B"};
const std::vector<std::string> kTypes{"R", "S"};

// Every test in this file starts from a store with reclaim switched on; in the random history,
// this store is checked against a model that keeps every deleted record.
std::shared_ptr<LpgStore> reclaiming_store() {
  LpgStoreConfig config;
  config.reclaim = true;
  return LpgStore::with_config(config);
}

// An undo a held deletion still allows, with what the model needs to put back.
struct HeldNode {
  uint64_t id;
  NodeRemoval removal;
  // These labels and properties are copied from the model before its delete runs, so that
  // undo_last can put them back into the model after a successful restore.
  std::set<std::string> labels;
  Props props;
};
// Only properties are kept for an edge: its ends and type stay in the model's ModelEdge, which
// undo_last reuses to fix the adjacency sets.
struct HeldEdge {
  uint64_t id;
  EdgeRemoval removal;
  Props props;
};
using Held = std::variant<HeldNode, HeldEdge>;

// Drives one seeded random history: act() applies a step to the store and the model together,
// check() compares them every third step, and settle_all() ends every writer and reader, then
// looks for anything deleted that is left behind.
class ReclaimHistory {
 public:
  // Every random choice goes through rng_, so a given seed replays the same history.
  explicit ReclaimHistory(uint32_t seed) : rng_(seed), store_(reclaiming_store()), m_(true) {}

  void run(int steps) {
    // The loop also stops after a fatal failure, because a failing ASSERT only returns from the
    // helper it is in, not from run().
    for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
      what_ = "step " + std::to_string(step);
      act();
      // The check runs on steps 2, 5, 8, and so on. Each check scans every epoch from the horizon
      // to one past the current epoch.
      if (step % 3 == 2) check();
    }
    // settle_all is reached even when there are non-fatal EXPECT failures. It returns at once
    // itself if a fatal failure happened.
    settle_all();
  }

 private:
  // Draws uniformly from 0 to n - 1, so pick(3) yields 0, 1 or 2. Every caller passes a non-zero
  // n, or first checks that its container is not empty.
  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  uint64_t epoch() const { return m_.epoch; }
  // A writer: the system transaction or one of the open ones.
  uint64_t writer() {
    // With no open transaction, the system transaction always writes. Otherwise it still writes
    // about one time in three.
    if (open_.empty() || pick(3) == 0) return kSys.value;
    auto it = open_.begin();
    std::advance(it, static_cast<long>(pick(open_.size())));
    return *it;
  }

  void act() {
    // Ids are drawn up to next_node + 1 and next_edge + 1, so some steps name ids the model has
    // not created, and the store must agree on those too.
    const uint64_t node = pick(m_.next_node + 2), edge = pick(m_.next_edge + 2);
    // Cases 0 to 14 are named below. A draw of 15 falls to the default case, which reclaims one
    // time in four.
    switch (pick(16)) {
      case 0: case 1: {
        std::vector<std::string> labels;
        if (pick(2)) labels.push_back(kLabels[pick(2)]);
        const uint64_t tx = writer();
        // The id the store returns must equal the model's. This keeps both id sequences in step
        // for every later comparison.
        ASSERT_EQ(store_->create_node_versioned(std::span<const std::string>(labels), EpochId(epoch()), TxId(tx)).value,
                  m_.create_node(labels, epoch(), tx)) << what_;
        break;
      }
      case 2: case 3: case 4: {
        // The destination may be an id not yet created, which is why settle_all sums adjacency
        // over one id past the nodes.
        const uint64_t tx = writer(), dst = pick(m_.next_node + 1);
        const std::string& type = kTypes[pick(2)];
        ASSERT_EQ(store_->create_edge_versioned(NodeId(node), NodeId(dst), type, EpochId(epoch()), TxId(tx)).value,
                  m_.create_edge(node, dst, type, epoch(), tx)) << what_;
        // next_edge - 1 is the id the model has just handed out, so the property lands on the edge
        // made on this step.
        if (pick(2)) set_edge_value(m_.next_edge - 1);
        break;
      }
      case 5: {
        const Value v = Value::int64(static_cast<int64_t>(pick(100)));
        // The property write carries no epoch. The model records it unconditionally, even on an id
        // it holds no record for.
        store_->set_node_property(NodeId(node), "v", v);
        m_.node_props[node]["v"] = v;
        m_.node_keys.insert("v");
        break;
      }
      case 6: case 7: delete_node(node); break;
      case 8: case 9: delete_edge(edge); break;
      // The undo targets a random writer's newest held deletion. It does nothing if that writer
      // holds none.
      case 10: undo_last(writer()); break;
      case 11: {
        // A transaction begins, commits or rolls back.
        if (open_.size() < 3 && pick(2)) {
          open_.insert(next_tx_++);
        } else if (!open_.empty()) {
          // It is always the smallest open id that ends.
          const uint64_t tx = *open_.begin();
          if (pick(2)) {
            // Commit: forgetting the transaction releases its held deletions to reclaim. The held_
            // entry is dropped below, so no later undo can reach them.
            store_->forget_transaction(TxId(tx));
          } else {
            while (!held_[tx].empty()) undo_last(tx);
            store_->discard_uncommitted_versions(TxId(tx));
            m_.discard(tx);
          }
          held_.erase(tx);
          open_.erase(tx);
        }
        break;
      }
      case 12: {
        // The system transaction's writer is done with its deletions.
        store_->forget_transaction(kSys);
        held_.erase(kSys.value);
        break;
      }
      case 13: {
        // A reader begins at the current epoch, or one ends.
        if (pins_.size() < 4 && pick(2)) {
          // The pin takes its epoch from current_epoch through the callback. Erasing a pin from
          // pins_ ends that reader.
          pins_.push_back(store_->readers().pin([&] { return store_->current_epoch(); }));
        } else if (!pins_.empty()) {
          pins_.erase(pins_.begin() + static_cast<long>(pick(pins_.size())));
        }
        break;
      }
      // The model's epoch and the store's epoch advance together, one step at a time.
      case 14: store_->advance_epoch_to(EpochId(++m_.epoch)); break;
      default: if (pick(4) == 0) store_->reclaim_deleted(); break;
    }
  }

  void set_edge_value(uint64_t id) {
    const Value v = Value::int64(static_cast<int64_t>(id));
    store_->set_edge_property(EdgeId(id), "w", v);
    m_.edge_props[id]["w"] = v;
    m_.edge_keys.insert("w");
  }

  void delete_node(uint64_t id) {
    auto it = m_.nodes.find(id);
    // Visibility is read before anything is deleted. A recorded deletion must succeed exactly when
    // the model sees the node at the current epoch.
    const bool visible = it != m_.nodes.end() && it->second.at(epoch());
    if (pick(2)) {
      // The final path: both sides return whether a deletion happened, and the two results must
      // agree.
      ASSERT_EQ(store_->delete_node_at_epoch(NodeId(id), EpochId(epoch())), m_.delete_node(id, epoch())) << what_;
      return;
    }
    // Recorded, held by its writer until it is done.
    const uint64_t tx = writer();
    HeldNode held{id, {}, m_.node_labels[id], m_.node_props[id]};
    // One at a time, or as a list (which notes its deletions together).
    std::optional<NodeRemoval> removal;
    if (pick(2)) {
      removal = store_->delete_node_recorded(NodeId(id), EpochId(epoch()), TxId(tx));
    } else {
      const NodeId ids[] = {NodeId(id)};
      std::vector<std::optional<NodeRemoval>> out;
      store_->delete_nodes_recorded(ids, EpochId(epoch()), TxId(tx), out);
      // at(0) is used rather than [] so that an empty out vector throws instead of reading past
      // its end.
      removal = std::move(out.at(0));
    }
    ASSERT_EQ(removal.has_value(), visible) << what_;
    if (!removal) return;
    // The model deletes only after the store has reported a removal, so the two stay in step on
    // failure as well.
    m_.delete_node(id, epoch());
    held.removal = std::move(*removal);
    held_[tx].push_back(std::move(held));
  }

  void delete_edge(uint64_t id) {
    auto it = m_.edges.find(id);
    const bool visible = it != m_.edges.end() && it->second.v.at(epoch());
    if (pick(2)) {
      ASSERT_EQ(store_->delete_edge_at_epoch(EdgeId(id), EpochId(epoch())), m_.delete_edge(id, epoch())) << what_;
      return;
    }
    const uint64_t tx = writer();
    // Properties are copied before m_.delete_edge runs below, for the same reason as for nodes.
    HeldEdge held{id, {}, m_.edge_props[id]};
    std::optional<EdgeRemoval> removal;
    if (pick(2)) {
      removal = store_->delete_edge_recorded(EdgeId(id), EpochId(epoch()), TxId(tx));
    } else {
      const EdgeId ids[] = {EdgeId(id)};
      std::vector<std::optional<EdgeRemoval>> out;
      store_->delete_edges_recorded(ids, EpochId(epoch()), TxId(tx), out);
      removal = std::move(out.at(0));
    }
    ASSERT_EQ(removal.has_value(), visible) << what_;
    if (!removal) return;
    m_.delete_edge(id, epoch());
    held.removal = std::move(*removal);
    held_[tx].push_back(std::move(held));
  }

  // Undoes the writer's last held deletion, in the store and in the model.
  void undo_last(uint64_t tx) {
    // operator[] creates an empty list for a writer that has never held anything, and the next
    // line returns on it.
    auto& list = held_[tx];
    if (list.empty()) return;
    Held h = std::move(list.back());
    list.pop_back();
    // A record its creator rolled back meanwhile is gone: nothing to restore.
    if (auto* n = std::get_if<HeldNode>(&h)) {
      // If the model no longer has the node, its creating transaction was rolled back, and the
      // store must refuse the restore.
      if (!m_.nodes.count(n->id)) {
        ASSERT_FALSE(store_->restore_deleted_node(NodeId(n->id), n->removal)) << what_;
        return;
      }
      ASSERT_TRUE(store_->restore_deleted_node(NodeId(n->id), n->removal)) << what_ << " node " << n->id;
      // The model clears its deletion mark only when the removal was stamped. An unstamped removal
      // leaves the model's version untouched.
      if (n->removal.stamped) m_.nodes[n->id].deleted.reset();
      for (const auto& l : n->labels) {
        m_.node_labels[n->id].insert(l);
        m_.label_index[l].insert(n->id);
      }
      // Properties are put back only when some were held, so a node that had none gets no model
      // entry.
      if (!n->props.empty()) m_.node_props[n->id] = n->props;
      return;
    }
    auto& e = std::get<HeldEdge>(h);
    if (!m_.edges.count(e.id)) {
      ASSERT_FALSE(store_->restore_deleted_edge(EdgeId(e.id), e.removal)) << what_;
      return;
    }
    ASSERT_TRUE(store_->restore_deleted_edge(EdgeId(e.id), e.removal)) << what_ << " edge " << e.id;
    ModelEdge& me = m_.edges[e.id];
    if (e.removal.stamped) {
      me.v.deleted.reset();
      // Undoing a stamped edge deletion also takes the id out of the deleted sets of both ends'
      // model adjacency lists.
      m_.fwd[me.src].deleted.erase(e.id);
      m_.bwd[me.dst].deleted.erase(e.id);
    }
    if (!e.props.empty()) m_.edge_props[e.id] = e.props;
  }

  // The oldest epoch a reader may still read at.
  uint64_t horizon() const {
    // This is the minimum of the current epoch and every pin's epoch. For example, at epoch 7 with
    // pins at 4 and 6, the horizon is 4.
    uint64_t h = epoch();
    for (const auto& p : pins_) h = std::min(h, p.epoch().value);
    return h;
  }

  void check() {
    const LpgStore& s = *store_;
    std::vector<uint64_t> txs(open_.begin(), open_.end());
    // Reads are checked from the horizon through one epoch past the current one. Every epoch a
    // pinned reader may still use must match the model.
    for (uint64_t e = horizon(); e <= epoch() + 1; ++e) {
      for (uint64_t id = 0; id <= m_.next_node; ++id) {
        auto it = m_.nodes.find(id);
        auto got = s.get_node_at_epoch(NodeId(id), EpochId(e));
        ASSERT_EQ(got.has_value(), it != m_.nodes.end() && it->second.at(e)) << what_ << " node " << id << " at " << e;
        if (got) {
          auto nl = m_.node_labels.find(id);
          EXPECT_EQ(sorted_labels(*got).size(), nl == m_.node_labels.end() ? 0 : nl->second.size()) << what_;
          // Only the emptiness of the properties is compared, not their values.
          EXPECT_EQ(got->properties.empty(), !m_.node_props.count(id) || m_.node_props.at(id).empty()) << what_;
        }
        // For each open transaction, the store's per-transaction visibility must match the model's
        // for_tx, which covers the transaction's own uncommitted creations and deletions.
        for (uint64_t tx : txs) {
          ASSERT_EQ(s.is_node_visible(NodeId(id), EpochId(e), TxId(tx)), it != m_.nodes.end() && it->second.for_tx(e, tx))
              << what_ << " node " << id << " at " << e << " tx " << tx;
        }
      }
      for (uint64_t id = 0; id <= m_.next_edge; ++id) {
        auto it = m_.edges.find(id);
        auto got = s.get_edge_at_epoch(EdgeId(id), EpochId(e));
        ASSERT_EQ(got.has_value(), it != m_.edges.end() && it->second.v.at(e)) << what_ << " edge " << id << " at " << e;
        if (got) {
          EXPECT_EQ(got->src.value, it->second.src);
          EXPECT_EQ(got->dst.value, it->second.dst);
          EXPECT_EQ(got->edge_type.str(), it->second.type);
          auto ep = m_.edge_props.find(id);
          EXPECT_EQ(got->properties.size(), ep == m_.edge_props.end() ? 0 : ep->second.size()) << what_;
        }
      }
      // Filtered walks at the epoch: visible edges to visible nodes, per node.
      std::vector<NodeId> all;
      for (uint64_t id = 0; id <= m_.next_node; ++id) all.emplace_back(id);
      for (int dir : {0, 1}) {
        AdjacencyFilter filter;
        filter.epoch = EpochId(e);
        // Walks are filtered for the first open transaction, or for kSys when none is open.
        filter.tx = txs.empty() ? kSys : TxId(txs[0]);
        std::vector<uint64_t> counts(all.size(), 0);
        s.count_filtered_edges_of(all, static_cast<EdgeDirection>(dir), filter, counts);
        for (uint64_t id = 0; id < all.size(); ++id) {
          uint64_t want = 0;
          // An entry counts only when both the edge and the node at its far end are visible to the
          // filter's transaction at epoch e. The boolean adds 0 or 1.
          for (auto [other, edge_id] : m_.entries_from(id, dir)) {
            auto ot = m_.nodes.find(other);
            auto et = m_.edges.find(edge_id);
            want += et != m_.edges.end() && et->second.v.for_tx(e, filter.tx.value) && ot != m_.nodes.end() &&
                    ot->second.for_tx(e, filter.tx.value);
          }
          ASSERT_EQ(counts[id], want) << what_ << " walk of " << id << " dir " << dir << " at " << e;
        }
      }
    }
    // The unfiltered edge lists are compared in all three directions, with no epoch. The model's
    // edges_from decides which entries such a list still holds.
    for (uint64_t id = 0; id <= m_.next_node; ++id) {
      for (int dir : {0, 1, 2})
        ASSERT_EQ(pairs(s.edges_from(NodeId(id), static_cast<EdgeDirection>(dir))), m_.edges_from(id, dir))
            << what_ << " list of " << id;
    }
    size_t nodes = 0, edges = 0;
    std::map<std::string, size_t> by_label, by_type;
    // The totals below are taken at the current epoch only, from the model's versions.
    for (const auto& [id, v] : m_.nodes) {
      if (!v.at(epoch())) continue;
      ++nodes;
      for (const auto& l : m_.node_labels[id]) ++by_label[l];
    }
    for (const auto& [id, e] : m_.edges) {
      if (!e.v.at(epoch())) continue;
      ++edges;
      ++by_type[e.type];
    }
    EXPECT_EQ(s.node_count(), nodes) << what_;
    EXPECT_EQ(s.edge_count(), edges) << what_;
    for (const auto& l : kLabels) EXPECT_EQ(s.node_count_with_label(l), by_label[l]) << what_ << " " << l;
    for (const auto& t : kTypes) EXPECT_EQ(s.edge_count_with_type(t), by_type[t]) << what_ << " " << t;
    std::vector<uint64_t> want_ids;
    for (const auto& [id, v] : m_.nodes)
      if (v.at(epoch())) want_ids.push_back(id);
    // Node ids are compared after sorting, so the store's order does not matter.
    EXPECT_EQ(sorted_ids(s.node_ids()), want_ids) << what_;
  }

  // Every reader and writer done: nothing deleted stays in the adjacency, and
  // no id comes back.
  void settle_all() {
    // After a fatal failure, the store and the model may be out of step, so settling would only
    // add noise.
    if (::testing::Test::HasFatalFailure()) return;
    what_ = "settled";
    // Every open transaction is committed, none rolled back, so all held deletions become final.
    while (!open_.empty()) {
      store_->forget_transaction(TxId(*open_.begin()));
      open_.erase(open_.begin());
    }
    store_->forget_transaction(kSys);
    held_.clear();
    pins_.clear();
    // The epoch moves past every deletion before reclaiming. With no pins left, nothing older can
    // still be read.
    store_->advance_epoch_to(EpochId(++m_.epoch));
    store_->reclaim_deleted();
    check();
    // With no writer or reader left, nothing may be waiting for reclaim.
    EXPECT_EQ(store_->reclaim_backlog(), 0u);
    uint64_t out_live = 0, in_live = 0;
    // Edges may name one id past the nodes made when they were made.
    for (uint64_t id = 0; id <= m_.next_node + 1; ++id) {
      out_live += m_.edges_from(id, 0).size();
      in_live += m_.edges_from(id, 1).size();
    }
    EXPECT_EQ(store_->forward_adjacency().entries(), out_live);
    EXPECT_EQ(store_->backward_adjacency()->entries(), in_live);
    // No entry marked deleted may be left in the forward adjacency.
    EXPECT_EQ(store_->forward_adjacency().footprint().deleted, 0u);
    for (const auto& [id, v] : m_.nodes) {
      if (v.deleted) {
        // A deleted id must refuse to be made again, even once its record is given back.
        EXPECT_FALSE(store_->create_node_with_id(NodeId(id), {"X"})) << "node " << id;
      }
    }
    for (const auto& [id, e] : m_.edges) {
      if (e.v.deleted) {
        EXPECT_FALSE(store_->create_edge_with_id(EdgeId(id), NodeId(0), NodeId(0), "R")) << "edge " << id;
      }
    }
  }

  std::mt19937 rng_;
  std::shared_ptr<LpgStore> store_;
  Model m_;
  // These are the open transaction ids, kept ordered so that the oldest is the one that ends
  // first.
  std::set<uint64_t> open_;
  uint64_t next_tx_ = 2;
  // Held deletions per writer, newest last. undo_last always pops the back.
  std::map<uint64_t, std::vector<Held>> held_;
  // Live reader pins. Their epochs bound horizon().
  std::vector<ReaderEpochs::Pin> pins_;
  // Labels each failure message with the current step, or with "settled".
  std::string what_;
};

TEST(StoreReclaim, RandomHistoriesMatchTheModelAtEveryReadersEpoch) {
  // Eight seeds of 500 steps each. The test stops at the first fatal failure, so later seeds do
  // not run on top of it.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ReclaimHistory(seed).run(500);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(StoreReclaim, DeletedEdgeGoesOnceItsWriterAndEveryOlderReaderAreDone) {
  auto store = reclaiming_store();
  // Both nodes and the edge are created at epoch 0 by the system transaction, so all three are
  // visible at epoch 1.
  const NodeId a = store->create_node_versioned({"K"}, EpochId(0), kSys);
  const NodeId b = store->create_node_versioned({"K"}, EpochId(0), kSys);
  const EdgeId e = store->create_edge_versioned(a, b, "R", EpochId(0), kSys);
  store->advance_epoch_to(EpochId(1));
  ReaderEpochs::Pin reader = store->readers().pin([&] { return store->current_epoch(); });
  store->advance_epoch_to(EpochId(2));
  // The reader pinned at epoch 1 still sees the edge deleted at epoch 2, and transaction 5 may
  // still undo the deletion.
  ASSERT_TRUE(store->delete_edge_recorded(e, EpochId(2), TxId(5)));

  auto still_there = [&](const char* when) {
    store->reclaim_deleted();
    EXPECT_TRUE(store->get_edge_at_epoch(e, EpochId(1))) << when;
    EXPECT_EQ(store->forward_adjacency().entries(), 1u) << when;
  };
  still_there("while its writer may undo it");
  // The writer is done, but the reader at epoch 1 still holds the edge back.
  store->forget_transaction(TxId(5));
  still_there("while a reader at an older epoch reads");
  reader.release();
  // The epoch moves past the deletion before reclaiming, with no reader left.
  store->advance_epoch_to(EpochId(3));
  store->reclaim_deleted();
  EXPECT_FALSE(store->get_edge_at_epoch(e, EpochId(1)));
  EXPECT_EQ(store->forward_adjacency().entries(), 0u);
  EXPECT_EQ(store->backward_adjacency()->entries(), 0u);
  EXPECT_EQ(store->edge_count(), 0u);
  // The freed id refuses to be made again, and a new edge gets a different id.
  EXPECT_FALSE(store->create_edge_with_id(e, a, b, "R"));
  EXPECT_NE(store->create_edge_versioned(a, b, "R", EpochId(3), kSys), e);
}

TEST(StoreReclaim, EdgesReplacedOneByOneLeaveOnlyTheirIds) {
  // One edge at a node, replaced at a new epoch each time (as direct writes
  // do): the list stays short and the creation stamps of the records given
  // back go too, with no reader and with one that comes and goes.
  auto store = reclaiming_store();
  const NodeId a = store->create_node_versioned({"K"}, EpochId(0), kSys);
  const NodeId b = store->create_node_versioned({"K"}, EpochId(0), kSys);
  EdgeId last = store->create_edge_versioned(a, b, "R", EpochId(0), kSys);
  // With 200000 cycles, the edge list would grow without bound if records were not given back.
  constexpr uint64_t kCycles = 200000;
  std::optional<ReaderEpochs::Pin> reader;
  for (uint64_t epoch = 1; epoch <= kCycles; ++epoch) {
    store->advance_epoch_to(EpochId(epoch));
    // For each thousand epochs, a reader is pinned from epoch 500 to epoch 1000. For example, it
    // pins at 1500 and is dropped at 2000.
    if (epoch % 1000 == 0) reader.reset();
    if (epoch % 1000 == 500) reader.emplace(store->readers().pin([&] { return store->current_epoch(); }));
    // The new edge is made before the old one is deleted, so a always has exactly one live edge.
    const EdgeId next = store->create_edge_versioned(a, b, "R", EpochId(epoch), kSys);
    ASSERT_TRUE(store->delete_edge_at_epoch(last, EpochId(epoch)));
    last = next;
  }
  reader.reset();
  store->advance_epoch_to(EpochId(kCycles + 1));
  store->reclaim_deleted();
  EXPECT_EQ(store->edge_count(), 1u);
  EXPECT_EQ(store->forward_adjacency().entries(), 1u);
  EXPECT_EQ(pairs(store->edges_from(a, EdgeDirection::Outgoing)),
            (std::vector<std::pair<uint64_t, uint64_t>>{{b.value, last.value}}));
  // Fewer than 100000 creation stamps may remain after 200000 replacements.
  EXPECT_LT(store->creation_stamp_count(), kCycles / 2);
  EXPECT_TRUE(store->get_edge_at_epoch(last, EpochId(kCycles + 1)));
}

TEST(StoreReclaim, AnUndoneDeletionMadeAgainStaysWithItsNewWriter) {
  // Writer 2 deletes and undoes; writer 3 deletes the same records again.
  // Writer 2 ending must not let them go: writer 3 may still undo.
  auto store = reclaiming_store();
  const NodeId n = store->create_node_versioned({"K"}, EpochId(0), kSys);
  const EdgeId e = store->create_edge_versioned(n, n, "R", EpochId(0), kSys);
  // Both deletions are at epoch 0 and held by transaction 2, the edge's first so that the node
  // deletion does not take it.
  auto first_edge = store->delete_edge_recorded(e, EpochId(0), TxId(2));
  auto first_node = store->delete_node_recorded(n, EpochId(0), TxId(2));
  ASSERT_TRUE(first_edge && first_node);
  ASSERT_TRUE(store->restore_deleted_node(n, *first_node));
  ASSERT_TRUE(store->restore_deleted_edge(e, *first_edge));
  auto again_edge = store->delete_edge_recorded(e, EpochId(0), TxId(3));
  auto again_node = store->delete_node_recorded(n, EpochId(0), TxId(3));
  ASSERT_TRUE(again_edge && again_node);
  // Transaction 2 ending must not free records that transaction 3 now holds.
  store->forget_transaction(TxId(2));
  store->reclaim_deleted();
  EXPECT_TRUE(store->restore_deleted_node(n, *again_node));
  EXPECT_TRUE(store->restore_deleted_edge(e, *again_edge));
  EXPECT_TRUE(store->get_node_at_epoch(n, EpochId(0)));
  EXPECT_EQ(pairs(store->edges_from(n, EdgeDirection::Outgoing)), (std::vector<std::pair<uint64_t, uint64_t>>{{n.value, e.value}}));
}

TEST(StoreReclaim, ADeletionUndoneAndMadeAgainLaterGoesAtItsLaterEpochsTurn) {
  // Writer 2 deletes a node at epoch 1, undoes that, and deletes it again at
  // epoch 3 while a reader reads at 2: it goes once that reader is done, not
  // before (the reader sees it), and not never.
  auto store = reclaiming_store();
  const NodeId n = store->create_node_versioned({"K"}, EpochId(0), kSys);
  store->advance_epoch_to(EpochId(1));
  auto first = store->delete_node_recorded(n, EpochId(1), TxId(2));
  ASSERT_TRUE(first);
  ASSERT_TRUE(store->restore_deleted_node(n, *first));
  store->advance_epoch_to(EpochId(2));
  ReaderEpochs::Pin reader = store->readers().pin([&] { return store->current_epoch(); });
  store->advance_epoch_to(EpochId(3));
  const NodeId ids[] = {n};
  std::vector<std::optional<NodeRemoval>> out;
  store->delete_nodes_recorded(ids, EpochId(3), TxId(2), out);
  // The batch path must report a stamped removal for the second deletion at epoch 3.
  ASSERT_TRUE(out.at(0) && out[0]->stamped);
  store->forget_transaction(TxId(2));
  store->reclaim_deleted();
  // The reader pinned at epoch 2 predates the epoch 3 deletion.
  EXPECT_TRUE(store->get_node_at_epoch(n, EpochId(2))) << "the reader at epoch 2 still sees it";
  reader.release();
  store->advance_epoch_to(EpochId(4));
  // With the reader gone and the epoch past 3, reclaim must free the node and leave nothing
  // waiting.
  store->reclaim_deleted();
  EXPECT_FALSE(store->get_node_at_epoch(n, EpochId(2)));
  EXPECT_EQ(store->reclaim_backlog(), 0u);
}

TEST(StoreReclaim, PinnedReadersKeepWhatTheirEpochShowsWhileWritersDelete) {
  auto store = reclaiming_store();
  constexpr uint64_t kNodes = 64;
  for (uint64_t i = 0; i < kNodes; ++i) store->create_node_versioned({"K"}, EpochId(0), kSys);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> checked{0};
  std::thread writer([&] {
    std::mt19937 rng(7);
    auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    std::vector<EdgeId> live;
    uint64_t epoch = 0, tx = 2;
    // The writer runs at least 20000 rounds, and keeps going until readers have checked 1000 edges
    // between them.
    for (int i = 0; i < 20000 || checked < 1000; ++i) {
      // Sources are among nodes 0 to 3, the hubs the readers follow.
      const NodeId src(pick(4)), dst(pick(kNodes));  // a few hubs
      live.push_back(store->create_edge_versioned(src, dst, pick(2) ? "R" : "S", EpochId(epoch), kSys));
      if (live.size() > 8) {
        // As a commit does: deleted at the next epoch, which then becomes current.
        const size_t k = pick(live.size());
        // The deletion is stamped at epoch + 1, then that epoch becomes current, as in a commit.
        store->delete_edge_at_epoch(live[k], EpochId(epoch + 1));
        live.erase(live.begin() + static_cast<long>(k));
        store->advance_epoch_to(EpochId(++epoch));
      }
      if (pick(8) == 0) {
        // A transaction's edges, rolled back (away from the hubs the readers walk,
        // since a rollback takes back what every reader saw).
        store->create_edge_versioned(NodeId(kNodes - 1 - pick(4)), src, "R", EpochId(epoch), TxId(tx));
        store->discard_uncommitted_versions(TxId(tx++));
      }
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        ReaderEpochs::Pin pin = store->readers().pin([&] { return store->current_epoch(); });
        const EpochId at = pin.epoch();
        std::map<uint64_t, std::pair<uint64_t, uint64_t>> seen;
        // Each reader snapshots every hub edge visible at its pinned epoch.
        for (uint64_t id = 0; id < store->next_edge_id().value; ++id) {
          auto rec = store->get_edge_record_at(EdgeId(id), at);
          if (rec && rec->src.value < 4) seen[id] = {rec->src.value, rec->dst.value};
        }
        // Rereading three times must give the same ends while the pin holds reclaim back.
        for (int round = 0; round < 3; ++round) {
          for (const auto& [id, ends] : seen) {
            auto rec = store->get_edge_record_at(EdgeId(id), at);
            ASSERT_TRUE(rec) << "edge " << id << " at " << at.value;
            ASSERT_EQ(std::make_pair(rec->src.value, rec->dst.value), ends);
          }
          // Walks at the pinned epoch list only edges visible there.
          const std::vector<NodeId> hubs{NodeId(0), NodeId(1), NodeId(2), NodeId(3)};
          AdjacencyFilter filter;
          filter.epoch = at;
          // Transaction 1000 is never used by the writer, which starts at 2 and increments once
          // per rollback.
          filter.tx = TxId(1000);  // a reader's transaction (the writer's own sees its edges at any epoch)
          std::vector<AdjacentEdge> out;
          store->filtered_edges_of(hubs, EdgeDirection::Outgoing, filter, out);
          for (const AdjacentEdge& a : out) ASSERT_TRUE(store->get_edge_record_at(a.edge, at)) << a.edge.value;
        }
        checked += seen.size();
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_GT(checked.load(), 0u);
  // With every thread done, reclaim leaves exactly one entry per live edge in each direction.
  store->reclaim_deleted();
  EXPECT_EQ(store->forward_adjacency().entries(), store->edge_count());
  EXPECT_EQ(store->backward_adjacency()->entries(), store->edge_count());
}

}  // namespace
}  // namespace velmora::core

namespace velmora::core {
namespace {

TEST(StoreReclaim, WholeRunsOfDeadIdsStayDeadOnceTheirRecordsAreFreed) {
  // Several thousand nodes and edges, every edge gone by deletion or by its
  // transaction's rollback (the two take turns in runs), every node deleted
  // but the two ends: whole runs of ids have nothing left to keep. Their ids
  // still refuse to be made again, their entries leave the adjacency, and
  // new ids come after them.
  auto store = reclaiming_store();
  const NodeId a = store->create_node_versioned({"K"}, EpochId(0), kSys);
  const NodeId b = store->create_node_versioned({"K"}, EpochId(0), kSys);
  // 3 × 4096 + 100 gives 12388 ids, enough for several whole runs.
  constexpr uint64_t kMany = 3 * 4096 + 100;
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  for (uint64_t i = 0; i < kMany; ++i) {
    nodes.push_back(store->create_node_versioned({"K"}, EpochId(0), kSys));
    // Runs of 1000 alternate: i from 0 to 999 is committed by kSys, 1000 to 1999 belongs to
    // transaction 7, 2000 to 2999 is committed, and so on.
    const bool rolled_back = (i / 1000) % 2 == 1;
    edges.push_back(store->create_edge_versioned(a, b, "R", EpochId(0), rolled_back ? TxId(7) : kSys));
  }
  // The rollback drops transaction 7's edges. Forgetting the transaction lets nothing it held stay
  // back.
  store->discard_uncommitted_versions(TxId(7));
  store->forget_transaction(TxId(7));
  store->advance_epoch_to(EpochId(1));
  for (uint64_t i = 0; i < kMany; ++i) {
    ASSERT_TRUE(store->delete_node_at_epoch(nodes[i], EpochId(1)));
    // Only committed edges need deleting; the rolled-back ones are already gone.
    if ((i / 1000) % 2 == 0) {
      ASSERT_TRUE(store->delete_edge_at_epoch(edges[i], EpochId(1)));
    }
  }
  store->advance_epoch_to(EpochId(2));
  store->reclaim_deleted();

  // Only a and b remain live.
  EXPECT_EQ(store->node_count(), 2u);
  EXPECT_EQ(store->edge_count(), 0u);
  EXPECT_EQ(store->forward_adjacency().entries(), 0u);
  EXPECT_EQ(store->backward_adjacency()->entries(), 0u);
  // Every 97th id is sampled, spreading the checks across all runs.
  for (uint64_t i = 0; i < kMany; i += 97) {
    EXPECT_FALSE(store->get_node_at_epoch(nodes[i], EpochId(2))) << i;
    EXPECT_FALSE(store->get_edge_at_epoch(edges[i], EpochId(2))) << i;
    EXPECT_FALSE(store->create_node_with_id(nodes[i], {"K"})) << i;
    EXPECT_FALSE(store->create_edge_with_id(edges[i], a, b, "R")) << i;
  }
  EXPECT_EQ(store->node_count(), 2u);
  EXPECT_EQ(store->edge_count(), 0u);
  const NodeId fresh = store->create_node_versioned({"K"}, EpochId(2), kSys);
  // New ids come after every dead id, in both sequences.
  EXPECT_GT(fresh.value, nodes.back().value);
  const EdgeId next = store->create_edge_versioned(a, fresh, "R", EpochId(2), kSys);
  EXPECT_GT(next.value, edges.back().value);
  EXPECT_EQ(pairs(store->edges_from(a, EdgeDirection::Outgoing)),
            (std::vector<std::pair<uint64_t, uint64_t>>{{fresh.value, next.value}}));
}

}  // namespace
}  // namespace velmora::core
