// Labels and existence read at a view: a reader at (epoch, tx) finds a
// node's labels, and the node itself, as committed at the epoch plus what
// its own transaction did, through every read path, whatever writers did
// after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store_fixture.h"
#include "velmora/execution/expression/graph_reader.h"

namespace velmora::core {
namespace {

using common::ReadView;
using namespace velmora::core::testing;

constexpr TxId kTx{7};
constexpr TxId kOther{8};

// A source node s with an edge to n, the node whose label L is read.
struct Pair {
  // Each Pair builds its own store, so no case or read path sees the writes of another.
  std::shared_ptr<LpgStore> store = make_store();
  NodeId s, n;
  EdgeId sn;
  explicit Pair(bool labelled) {
    // All setup is written at epoch 1 and the store is then raised to 1, so a view at 1 finds s, n
    // and the edge, while any write at epoch 2 lies ahead of the store epoch.
    s = store->create_node_versioned({"S"}, EpochId(1), kSys);
    n = labelled ? store->create_node_versioned({"L", "M"}, EpochId(1), kSys)
                 : store->create_node_versioned({"M"}, EpochId(1), kSys);
    sn = store->create_edge_versioned(s, n, "T", EpochId(1), kSys);
    // L is interned even when n is unlabelled, so the read paths can dereference
    // find_label_id("L") in every case.
    store->get_or_create_label_id("L");
    store->advance_epoch_to(EpochId(1));
  }
};

// Linear search, which is enough for the few ids these tests produce.
bool contains(const std::vector<NodeId>& ids, NodeId n) { return std::find(ids.begin(), ids.end(), n) != ids.end(); }

// Each read path's answer to "does the view find n carrying L".
using ReadPath = std::function<bool(const LpgStore&, NodeId s, NodeId n, const ReadView&)>;

// Each entry pairs a name with a path, and every path answers the same yes/no question. This lets
// one case table be checked against all of them.
std::vector<std::pair<std::string, ReadPath>> read_paths() {
  auto label = [](const LpgStore& store) { return *store.find_label_id("L"); };
  // Filters s's outgoing edges by the view's epoch and tx and by the far end carrying L. s has
  // only the edge to n, so exactly one result means n was found with L.
  auto walk = [label](const LpgStore& store, NodeId s, NodeId n, const ReadView& v, bool count) {
    AdjacencyFilter filter;
    filter.epoch = v.epoch;
    filter.tx = v.tx;
    filter.other_labels = {label(store)};
    const NodeId from[] = {s};
    if (count) {
      uint64_t counts[1] = {0};
      store.count_filtered_edges_of(from, EdgeDirection::Outgoing, filter, counts);
      // A count of 1 means the single edge s→n passed the label filter at this view.
      return counts[0] == 1;
    }
    std::vector<AdjacentEdge> out;
    store.filtered_edges_of(from, EdgeDirection::Outgoing, filter, out);
    return out.size() == 1 && out[0].other == n;
  };
  return {
      {"node_has_label", [](const LpgStore& st, NodeId, NodeId n, const ReadView& v) { return st.node_has_label(n, "L", v); }},
      {"node_labels",
       [](const LpgStore& st, NodeId, NodeId n, const ReadView& v) {
         // Labels come back as names and are compared through view(), so any one match is enough.
         for (const auto& name : st.node_labels(n, v))
           if (name.view() == "L") return true;
         return false;
       }},
      {"mark_nodes_with_label",
       [label](const LpgStore& st, NodeId, NodeId n, const ReadView& v) {
         const NodeId ids[] = {n};
         uint8_t has[1] = {0};
         // The mark path writes one byte per input id, and 1 means that node carries the label at
         // v.
         st.mark_nodes_with_label(ids, label(st), has, v);
         return has[0] == 1;
       }},
      {"retain_nodes_with_label",
       [label](const LpgStore& st, NodeId, NodeId n, const ReadView& v) {
         std::vector<NodeId> ids = {n};
         // Retain drops the ids that lack the label, so a size of 1 means n was kept.
         st.retain_nodes_with_label(ids, label(st), v);
         return ids.size() == 1;
       }},
      {"nodes_by_label", [](const LpgStore& st, NodeId, NodeId n, const ReadView& v) { return contains(st.nodes_by_label("L", v), n); }},
      {"label_ranges",
       [label](const LpgStore& st, NodeId, NodeId n, const ReadView& v) {
         std::vector<NodeId> out;
         // The nodes of every range the label index reports are gathered into out, and n must
         // appear in one of them.
         for (const NodeRange& r : st.label_ranges(label(st), 1)) st.nodes_by_label_in(label(st), r, out, v);
         return contains(out, n);
       }},
      {"get_node",
       [](const LpgStore& st, NodeId, NodeId n, const ReadView& v) {
         // An empty optional means n does not exist at this view, which counts as not carrying L.
         auto node = st.get_node_versioned(n, v.epoch, v.tx);
         if (!node) return false;
         const auto labels = sorted_labels(*node);
         return std::find(labels.begin(), labels.end(), "L") != labels.end();
       }},
      {"walk", [walk](const LpgStore& st, NodeId s, NodeId n, const ReadView& v) { return walk(st, s, n, v, false); }},
      {"walk_count", [walk](const LpgStore& st, NodeId s, NodeId n, const ReadView& v) { return walk(st, s, n, v, true); }},
      {"graph_reader",
       [label](const LpgStore& st, NodeId, NodeId n, const ReadView& v) {
         // The reader does not own the store here: an aliasing pointer.
         execution::GraphReader reader(std::shared_ptr<LpgStore>(std::shared_ptr<LpgStore>(), const_cast<LpgStore*>(&st)),
                                       v.epoch, v.tx);
         // value_or(false) treats an absent answer as unlabelled. The EXPECT_EQ then makes the
         // single-node call and the batch visit agree before the batch answer is returned.
         const auto one = reader.node_has_label(n, "L");
         bool many = false;
         const NodeId ids[] = {n};
         reader.visit_node_label(ids, label(st), [&](size_t, bool has) { many = has; });
         EXPECT_EQ(one.value_or(false), many);
         return many;
       }},
      {"image",
       [](const LpgStore& st, NodeId, NodeId n, const ReadView& v) {
         // An image holds what the system reads at its epoch.
         if (v.tx != kSys) return st.node_has_label(n, "L", v);
         // Only views through kSys are checked against an exported image; any other tx falls back
         // to node_has_label.
         ImageNodes nodes;
         ImageView at;
         at.epoch = v.epoch;
         st.export_image_nodes(at, 0, 100, nodes);
         const uint32_t l = *st.find_label_id("L");
         for (size_t i = 0; i < nodes.ids.size(); ++i) {
           if (nodes.ids[i] != n.value) continue;
           // label_ends holds running end offsets, so node i's labels are labels[label_ends[i-1],
           // label_ends[i]). For example, ends {1,3} give node 0 the slice [0,1) and node 1 the
           // slice [1,3).
           const uint32_t from = i == 0 ? 0 : nodes.label_ends[i - 1];
           return std::find(nodes.labels.begin() + from, nodes.labels.begin() + nodes.label_ends[i], l) !=
                  nodes.labels.begin() + nodes.label_ends[i];
         }
         // If n is not in the exported image, it is not found with L.
         return false;
       }},
  };
}

// A case starts from a Pair with or without L on n and applies write. Every read path must then
// give each listed view its expected answer.
struct Case {
  std::string name;
  bool labelled;  // n carries L at epoch 1
  std::function<void(LpgStore&, NodeId n)> write;
  // Pairs of a view and whether n carries L there, as judged by every path.
  std::vector<std::pair<ReadView, bool>> expect;
};

TEST(LabelView, EveryReadPathReadsLabelsAtItsView) {
  // at1 and at2 read committed state. tx1 reads at 1 through kTx, which is the writer in the
  // transaction cases. other1 reads at 1 through kOther, which never writes, so its answers match
  // at1 in every case that lists both.
  const ReadView at1{EpochId(1), kSys}, at2{EpochId(2), kSys}, tx1{EpochId(1), kTx}, other1{EpochId(1), kOther};
  const std::vector<Case> cases = {
      {"added at a newer epoch", false, [](LpgStore& st, NodeId n) { ASSERT_TRUE(st.add_label(n, "L", EpochId(2), kSys)); },
       {{at1, false}, {at2, true}}},
      {"removed at a newer epoch", true, [](LpgStore& st, NodeId n) { ASSERT_TRUE(st.remove_label(n, "L", EpochId(2), kSys)); },
       {{at1, true}, {at2, false}}},
      {"added by a pending transaction", false,
       [](LpgStore& st, NodeId n) {
         // The transaction is opened before its write, and the write is tagged with epoch 1 and
         // kTx. It stays uncommitted, so only tx1 sees it.
         st.open_transaction(kTx);
         ASSERT_TRUE(st.add_label(n, "L", EpochId(1), kTx));
       },
       {{at1, false}, {at2, false}, {other1, false}, {tx1, true}}},
      {"removed by a pending transaction", true,
       [](LpgStore& st, NodeId n) {
         st.open_transaction(kTx);
         ASSERT_TRUE(st.remove_label(n, "L", EpochId(1), kTx));
       },
       {{at1, true}, {at2, true}, {other1, true}, {tx1, false}}},
      {"added, then rolled back", false,
       [](LpgStore& st, NodeId n) {
         st.open_transaction(kTx);
         ASSERT_TRUE(st.add_label(n, "L", EpochId(1), kTx));
         // restore_node_label with false puts back "not labelled" before the transaction's
         // versions are discarded, so neither at1 nor tx1 finds L afterwards.
         ASSERT_TRUE(st.restore_node_label(n, "L", false));
         st.discard_uncommitted_versions(kTx);
       },
       {{at1, false}, {tx1, false}}},
      {"removed, then rolled back", true,
       [](LpgStore& st, NodeId n) {
         st.open_transaction(kTx);
         ASSERT_TRUE(st.remove_label(n, "L", EpochId(1), kTx));
         // The undo of a removal passes true to put L back, so both views find it again.
         ASSERT_TRUE(st.restore_node_label(n, "L", true));
         st.discard_uncommitted_versions(kTx);
       },
       {{at1, true}, {tx1, true}}},
      {"added by a transaction committed at 2", false,
       [](LpgStore& st, NodeId n) {
         st.open_transaction(kTx);
         ASSERT_TRUE(st.add_label(n, "L", EpochId(1), kTx));
         // Publishing at 2 makes the write visible from epoch 2 on, while a view at 1 still reads
         // the state before it.
         st.publish_transaction(kTx, EpochId(2));
       },
       {{at1, false}, {other1, false}, {at2, true}}},
      {"removed at 2 and added back at 3", true,
       [](LpgStore& st, NodeId n) {
         // L is removed at 2 and re-added at 3, so epoch 2 must not find L even though epoch 3
         // does.
         ASSERT_TRUE(st.remove_label(n, "L", EpochId(2), kSys));
         ASSERT_TRUE(st.add_label(n, "L", EpochId(3), kSys));
       },
       {{at1, true}, {at2, false}, {ReadView{EpochId(3), kSys}, true}}},
  };
  for (const Case& c : cases) {
    // read_paths is rebuilt for each case, and a fresh Pair is made for each path. This way a path
    // only ever reads a store written by this case's write alone.
    for (const auto& [path, read] : read_paths()) {
      Pair g(c.labelled);
      c.write(*g.store, g.n);
      for (const auto& [view, expected] : c.expect) {
        EXPECT_EQ(read(*g.store, g.s, g.n, view), expected)
            << c.name << ", " << path << ", at epoch " << view.epoch.value << " tx " << view.tx.value;
      }
    }
  }
}

// Counts by label at the store epoch: a label write counts once the epoch
// reaches it, in one step with the rest of its unit.
TEST(LabelView, CountsByLabelMoveWhenTheEpochReachesTheWrite) {
  // Unlike the view cases, these check node_count_with_label, which takes no view and is read at
  // whatever epoch the store has reached.
  struct CountCase {
    std::string name;
    bool labelled;
    std::function<void(LpgStore&, NodeId n)> write;
    size_t before, after;  // nodes with L at 1, and once the epoch is 2
  };
  const std::vector<CountCase> cases = {
      {"added at 2", false, [](LpgStore& st, NodeId n) { st.add_label(n, "L", EpochId(2), kSys); }, 0, 1},
      {"removed at 2", true, [](LpgStore& st, NodeId n) { st.remove_label(n, "L", EpochId(2), kSys); }, 1, 0},
      {"added at 2, then the node deleted at 2", false,
       [](LpgStore& st, NodeId n) {
         st.add_label(n, "L", EpochId(2), kSys);
         st.delete_node_at_epoch(n, EpochId(2));
       },
       0, 0},
      {"removed at 2, then the node deleted at 2", true,
       [](LpgStore& st, NodeId n) {
         st.remove_label(n, "L", EpochId(2), kSys);
         st.delete_node_at_epoch(n, EpochId(2));
       },
       1, 0},
      {"a node made at 2 and labelled at 2", false,
       [](LpgStore& st, NodeId) {
         // A second node m, made and labelled at 2, adds one to the count after the raise, while n
         // stays unlabelled.
         const NodeId m = st.create_node_versioned({"M"}, EpochId(2), kSys);
         st.add_label(m, "L", EpochId(2), kSys);
       },
       0, 1},
      {"added at 2, the write undone", false,
       [](LpgStore& st, NodeId n) {
         st.add_label(n, "L", EpochId(2), kSys);
         // The add is undone before the epoch moves, so neither count changes.
         st.restore_node_label(n, "L", false);
       },
       0, 0},
      {"added by a transaction committed at 2", false,
       [](LpgStore& st, NodeId n) {
         st.open_transaction(kTx);
         st.add_label(n, "L", EpochId(1), kTx);
         // A pending transaction's add does not change the count, even before it is published.
         EXPECT_EQ(st.node_count_with_label("L"), 0u);
         st.publish_transaction(kTx, EpochId(2));
       },
       0, 1},
      {"removed by a transaction rolled back", true,
       [](LpgStore& st, NodeId n) {
         st.open_transaction(kTx);
         st.remove_label(n, "L", EpochId(1), kTx);
         // A pending removal leaves the count at 1, and after the rollback it stays 1 across the
         // raise.
         EXPECT_EQ(st.node_count_with_label("L"), 1u);
         st.restore_node_label(n, "L", true);
         st.discard_uncommitted_versions(kTx);
       },
       1, 1},
  };
  for (const CountCase& c : cases) {
    Pair g(c.labelled);
    c.write(*g.store, g.n);
    EXPECT_EQ(g.store->node_count_with_label("L"), c.before) << c.name;
    // The first raise moves the store to 2, where each write in the table sits.
    g.store->advance_epoch_to(EpochId(2));
    EXPECT_EQ(g.store->node_count_with_label("L"), c.after) << c.name;
    // A second raise to 3 must leave the count as it was at 2, so a write is counted once, not
    // again on a later raise.
    g.store->advance_epoch_to(EpochId(3));
    EXPECT_EQ(g.store->node_count_with_label("L"), c.after) << c.name;
  }
}

TEST(LabelView, AnUndoneOrUnneededWriteKeepsNoBeforeImage) {
  Pair g(false);
  LpgStore& st = *g.store;
  // A write at the store epoch with no reader before it: nothing to keep.
  ASSERT_TRUE(st.add_label(g.n, "L", EpochId(1), kSys));
  // After an add at the store epoch with no reader before it, no label versions are kept.
  EXPECT_EQ(st.label_versions_kept(), 0u);
  // A write at the next epoch is kept until the epoch is raised past it
  // and no pinned reader reads before it.
  ASSERT_TRUE(st.remove_label(g.n, "L", EpochId(2), kSys));
  // A removal at 2, ahead of the store epoch 1, keeps one earlier image for readers still at 1.
  EXPECT_EQ(st.label_versions_kept(), 1u);
  {
    // While this pin reports epoch 1, the image at 1 must survive raising the epoch to 2. The pin
    // is released at the block's end.
    const auto pin = st.readers().pin([] { return EpochId(1); });
    st.advance_epoch_to(EpochId(2));
    EXPECT_EQ(st.label_versions_kept(), 1u);
    EXPECT_TRUE(st.node_has_label(g.n, "L", ReadView{EpochId(1), kSys}));
    // A million overwrites under that reader keep at most two images (the
    // one it needs and the newest in flight).
    for (uint64_t e = 3; e < 2003; ++e) {
      // Odd epochs add L and even epochs remove it, so each of the 2000 steps flips the label. The
      // bound of two kept images is checked after every raise.
      if (e % 2) ASSERT_TRUE(st.add_label(g.n, "L", EpochId(e), kSys));
      else ASSERT_TRUE(st.remove_label(g.n, "L", EpochId(e), kSys));
      st.advance_epoch_to(EpochId(e));
      ASSERT_LE(st.label_versions_kept(), 2u);
    }
    // The pinned epoch 1 still reads L from the kept image. Epoch 2 reads no L because of the
    // removal at 2.
    EXPECT_TRUE(st.node_has_label(g.n, "L", ReadView{EpochId(1), kSys}));
    EXPECT_FALSE(st.node_has_label(g.n, "L", ReadView{EpochId(2), kSys}));
  }
  // With the pin gone and the store past every write, nothing is kept.
  st.advance_epoch_to(EpochId(2004));
  EXPECT_EQ(st.label_versions_kept(), 0u);
  // An undone write drops the image it kept.
  ASSERT_TRUE(st.add_label(g.n, "X", EpochId(2005), kSys));
  ASSERT_GT(st.label_versions_kept(), 0u);
  // The undo passes false, meaning X was absent before, and the kept image goes with the write.
  ASSERT_TRUE(st.restore_node_label(g.n, "X", false));
  EXPECT_EQ(st.label_versions_kept(), 0u);
}

// What a reader at `view` finds of n (and its edge from s) through each
// index and fast path.
std::vector<std::pair<std::string, bool>> found(const LpgStore& st, NodeId s, NodeId n, EdgeId sn, EpochId epoch) {
  // Every path here reads through kSys, so only committed state is compared.
  const ReadView view{epoch, kSys};
  std::vector<std::pair<std::string, bool>> out;
  out.emplace_back("node_ids_visible", contains(st.node_ids_visible(epoch, kSys), n));
  std::vector<NodeId> ids = {n};
  st.retain_visible_nodes(ids, epoch, kSys);
  out.emplace_back("retain_visible_nodes", ids.size() == 1);
  std::vector<NodeId> labelled = st.nodes_by_label("L", view);
  // The label index result is also filtered for visibility, so n counts only if it both carries L
  // and exists at epoch.
  st.retain_visible_nodes(labelled, epoch, kSys);
  out.emplace_back("nodes_by_label", contains(labelled, n));
  // n carries only L in the ExistenceView tests, so its sorted labels must be exactly {"L"}.
  out.emplace_back("get_node", st.get_node_at_epoch(n, epoch).has_value() &&
                                   sorted_labels(*st.get_node_at_epoch(n, epoch)) == std::vector<std::string>{"L"});
  // Four 64-bit words cover edge ids 0 to 255. sn's bit is in word sn/64 at position sn%64; for
  // example, id 70 is word 1, bit 6.
  std::vector<uint64_t> bits(4, 0);
  st.edge_visibility_at(epoch, bits);
  out.emplace_back("edge_visibility_at", (bits[sn.value / 64] >> (sn.value % 64)) & 1);
  const NodeId from[] = {s};
  // Each of the four label and type filter combinations is checked for both the walk and the
  // count, and the name suffix records which filters were used.
  for (bool with_label : {false, true}) {
    for (bool with_type : {false, true}) {
      AdjacencyFilter filter;
      filter.epoch = epoch;
      if (with_label) filter.other_labels = {*st.find_label_id("L")};
      if (with_type) filter.type_id = *st.find_edge_type_id("T");
      const std::string name = std::string(with_label ? " to L" : "") + (with_type ? " of type" : "");
      std::vector<AdjacentEdge> entries;
      st.filtered_edges_of(from, EdgeDirection::Outgoing, filter, entries);
      out.emplace_back("walk" + name, entries.size() == 1 && entries[0].edge == sn);
      uint64_t count[1] = {0};
      st.count_filtered_edges_of(from, EdgeDirection::Outgoing, filter, count);
      out.emplace_back("walk count" + name, count[0] == 1);
      const NodeId to[] = {n};
      st.filtered_edges_of(to, EdgeDirection::Incoming, filter, entries);
      // On the incoming walk the far end is s, which carries S and not L, so the label filter
      // would reject it. That walk is recorded only without the label filter.
      if (!with_label) out.emplace_back("walk in" + name, entries.size() == 1);
    }
  }
  return out;
}

struct Counts {
  size_t nodes, edges, labelled, typed;
  // The defaulted operator compares all four counts, so a mismatch in any of them fails.
  friend bool operator==(const Counts&, const Counts&) = default;
};
Counts counts(const LpgStore& st) {
  return {st.node_count(), st.edge_count(), st.node_count_with_label("L"), st.edge_count_with_type("T")};
}

TEST(ExistenceView, ADeletionAtTheNextEpochIsFoundAtTheStoreEpochUntilItIsRaised) {
  // Both reclaim settings must give the same answers.
  for (bool reclaim : {false, true}) {
    LpgStoreConfig config;
    config.reclaim = reclaim;
    auto store = LpgStore::with_config(config);
    LpgStore& st = *store;
    const NodeId s = st.create_node_versioned({"S"}, EpochId(1), kSys);
    const NodeId n = st.create_node_versioned({"L"}, EpochId(1), kSys);
    const EdgeId sn = st.create_edge_versioned(s, n, "T", EpochId(1), kSys);
    st.advance_epoch_to(EpochId(1));
    const Counts before = counts(st);
    // A write unit at 2 deletes n with its edge; readers still read at 1.
    ASSERT_TRUE(st.delete_edge_recorded(sn, EpochId(2)));
    ASSERT_TRUE(st.delete_node_recorded(n, EpochId(2)));
    st.forget_transaction(kSys);
    for (const auto& [path, seen] : found(st, s, n, sn, EpochId(1))) EXPECT_TRUE(seen) << path << " reclaim " << reclaim;
    // The store-epoch counts do not move until the epoch is raised.
    EXPECT_EQ(counts(st), before);
    const auto pin = st.readers().pin([] { return EpochId(1); });
    st.advance_epoch_to(EpochId(2));
    // At 2 only s remains. There are no edges, and s carries S, not L, so the labelled and typed
    // counts are 0.
    EXPECT_EQ(counts(st), (Counts{1, 0, 0, 0}));
    // The pin at 1 keeps every path finding n and its edge at epoch 1 after the raise. Epoch 2
    // finds neither.
    for (const auto& [path, seen] : found(st, s, n, sn, EpochId(1))) EXPECT_TRUE(seen) << path << " pinned, reclaim " << reclaim;
    for (const auto& [path, seen] : found(st, s, n, sn, EpochId(2))) EXPECT_FALSE(seen) << path << " at 2, reclaim " << reclaim;
  }
}

TEST(ExistenceView, ACreationAtTheNextEpochIsNotFoundAtTheStoreEpoch) {
  auto store = make_store();
  LpgStore& st = *store;
  const NodeId s = st.create_node_versioned({"S"}, EpochId(1), kSys);
  st.advance_epoch_to(EpochId(1));
  const Counts before = counts(st);
  // n and its edge are created at 2, ahead of the store epoch 1.
  const NodeId n = st.create_node_versioned({"L"}, EpochId(2), kSys);
  const EdgeId sn = st.create_edge_versioned(s, n, "T", EpochId(2), kSys);
  for (const auto& [path, seen] : found(st, s, n, sn, EpochId(1))) EXPECT_FALSE(seen) << path;
  EXPECT_EQ(counts(st), before);
  st.advance_epoch_to(EpochId(2));
  // After the raise, s and n are counted, along with the one T edge and n's L label.
  EXPECT_EQ(counts(st), (Counts{2, 1, 1, 1}));
  for (const auto& [path, seen] : found(st, s, n, sn, EpochId(2))) EXPECT_TRUE(seen) << path;
}

}  // namespace
}  // namespace velmora::core
