// Random operation sequences applied to the store and to a plain reference
// model of the store's rules; every read and listing must agree.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "store_fixture.h"
#include "store_model.h"

namespace velmora::core {
namespace {

using common::Value;
using namespace velmora::core::testing;

// The empty label name and the keys "b" and "B", which differ only in case, are included to
// exercise those cases.
const std::vector<std::string> kLabels{"A", "B", "C", ""};
const std::vector<std::string> kTypes{"T", "U"};
const std::vector<std::string> kKeys{"a", "b", "B"};

// Compares a listed property set with the model, where a null want means no properties; the
// listing must also be in strictly ascending key order, which rules out duplicate keys.
void expect_props(const std::vector<common::MapEntry>& got, const Props* want, const std::string& what) {
  Props g;
  for (const auto& e : got) g.emplace(e.key.str(), e.value);
  static const Props empty;
  EXPECT_EQ(g, want ? *want : empty) << what;
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].key, got[i].key) << what;
}

// Checks every node id up to max_node and edge id up to max_edge at epochs 0..6 (one past the
// largest epoch run uses) against the model; tx 0 selects the read without a transaction, checked
// against Model at, and the other ids use the versioned read, checked against for_tx.
void compare(const LpgStore& store, const Model& m, uint64_t max_node, uint64_t max_edge) {
  EXPECT_EQ(store.current_epoch(), EpochId(m.epoch));
  for (uint64_t id = 0; id <= max_node; ++id) {
    for (uint64_t e = 0; e <= 6; ++e) {
      for (uint64_t tx : {0, 1, 2, 3}) {
        auto got = tx == 0 ? store.get_node_at_epoch(NodeId(id), EpochId(e))
                           : store.get_node_versioned(NodeId(id), EpochId(e), TxId(tx));
        auto it = m.nodes.find(id);
        bool want = it != m.nodes.end() && (tx == 0 ? it->second.at(e) : it->second.for_tx(e, tx));
        ASSERT_EQ(got.has_value(), want) << "node " << id << " epoch " << e << " tx " << tx;
        EXPECT_EQ(store.is_node_visible_at(NodeId(id), EpochId(e)),
                  it != m.nodes.end() && it->second.at(e));
        if (!got) continue;
        std::set<std::string> labels;
        for (const auto& l : got->labels) labels.insert(l.str());
        auto nl = m.node_labels.find(id);
        EXPECT_EQ(labels, nl == m.node_labels.end() ? std::set<std::string>{} : nl->second) << id;
        // The set and the list having the same size means a node's label list holds no duplicates.
        EXPECT_EQ(labels.size(), got->labels.size());
        // A deleted node's values are read at the deletion's stamp by readers
        // before it (property_view_test); the model keeps no values for them.
        if (it->second.deleted) continue;
        auto np = m.node_props.find(id);
        expect_props(got->properties, np == m.node_props.end() ? nullptr : &np->second, "node props");
      }
    }
    // Direction values 0, 1 and 2 are cast to EdgeDirection and each listing is compared with the
    // model's.
    for (int dir : {0, 1, 2})
      EXPECT_EQ(pairs(store.edges_from(NodeId(id), static_cast<EdgeDirection>(dir))), m.edges_from(id, dir)) << id;
  }
  for (uint64_t id = 0; id <= max_edge; ++id) {
    auto it = m.edges.find(id);
    for (uint64_t e = 0; e <= 6; ++e) {
      // Edges are read without a transaction and as transaction 2 only.
      for (uint64_t tx : {0, 2}) {
        auto got = tx == 0 ? store.get_edge_at_epoch(EdgeId(id), EpochId(e))
                           : store.get_edge_versioned(EdgeId(id), EpochId(e), TxId(tx));
        bool want = it != m.edges.end() && (tx == 0 ? it->second.v.at(e) : it->second.v.for_tx(e, tx));
        ASSERT_EQ(got.has_value(), want) << "edge " << id << " epoch " << e;
        if (!got) continue;
        EXPECT_EQ(got->edge_type.str(), it->second.type);
        EXPECT_EQ(got->src.value, it->second.src);
        EXPECT_EQ(got->dst.value, it->second.dst);
        if (it->second.v.deleted) continue;  // as for nodes
        auto ep = m.edge_props.find(id);
        expect_props(got->properties, ep == m.edge_props.end() ? nullptr : &ep->second, "edge props");
      }
    }
    // edge_type answers at the store's current epoch, so it must exist exactly when the model sees
    // the edge at m.epoch.
    auto type = store.edge_type(EdgeId(id));
    bool want_type = it != m.edges.end() && it->second.v.at(m.epoch);
    ASSERT_EQ(type.has_value(), want_type);
    if (type) {
      EXPECT_EQ(type->str(), it->second.type);
    }
  }
  for (const auto& l : kLabels) {
    auto want_it = m.label_index.find(l);
    std::vector<uint64_t> want;
    if (want_it != m.label_index.end()) want.assign(want_it->second.begin(), want_it->second.end());
    EXPECT_EQ(sorted_ids(store.nodes_by_label(l)), want) << "label " << l;
    // A name must be known to the store exactly when the model has interned it, even if no node
    // carries it now.
    EXPECT_EQ(store.find_label_id(l).has_value(), m.known_labels.count(l) == 1) << l;
  }
  std::vector<uint64_t> want_ids;
  for (const auto& [id, v] : m.nodes)
    if (v.at(m.epoch)) want_ids.push_back(id);
  EXPECT_EQ(sorted_ids(store.node_ids()), want_ids);
  EXPECT_EQ(store.node_count(), want_ids.size());
  size_t edges = 0;
  for (const auto& [id, e] : m.edges) edges += e.v.at(m.epoch);
  EXPECT_EQ(store.edge_count(), edges);
  for (const auto& l : kLabels) {
    size_t want = 0;
    for (const auto& [id, v] : m.nodes) {
      auto nl = m.node_labels.find(id);
      want += v.at(m.epoch) && nl != m.node_labels.end() && nl->second.count(l);
    }
    EXPECT_EQ(store.node_count_with_label(l), want) << "label " << l;
    // Counting by id must agree with counting by name whenever the name is known.
    if (auto id = store.find_label_id(l)) {
      EXPECT_EQ(store.node_count_with_label_id(*id), want) << "label " << l;
    }
  }
  for (const auto& t : kTypes) {
    size_t want = 0;
    for (const auto& [id, e] : m.edges) want += e.v.at(m.epoch) && e.type == t;
    EXPECT_EQ(store.edge_count_with_type(t), want) << "type " << t;
    if (auto id = store.find_edge_type_id(t)) {
      EXPECT_EQ(store.edge_count_with_type_id(*id), want) << "type " << t;
    }
  }
  EXPECT_EQ(store.node_count_with_label("never used"), 0u);
  EXPECT_EQ(store.node_count_with_label_id(100000), 0u);
  EXPECT_EQ(store.edge_count_with_type_id(100000), 0u);
  // Node and edge keys are counted separately, so a name used on both counts twice.
  EXPECT_EQ(store.property_key_count(), m.node_keys.size() + m.edge_keys.size());
}

// Applies 400 random operations to the store and the model with the same arguments and compares
// them; the small id range (24 nodes, 48 edges) makes operations keep hitting existing, deleted
// and not-yet-created ids.
void run(uint32_t seed, bool backward) {
  SCOPED_TRACE("seed " + std::to_string(seed) + (backward ? " backward" : " forward only"));
  std::mt19937 rng(seed);
  auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  auto store = make_store(backward);
  Model m(backward);
  const uint64_t kIds = 24;
  auto random_labels = [&] {
    std::vector<std::string> out;
    // Zero to three labels, drawn with repeats, so a create can name one label twice.
    for (size_t i = pick(4); i > 0; --i) out.push_back(kLabels[pick(kLabels.size())]);
    return out;
  };
  for (int step = 0; step < 400; ++step) {
    const uint64_t op = pick(20);
    // Epochs are drawn from 0..5 and transactions from 1..3.
    const uint64_t e = pick(6), tx = 1 + pick(3);
    const uint64_t node = pick(kIds), edge = pick(kIds * 2);
    std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
    switch (op) {
      case 0: case 1: {
        auto labels = random_labels();
        // Creating through a transaction must hand out the same new id as the model.
        ASSERT_EQ(store->create_node_versioned(std::span<const std::string>(labels), EpochId(e), TxId(tx)).value,
                  m.create_node(labels, e, tx)) << what;
        break;
      }
      case 2: {
        auto labels = random_labels();
        ASSERT_EQ(store->create_node_with_id(NodeId(node), std::span<const std::string>(labels)),
                  m.create_node_with_id(node, labels)) << what;
        break;
      }
      case 3: case 4: {
        const auto& t = kTypes[pick(2)];
        const uint64_t dst = pick(kIds);
        ASSERT_EQ(store->create_edge_versioned(NodeId(node), NodeId(dst), t, EpochId(e), TxId(tx)).value,
                  m.create_edge(node, dst, t, e, tx)) << what;
        break;
      }
      case 5: {
        const auto& t = kTypes[pick(2)];
        const uint64_t dst = pick(kIds);
        ASSERT_EQ(store->create_edge_with_id(EdgeId(edge), NodeId(node), NodeId(dst), t),
                  m.create_edge_with_id(edge, node, dst, t)) << what;
        break;
      }
      case 6: ASSERT_EQ(store->delete_node_at_epoch(NodeId(node), EpochId(e)), m.delete_node(node, e)) << what; break;
      case 7: ASSERT_EQ(store->delete_edge_at_epoch(EdgeId(edge), EpochId(e)), m.delete_edge(edge, e)) << what; break;
      // Neither call returns a value; any disagreement shows up at the next compare.
      case 8: store->delete_node_edges(NodeId(node), EpochId(e)); m.delete_node_edges(node, e); break;
      case 9: {
        const auto& l = kLabels[pick(kLabels.size())];
        ASSERT_EQ(store->add_label(NodeId(node), l), m.add_label(node, l)) << what;
        break;
      }
      case 10: {
        const auto& l = kLabels[pick(kLabels.size())];
        ASSERT_EQ(store->remove_label(NodeId(node), l), m.remove_label(node, l)) << what;
        break;
      }
      case 11: case 12: {
        const auto& k = kKeys[pick(kKeys.size())];
        Value v = pick(5) == 0 ? Value::null() : Value::int64(int64_t(pick(100)));
        store->set_node_property(NodeId(node), k, v);
        // Writes are not checked here; the model is updated the same way and compare catches any
        // difference.
        m.node_props[node][k] = v;
        m.node_keys.insert(k);
        break;
      }
      case 13: {
        const auto& k = kKeys[pick(kKeys.size())];
        auto got = store->remove_node_property(NodeId(node), k);
        std::optional<Value> want;
        if (auto it = m.node_props.find(node); it != m.node_props.end()) {
          if (auto kv = it->second.find(k); kv != it->second.end()) {
            want = kv->second;
            it->second.erase(kv);
          }
        }
        ASSERT_EQ(got, want) << what;
        break;
      }
      case 14: {
        const auto& k = kKeys[pick(kKeys.size())];
        if (pick(3) == 0) {
          auto got = store->remove_edge_property(EdgeId(edge), k);
          std::optional<Value> want;
          if (auto it = m.edge_props.find(edge); it != m.edge_props.end() && it->second.count(k)) {
            want = it->second[k];
            it->second.erase(k);
          }
          ASSERT_EQ(got, want) << what;
        } else {
          // Edge properties get the step number as a string and may go on edge ids that do not
          // exist.
          store->set_edge_property(EdgeId(edge), k, Value::string(std::to_string(step)));
          m.edge_props[edge][k] = Value::string(std::to_string(step));
          m.edge_keys.insert(k);
        }
        break;
      }
      case 15: {
        // Transaction 1 is discarded one time in eight, otherwise 2 or 3, so transaction 1's
        // versions tend to live longer.
        const uint64_t t = pick(8) == 0 ? 1 : 2 + pick(2);
        store->discard_uncommitted_versions(TxId(t));
        m.discard(t);
        break;
      }
      // The model keeps the larger epoch, so advancing to an earlier epoch must leave the store's
      // epoch unchanged.
      case 16: store->advance_epoch_to(EpochId(e)); m.epoch = std::max(m.epoch, e); break;
      case 17: {
        // A deletion followed by its undo leaves everything as it was.
        auto edges_removed = store->delete_node_edges_recorded(NodeId(node), EpochId(e));
        auto removal = store->delete_node_recorded(NodeId(node), EpochId(e));
        if (removal) {
          ASSERT_TRUE(store->restore_deleted_node(NodeId(node), *removal)) << what;
        }
        // Edges are put back in reverse order of their removal; the model is not touched because
        // the undo must restore everything.
        for (auto it = edges_removed.rbegin(); it != edges_removed.rend(); ++it)
          ASSERT_TRUE(store->restore_deleted_edge(it->first, it->second)) << what;
        break;
      }
      case 18: {
        const auto& k = kKeys[pick(kKeys.size())];
        // Writing -1 and then restoring the previous value leaves the values as they were, but the
        // write may have interned the key, so the model records the key as known.
        auto previous = store->exchange_node_property(NodeId(node), k, Value::int64(-1));
        store->restore_node_property(NodeId(node), k, previous);
        m.node_keys.insert(k);
        break;
      }
      // Reached only for op 19: toggles a label through restore_node_label, checks the toggle, and
      // toggles it back. When the label was absent, the round trip interns its name, so the model
      // interns it too.
      default: {
        const auto& l = kLabels[pick(kLabels.size())];
        bool had = store->node_has_label(NodeId(node), l);
        if (store->restore_node_label(NodeId(node), l, !had)) {
          ASSERT_EQ(store->node_has_label(NodeId(node), l), !had) << what;
          ASSERT_TRUE(store->restore_node_label(NodeId(node), l, had)) << what;
          if (!had) m.intern(l);
        }
        break;
      }
    }
    // Compares every fourth step, and right after discards and delete-and-undo steps, with bounds
    // one past the model's next ids.
    if (step % 4 == 3 || op == 15 || op == 17) {
      compare(*store, m, m.next_node + 1, m.next_edge + 1);
      // Stops this run at the first fatal failure and reports the step's drawn arguments.
      if (::testing::Test::HasFatalFailure()) { ADD_FAILURE() << what << " node " << node << " edge " << edge << " e " << e << " tx " << tx; return; }
    }
  }
}

// Seeds 1..6, each run with both values of the flag passed to make_store and Model; the loop stops
// at the first fatal failure.
TEST(StoreModel, RandomSequencesMatchReference) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    run(seed, true);
    run(seed, false);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace velmora::core
