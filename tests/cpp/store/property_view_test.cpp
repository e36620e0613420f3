// Property values read at a view: a writer changes values in place, and every
// read path hands a reader at an older view (or another transaction) the
// value as that view sees it, from the records the writes kept.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "store_fixture.h"
#include "velmora/execution/expression/graph_reader.h"

namespace velmora::core {
namespace {

using common::ReadView;
using common::Value;
using namespace velmora::core::testing;

constexpr TxId kTx{7};
constexpr TxId kOther{8};

// Nodes a (label A, x = 1) and b, edge a -T-> b (w = 1), all at epoch 0; the
// store at epoch 1, pinned by a reader; the walks' carried columns of w made.
struct Graph {
  std::shared_ptr<LpgStore> store = make_store();
  ReaderEpochs::Pin reader;
  NodeId a, b;
  EdgeId ab;
  std::string_view w_key = "w";
  Graph() {
    a = store->create_node_versioned({"A"}, EpochId(0), kSys);
    b = store->create_node_versioned({"B"}, EpochId(0), kSys);
    ab = store->create_edge_versioned(a, b, "T", EpochId(0), kSys);
    store->set_node_property(a, "x", Value::int64(1));
    store->set_edge_property(ab, "w", Value::int64(1));
    store->advance_epoch_to(EpochId(1));
    reader = store->readers().pin([&] { return store->current_epoch(); });
    store->build_equality_index(*store->find_label_id("A"), "x");
    walk(ReadView{EpochId(1), kSys}, true);  // makes the carried column
  }
  // The value of w the walk from a hands out (by type: from the carried
  // column; without: read by id).
  std::optional<Value> walk(ReadView view, bool typed) const {
    std::vector<AdjacentRun> runs;
    common::IdVector<NodeId> others;
    common::IdVector<EdgeId> edges;
    EdgeValueColumn values;
    EdgeValueColumn* columns[] = {&values};
    AdjacencyFilter filter;
    filter.epoch = view.epoch;
    filter.tx = view.tx;
    if (typed) filter.type_id = store->find_edge_type_id("T");
    filter.edge_keys = std::span<const std::string_view>(&w_key, 1);
    const NodeId from[] = {a};
    store->filtered_edges_into(from, EdgeDirection::Outgoing, filter, AdjacentColumns{runs, others, edges, columns});
    if (values.size() != 1) return Value::string("no entry");
    return values[0];
  }
};

std::optional<Value> find_entry(const std::vector<common::MapEntry>& entries, std::string_view key) {
  for (const auto& e : entries)
    if (e.key.view() == key) return e.value;
  return std::nullopt;
}

using Path = std::function<std::optional<Value>(const Graph&, ReadView)>;

// Every way a value of a's x or of ab's w is read, each giving what it read.
const std::vector<std::pair<const char*, Path>>& read_paths() {
  static const auto* paths = new std::vector<std::pair<const char*, Path>>{
      {"node get", [](const Graph& g, ReadView v) { return g.store->get_node_property(g.a, "x", v); }},
      {"node visit",
       [](const Graph& g, ReadView v) {
         std::optional<Value> out;
         const NodeId ids[] = {g.a};
         g.store->visit_node_property(std::span<const NodeId>(ids), "x", [&](size_t, const Value* x) {
           if (x) out = *x;
         }, v);
         return out;
       }},
      {"node record",
       [](const Graph& g, ReadView v) -> std::optional<Value> {
         auto n = g.store->get_node_versioned(g.a, v.epoch, v.tx);
         return n ? find_entry(n->properties, "x") : Value::string("no node");
       }},
      {"node reader",
       [](const Graph& g, ReadView v) { return execution::GraphReader(g.store, v.epoch, v.tx).node_property(g.a, "x"); }},
      {"node reader visit",
       [](const Graph& g, ReadView v) {
         std::optional<Value> out;
         const NodeId ids[] = {g.a};
         execution::GraphReader(g.store, v.epoch, v.tx)
             .visit_node_property(std::span<const NodeId>(ids), "x", [&](size_t, const Value* x) {
               if (x) out = *x;
             });
         return out;
       }},
      {"edge get", [](const Graph& g, ReadView v) { return g.store->get_edge_property(g.ab, "w", v); }},
      {"edge visit",
       [](const Graph& g, ReadView v) {
         std::optional<Value> out;
         const EdgeId ids[] = {g.ab};
         g.store->visit_edge_property(std::span<const EdgeId>(ids), "w", [&](size_t, const Value* x) {
           if (x) out = *x;
         }, v);
         return out;
       }},
      {"edge record",
       [](const Graph& g, ReadView v) -> std::optional<Value> {
         auto e = g.store->get_edge_versioned(g.ab, v.epoch, v.tx);
         return e ? find_entry(e->properties, "w") : Value::string("no edge");
       }},
      {"edge reader",
       [](const Graph& g, ReadView v) { return execution::GraphReader(g.store, v.epoch, v.tx).edge_property(g.ab, "w"); }},
      {"walk by id", [](const Graph& g, ReadView v) { return g.walk(v, false); }},
      {"walk carrying", [](const Graph& g, ReadView v) { return g.walk(v, true); }},
  };
  return *paths;
}

// Whether the equality lookup at the view offers a among the candidates
// for `value` (a superset: the caller tests the value again).
bool offers(const Graph& g, ReadView v, const Value& value) {
  std::vector<NodeId> out;
  g.store->equal_property_candidates(*g.store->find_label_id("A"), "x", value, out, v);
  return std::find(out.begin(), out.end(), g.a) != out.end();
}

// A change of x and w from 1, and what readers at some views read then.
struct Change {
  const char* name;
  std::function<void(Graph&)> make;
  std::vector<std::pair<ReadView, std::optional<Value>>> expected;
};

std::vector<Change> changes() {
  const auto one = std::optional<Value>(Value::int64(1));
  const auto two = std::optional<Value>(Value::int64(2));
  return {
      {"committed newer change",
       [](Graph& g) {
         const VersionStamp at{EpochId(2), kSys};
         g.store->set_node_property(g.a, "x", Value::int64(2), at);
         g.store->exchange_edge_property(g.ab, "w", Value::int64(2), at);
         g.store->advance_epoch_to(EpochId(2));
       },
       {{ReadView{EpochId(1), kSys}, one}, {ReadView{EpochId(1), kTx}, one}, {ReadView{EpochId(2), kSys}, two}}},
      {"write unit not yet published",
       [](Graph& g) {
         const VersionStamp at{EpochId(2), kSys};
         g.store->set_node_property(g.a, "x", Value::int64(2), at);
         g.store->set_edge_property(g.ab, "w", Value::int64(2), at);
       },
       {{ReadView{EpochId(1), kSys}, one}, {ReadView{EpochId(2), kSys}, two}}},
      {"pending change of a transaction",
       [](Graph& g) {
         g.store->open_transaction(kTx);
         const VersionStamp at = g.store->write_stamp(EpochId(1), kTx);
         g.store->exchange_node_property(g.a, "x", Value::int64(2), at);
         g.store->set_edge_property(g.ab, "w", Value::int64(2), at);
       },
       {{ReadView{EpochId(1), kSys}, one}, {ReadView{EpochId(1), kOther}, one}, {ReadView{EpochId(1), kTx}, two}}},
      {"transaction committed",
       [](Graph& g) {
         g.store->open_transaction(kTx);
         const VersionStamp at = g.store->write_stamp(EpochId(1), kTx);
         g.store->set_node_property(g.a, "x", Value::int64(2), at);
         g.store->set_edge_property(g.ab, "w", Value::int64(2), at);
         g.store->publish_transaction(kTx, EpochId(2));
         g.store->advance_epoch_to(EpochId(2));
       },
       {{ReadView{EpochId(1), kSys}, one}, {ReadView{EpochId(1), kOther}, one}, {ReadView{EpochId(2), kSys}, two}}},
      {"rolled-back change",
       [](Graph& g) {
         g.store->open_transaction(kTx);
         const VersionStamp at = g.store->write_stamp(EpochId(1), kTx);
         auto x = g.store->exchange_node_property(g.a, "x", Value::int64(2), at);
         auto w = g.store->exchange_edge_property(g.ab, "w", Value::int64(2), at);
         g.store->restore_edge_property(g.ab, "w", w);
         g.store->restore_node_property(g.a, "x", x);
         g.store->discard_uncommitted_versions(kTx);
         EXPECT_EQ(g.store->value_version_count(), 0u);
       },
       {{ReadView{EpochId(1), kSys}, one}, {ReadView{EpochId(1), kTx}, one}, {ReadView{EpochId(5), kSys}, one}}},
      {"removal not yet published",
       [](Graph& g) {
         const VersionStamp at{EpochId(2), kSys};
         g.store->remove_node_property(g.a, "x", at);
         g.store->remove_edge_property(g.ab, "w", at);
       },
       {{ReadView{EpochId(1), kSys}, one}, {ReadView{EpochId(2), kSys}, std::nullopt}}},
  };
}

TEST(PropertyView, EveryReadPathReadsTheValueItsViewSees) {
  for (const Change& change : changes()) {
    for (const auto& [path, read] : read_paths()) {
      Graph g;
      change.make(g);
      for (const auto& [view, want] : change.expected) {
        EXPECT_EQ(read(g, view), want) << change.name << ", " << path << ", view (" << view.epoch.value << ", "
                                       << view.tx.value << ")";
        if (want && std::string_view(path) == "node get") {
          EXPECT_TRUE(offers(g, view, *want)) << change.name << ": equality candidates at epoch " << view.epoch.value;
        }
      }
    }
  }
}

TEST(PropertyView, DeletedRecordsKeepTheirValuesForOlderReaders) {
  Graph g;
  EXPECT_TRUE(g.store->delete_edge_at_epoch(g.ab, EpochId(2)));
  EXPECT_TRUE(g.store->delete_node_at_epoch(g.a, EpochId(2)));
  auto node = g.store->get_node_at_epoch(g.a, EpochId(1));
  ASSERT_TRUE(node);
  EXPECT_EQ(find_entry(node->properties, "x"), Value::int64(1));
  auto edge = g.store->get_edge_at_epoch(g.ab, EpochId(1));
  ASSERT_TRUE(edge);
  EXPECT_EQ(find_entry(edge->properties, "w"), Value::int64(1));
  EXPECT_EQ(g.store->get_node_property(g.a, "x", ReadView{EpochId(2), kSys}), std::nullopt);
  // Undoing a deletion drops the records it kept.
  g.store->set_node_property(g.b, "y", Value::int64(3));
  const uint64_t held = g.store->value_version_count();
  auto removal = g.store->delete_node_recorded(g.b, EpochId(2));
  ASSERT_TRUE(removal);
  EXPECT_EQ(g.store->value_version_count(), held + 1);
  EXPECT_TRUE(g.store->restore_deleted_node(g.b, *removal));
  EXPECT_EQ(g.store->value_version_count(), held);
  EXPECT_EQ(g.store->get_node_property(g.b, "y", ReadView{EpochId(2), kSys}), Value::int64(3));
}

// A property overwritten at rising epochs while readers pin some of them:
// each pinned reader reads what the property held at its epoch, and the
// records held stay few (a model of epoch -> value checks every answer).
TEST(PropertyView, PruningKeepsWhatPinnedReadersNeed) {
  std::mt19937_64 rng(51);
  ReaderEpochs pins;
  std::atomic<uint64_t> epoch{0};
  PropertyColumns columns;
  columns.watch_readers(&pins, &epoch);
  std::map<uint64_t, int64_t> model;  // epoch -> value of id 0 as of it
  std::map<uint64_t, ReaderEpochs::Pin> held;
  size_t most_held = 0;
  columns.set(0, "p", Value::int64(0));
  model[0] = 0;
  for (uint64_t e = 1; e <= 20000; ++e) {
    const VersionStamp stamp{EpochId(e), kSys};
    const auto v = static_cast<int64_t>(rng() % 1000);
    columns.set(0, "p", Value::int64(v), &stamp);
    if (rng() % 3 == 0) columns.set(1, "p", Value::int64(v), &stamp);
    epoch.store(e);
    model[e] = v;
    if (rng() % 50 == 0) held.emplace(e, pins.pin([&] { return EpochId(e); }));
    if (!held.empty() && rng() % 60 == 0) held.erase(std::next(held.begin(), static_cast<long>(rng() % held.size())));
    for (const auto& [p, pin] : held) {
      const ReadView view{EpochId(p), kSys};
      ASSERT_EQ(columns.get(0, "p", &view), Value::int64(model[p])) << "epoch " << p << " read at step " << e;
    }
    most_held = std::max(most_held, held.size());
    // Two ids, a record per pin each at most after a pass, and the records
    // added until the next pass.
    ASSERT_LE(columns.version_count(), 1024 + 2 * 2 * most_held + 8);
  }
  held.clear();
  columns.prune();
  EXPECT_EQ(columns.version_count(), 0u);
}

TEST(PropertyView, MemoryStaysFlatAcrossAMillionOverwritesUnderOnePin) {
  ReaderEpochs pins;
  std::atomic<uint64_t> epoch{1};
  PropertyColumns columns;
  columns.watch_readers(&pins, &epoch);
  columns.set(0, "p", Value::string("first"));
  ReaderEpochs::Pin pin = pins.pin([] { return EpochId(1); });
  const ReadView old{EpochId(1), kSys};
  uint64_t most = 0;
  for (uint64_t e = 2; e < 1'000'002; ++e) {
    const VersionStamp stamp{EpochId(e), kSys};
    columns.set(0, "p", Value::int64(static_cast<int64_t>(e)), &stamp);
    epoch.store(e);
    most = std::max(most, columns.version_count());
  }
  EXPECT_EQ(columns.get(0, "p", &old), Value::string("first"));
  EXPECT_LE(most, 2048u);
  pin.release();
  columns.prune();
  EXPECT_EQ(columns.version_count(), 0u);
  EXPECT_EQ(columns.get(0, "p", &old), Value::int64(1'000'001));
}

}  // namespace
}  // namespace velmora::core
