// A store copied through its image looks like the store it came from, and
// goes on like it: random histories with deletions, rolled-back and
// committed transactions, label changes, every kind of value and ids past
// 32 bits, then the same further history on both; whether the indexes come
// from the image's lists or, as from images of version 1, from its edges.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <tuple>

#include "store_fixture.h"
#include "velmora/core/graph/store_image.h"
#include "velmora/engine/graph_image_format.h"

namespace velmora::core {
namespace {

using common::EdgeId;
using common::EpochId;
using common::NodeId;
using common::TxId;
using common::Value;
using namespace testing;

const std::vector<std::string> kLabels = {"A", "B", "C", "D", ""};
const std::vector<std::string> kTypes = {"R", "S", "T"};
const std::vector<std::string> kKeys = {"k", "w", "s"};
constexpr uint64_t kFar = uint64_t{5} << 32;  // ids past 32 bits
constexpr uint64_t kNear = uint64_t{1} << 16;  // the counters stay below it until a far id comes

Value random_value(std::mt19937_64& rng) {
  switch (rng() % 10) {
    case 0: return Value::null();
    case 1: return Value::boolean(rng() % 2);
    case 2: return Value::int64(static_cast<int64_t>(rng()));
    case 3: return Value::float64(static_cast<double>(rng() % 1000) / 7);
    case 4: return Value::string(std::string(rng() % 40, 'x'));
    case 5: {
      const uint8_t bytes[] = {0, 1, 255};
      return Value::bytes(bytes);
    }
    case 6: return Value::timestamp(common::Timestamp{-static_cast<int64_t>(rng() % 100000)});
    case 7: return Value::list({Value::int64(1), Value::list({Value::string("deep")})});
    case 8: return Value::map({common::MapEntry{common::PropertyKey("b"), Value::int64(2)},
                               common::MapEntry{common::PropertyKey("a"), Value::null()}});
    default: return Value::int64(static_cast<int64_t>(rng() % 10));
  }
}

std::vector<std::string> random_labels(std::mt19937_64& rng) {
  std::vector<std::string> out;
  for (uint64_t n = rng() % 4; n > 0; --n) out.push_back(kLabels[rng() % kLabels.size()]);
  return out;
}

// One random step of a history on `store`. Records come from the counters
// (so each node's adjacency is in id order) except a few under far ids above
// every id so far; a transaction's records commit or roll back at once.
void random_step(LpgStore& store, std::mt19937_64& rng, uint64_t& next_tx, bool far_ids) {
  const uint64_t nodes = store.next_node_id().value + 1;
  const uint64_t edges = store.next_edge_id().value + 1;
  const NodeId node(rng() % std::min(nodes, kNear));
  const NodeId other(rng() % std::min(nodes, kNear));
  const EdgeId edge(rng() % std::min(edges, kNear));
  const EpochId epoch = store.current_epoch();
  const std::string& key = kKeys[rng() % kKeys.size()];
  switch (rng() % 16) {
    case 0:
    case 1: store.create_node_versioned(random_labels(rng), epoch, kSys); break;
    case 2:
    case 3: store.create_edge_versioned(node, other, kTypes[rng() % kTypes.size()], epoch, kSys); break;
    case 4: store.delete_node_at_epoch(node, epoch); break;
    case 5: store.delete_edge_at_epoch(edge, epoch); break;
    case 6:
    case 7: store.set_node_property(node, key, random_value(rng)); break;
    case 8: store.set_edge_property(edge, key, random_value(rng)); break;
    case 9: store.remove_node_property(node, key); break;
    case 10: store.remove_edge_property(edge, key); break;
    case 11: store.add_label(node, kLabels[rng() % kLabels.size()]); break;
    case 12: store.remove_label(node, kLabels[rng() % kLabels.size()]); break;
    case 13: {
      // A transaction: its records at the next epoch, then commit or rollback.
      const TxId tx(next_tx++);
      const EpochId at(epoch.value + 1);
      const NodeId a = store.create_node_versioned(random_labels(rng), at, tx);
      store.set_node_property(a, "t", Value::int64(1));
      const EdgeId e = store.create_edge_versioned(a, node, kTypes[rng() % kTypes.size()], at, tx);
      store.set_edge_property(e, "t", Value::int64(2));
      if (rng() % 2) {
        store.forget_transaction(tx);
        store.advance_epoch_to(at);
      } else {
        store.discard_uncommitted_versions(tx);
      }
      break;
    }
    case 14: {
      if (!far_ids) break;
      // Far ids, above every id so far.
      const NodeId far(std::max(kFar, nodes) + rng() % 1000);
      store.create_node_with_id(far, std::vector<std::string>{"Far"});
      store.create_edge_with_id(EdgeId(std::max(kFar, edges) + rng() % 1000), far, node, "FAR");
      break;
    }
    default: {
      // A write undone as a rollback undoes it: a column it made goes again.
      const NodeId n = store.create_node_versioned({}, epoch, kSys);
      auto previous = store.exchange_node_property(n, key + "2", Value::int64(3));
      store.restore_node_property(n, key + "2", previous);
      store.drop_node_property_key_if_unused(key + "2", 1);
      break;
    }
  }
}

// The ids below a counter: the near ones and those from kFar on (nothing
// hands out ids between them).
template <class Id>
std::vector<Id> ids_below(uint64_t next) {
  std::vector<Id> out;
  for (uint64_t n = 0; n < std::min(next, kNear); ++n) out.emplace_back(n);
  for (uint64_t n = kFar; n < next; ++n) out.emplace_back(n);
  return out;
}

std::string props_text(const std::vector<common::MapEntry>& entries) {
  std::string s = "{";
  for (const auto& e : entries) s += e.key.str() + ":" + e.value.debug_string() + ",";
  return s + "}";
}

// Everything a reader can tell of a store: nodes with labels and values,
// edges, the label scans, the counts, the label usage, the counters, the
// label every edge of a type has at an end, and each node's adjacency in add
// order, whole and by type.
std::string view_of(const LpgStore& store) {
  const EpochId epoch = store.current_epoch();
  const std::vector<NodeId> ids = ids_below<NodeId>(store.next_node_id().value);
  std::string out;
  for (NodeId id : ids) {
    auto node = store.get_node_at_epoch(id, epoch);
    if (!node) continue;
    out += "node " + std::to_string(id.value) + " [";
    for (const auto& l : sorted_labels(*node)) out += l + ",";
    out += "] " + props_text(node->properties) + "\n";
  }
  for (EdgeId id : ids_below<EdgeId>(store.next_edge_id().value)) {
    auto edge = store.get_edge_at_epoch(id, epoch);
    if (!edge) continue;
    out += "edge " + std::to_string(id.value) + " " + std::to_string(edge->src.value) + "->" +
           std::to_string(edge->dst.value) + " :" + edge->edge_type.str() + " " + props_text(edge->properties) + "\n";
  }
  for (const std::string& l : kLabels) {
    out += "label " + l + ":";
    std::vector<NodeId> members = store.nodes_by_label(l, common::ReadView{epoch, kSys});
    store.retain_visible_nodes(members, epoch, kSys);
    for (uint64_t m : sorted_ids(members)) out += " " + std::to_string(m);
    out += " #" + std::to_string(store.node_count_with_label(l)) + "\n";
  }
  for (const auto& t : kTypes) out += t + "#" + std::to_string(store.edge_count_with_type(t)) + " ";
  out += "\ncounts " + std::to_string(store.node_count()) + " " + std::to_string(store.edge_count()) + " keys " +
         std::to_string(store.property_key_count()) + " labels used " + std::to_string(store.label_count()) +
         " next " + std::to_string(store.next_node_id().value) + " " + std::to_string(store.next_edge_id().value);
  out += "\nevery end:";
  for (std::optional<std::string> type : {std::optional<std::string>(), std::optional<std::string>("R"),
                                          std::optional<std::string>("S"), std::optional<std::string>("T")}) {
    std::optional<uint32_t> type_id;
    if (type) type_id = store.find_edge_type_id(*type).value_or(99);
    for (bool at_target : {false, true}) {
      const auto label = store.label_at_every_end(type_id, at_target);
      out += " " + (label ? std::to_string(*label) : std::string("-"));
    }
  }
  for (EdgeDirection d : {EdgeDirection::Outgoing, EdgeDirection::Incoming}) {
    for (std::optional<std::string> type : {std::optional<std::string>(), std::optional<std::string>("S")}) {
      for (bool at_epoch : {false, true}) {
        AdjacencyFilter filter;
        if (type) filter.type_id = store.find_edge_type_id(*type);
        if (at_epoch) filter.epoch = epoch;
        std::vector<AdjacentEdge> walked;
        store.filtered_edges_of(ids, d, filter, walked);
        out += "\nwalk";
        for (const AdjacentEdge& e : walked) {
          out += " " + std::to_string(ids[e.index].value) + ">" + std::to_string(e.other.value) + "/" +
                 std::to_string(e.edge.value);
        }
      }
    }
  }
  return out + "\n";
}

// Hands content on to a loader, the lists left out when asked (as images
// of version 1 have none: the loader builds the indexes from the edges).
class Relay final : public ImageSink {
 public:
  Relay(ImageSink& to, bool lists) : to_(to), lists_(lists) {}
  common::Status summary(ImageSummary s) override { return to_.summary(std::move(s)); }
  common::Status nodes(ImageNodes& n) override { return to_.nodes(n); }
  common::Status edges(ImageEdges& e) override { return to_.edges(e); }
  common::Status lists(ImageLists& l) override { return lists_ ? to_.lists(l) : common::Status(); }
  common::Status values(ImageValues& v) override { return to_.values(v); }

 private:
  ImageSink& to_;
  bool lists_;
};

// How a store goes through its image: handed to the loader as it is, with
// its lists left out, or as the bytes of an image file of some version.
enum class Route { Direct, WithoutLists, Bytes, BytesOfVersionOne, BytesOfVersionTwo };

std::shared_ptr<LpgStore> through_image(const LpgStore& store, Route route = Route::Direct) {
  auto copy = make_store(store.has_backward_adjacency());
  StoreImageLoader loader(*copy);
  ImageSummary base;
  base.epoch = store.current_epoch();
  common::Status exported;
  if (route == Route::Direct || route == Route::WithoutLists) {
    Relay relay(loader, route == Route::Direct);
    exported = export_store_image(store, base, relay);
  } else {
    std::string bytes;
    engine::ImageEncoder encoder(
        [&](std::string_view b) {
          bytes.append(b);
          return common::Status();
        },
        route == Route::Bytes ? engine::kImageVersion : route == Route::BytesOfVersionTwo ? 2 : 1);
    exported = export_store_image(store, base, encoder);
    if (exported.ok()) exported = encoder.finish();
    size_t at = 0;
    auto read = [&](std::span<char> out) -> common::Result<size_t> {
      const size_t n = std::min(out.size(), bytes.size() - at);
      std::copy_n(bytes.data() + at, n, out.data());
      at += n;
      return n;
    };
    if (exported.ok()) exported = engine::decode_image(read, bytes.size(), loader);
  }
  EXPECT_TRUE(exported.ok()) << exported.error().to_string();
  auto summary = loader.finish();
  EXPECT_TRUE(summary.ok()) << summary.error().to_string();
  copy->advance_epoch_to(store.current_epoch());
  // One entry in each index for every edge it holds, none hidden.
  EXPECT_EQ(copy->forward_adjacency().entries(), copy->edge_count());
  if (copy->has_backward_adjacency()) {
    EXPECT_EQ(copy->backward_adjacency()->entries(), copy->edge_count());
  }
  return copy;
}

class StoreImage : public ::testing::TestWithParam<bool> {};

// With and without backward lists, seeds 1..12: a case each, so that they run
// side by side.
class StoreImageHistory : public ::testing::TestWithParam<std::tuple<bool, uint64_t>> {};

TEST_P(StoreImageHistory, RandomHistoriesLoadAsTheyWereAndGoOnAlike) {
  const auto [backward, seed] = GetParam();
  auto store = make_store(backward);
  std::mt19937_64 rng(seed);
  uint64_t next_tx = 2;
  const bool far_ids = seed % 3 == 0;
  for (int i = 0; i < 300 * static_cast<int>(seed); ++i) random_step(*store, rng, next_tx, far_ids);
  const std::string view = view_of(*store);
  for (Route route : {Route::WithoutLists, Route::Bytes, Route::BytesOfVersionOne}) {
    ASSERT_EQ(view, view_of(*through_image(*store, route))) << static_cast<int>(route);
  }
  auto copy = through_image(*store);
  ASSERT_EQ(view, view_of(*copy));
  // The same further history on both.
  std::mt19937_64 a(seed * 31), b(seed * 31);
  uint64_t tx_a = next_tx, tx_b = next_tx;
  for (int i = 0; i < 400; ++i) {
    random_step(*store, a, tx_a, far_ids);
    random_step(*copy, b, tx_b, far_ids);
  }
  ASSERT_EQ(view_of(*store), view_of(*copy));
  // And an image of the image.
  ASSERT_EQ(view_of(*store), view_of(*through_image(*copy)));
}

// Lists of one type and of several, short and long (the ranks of a list of
// several types take one, two or four bytes), some entries deleted.
TEST_P(StoreImage, HubsOfInterleavedTypes) {
  auto store = make_store(GetParam());
  std::vector<NodeId> leaves;
  for (int i = 0; i < 40; ++i) leaves.push_back(store->create_node_versioned({"L"}, EpochId(0), kSys));
  for (size_t degree : {1, 2, 5, 200, 300, 70000}) {
    for (size_t types : {1, 3}) {
      const NodeId hub = store->create_node_versioned({"H"}, EpochId(0), kSys);
      for (size_t i = 0; i < degree; ++i) {
        const EdgeId e = store->create_edge_versioned(hub, leaves[i % leaves.size()], kTypes[(i * 7 / 3) % types],
                                                      EpochId(0), kSys);
        if (i % 11 == 3) store->delete_edge_at_epoch(e, EpochId(0));
      }
    }
  }
  const std::string view = view_of(*store);
  for (Route route : {Route::Direct, Route::WithoutLists, Route::Bytes}) {
    EXPECT_EQ(view, view_of(*through_image(*store, route))) << static_cast<int>(route);
  }
}

// Long values go out in pieces of bounded bytes (a writer of the image never
// holds one huge buffer), short ones in pieces of many, and load back alike.
TEST(StoreImage, PiecesOfLongValuesAreBoundedInBytes) {
  auto store = make_store(false);
  const std::string long_text(50000, 'x');
  for (int i = 0; i < 400; ++i) {
    const NodeId node = store->create_node_versioned({"P"}, EpochId(0), kSys);
    store->set_node_property(node, "s", Value::string(long_text + std::to_string(i)));
    store->set_node_property(node, "i", Value::int64(i));
  }
  class Pieces final : public ImageSink {
   public:
    common::Status summary(ImageSummary) override { return {}; }
    common::Status nodes(ImageNodes&) override { return {}; }
    common::Status edges(ImageEdges&) override { return {}; }
    common::Status lists(ImageLists&) override { return {}; }
    common::Status values(ImageValues& v) override {
      size_t bytes = 0;
      for (const Value& x : v.values) bytes += x.is(Value::Kind::String) ? x.as_string().size() : 0;
      (v.key == "s" ? text_pieces : int_pieces).push_back({v.size(), bytes});
      return {};
    }
    std::vector<std::pair<size_t, size_t>> text_pieces, int_pieces;
  } pieces;
  ImageSummary base;
  base.epoch = store->current_epoch();
  ASSERT_TRUE(export_store_image(*store, base, pieces).ok());
  size_t values = 0;
  for (const auto& [count, bytes] : pieces.text_pieces) {
    EXPECT_LE(bytes, kImagePieceBytes + 2 * long_text.size());
    values += count;
  }
  EXPECT_EQ(values, 400u);
  EXPECT_GE(pieces.text_pieces.size(), 4u);
  EXPECT_EQ(pieces.int_pieces.size(), 1u);
  const std::string view = view_of(*store);
  EXPECT_EQ(view, view_of(*through_image(*store, Route::Bytes)));
}

// ---- Equality indexes ----

// Builds the equality index of (label, key) by lookups, as queries do (the
// third builds it).
void look_up(const LpgStore& store, const std::string& label, const std::string& key) {
  std::vector<NodeId> out;
  auto id = store.find_label_id(label);
  for (int i = 0; i < 3 && id; ++i) store.equal_property_candidates(*id, key, Value::int64(1), out);
}

using Filed = std::vector<std::pair<uint64_t, uint64_t>>;
// What the index of (label, key) files; empty when there is none.
Filed filed(const LpgStore& store, const std::string& label, const std::string& key) {
  auto id = store.find_label_id(label);
  Filed out = id ? store.equality_index_filed(*id, key).value_or(Filed{}) : Filed{};
  // A deleted node stays filed (with its labels) for readers of epochs
  // before its deletion, until it is given back; an image holds none.
  std::erase_if(out, [&](const auto& entry) { return !store.is_node_visible_at(NodeId(entry.first), EpochId(~uint64_t{0})); });
  return out;
}

// The indexes a store made by lookups during random histories: a store
// loaded from its image holds the same ones, made at load, filing what a
// lookup on the loaded store files (one loaded from an image of version 2,
// which lists none); and both keep them current through the same further
// history.
TEST_P(StoreImage, EqualityIndexesLoadAsALookupWouldBuildThem) {
  const std::vector<std::pair<std::string, std::string>> indexed = {
      {"A", "k"}, {"B", "k"}, {"A", "w"}, {"C", "s"}, {"", "k"}, {"Far", "w"}};
  for (uint64_t seed = 1; seed <= 9; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto store = make_store(GetParam());
    std::mt19937_64 rng(seed);
    uint64_t next_tx = 2;
    const bool far_ids = seed % 3 == 0;
    const int steps = 200 * static_cast<int>(seed);
    for (int i = 0; i < steps; ++i) {
      random_step(*store, rng, next_tx, far_ids);
      // Values on the newest nodes too, far ones among them.
      if (const uint64_t next = store->next_node_id().value; next > 0) {
        const NodeId recent(next - 1 - rng() % std::min<uint64_t>(next, 64));
        store->set_node_property(recent, kKeys[rng() % kKeys.size()], random_value(rng));
      }
      // The indexes come at different moments, and are kept current after.
      if (i == steps / 3) {
        for (const auto& [label, key] : indexed) look_up(*store, label, key);
      }
    }
    const auto held = store->equality_indexes_held();
    ASSERT_GE(held.size(), 5u);  // "Far" exists only with far ids

    auto lazy = through_image(*store, Route::BytesOfVersionTwo);
    EXPECT_TRUE(lazy->equality_indexes_held().empty());
    EXPECT_EQ(lazy->equality_index_bytes(), 0u);
    for (const auto& [label, key] : indexed) look_up(*lazy, label, key);
    for (Route route : {Route::Direct, Route::Bytes}) {
      SCOPED_TRACE(static_cast<int>(route));
      auto loaded = through_image(*store, route);
      ASSERT_EQ(loaded->equality_indexes_held(), held);
      size_t total = 0;
      for (const auto& [label, key] : indexed) {
        SCOPED_TRACE(label + "." + key);
        const Filed expected = filed(*lazy, label, key);
        ASSERT_EQ(filed(*loaded, label, key), expected);
        ASSERT_EQ(filed(*store, label, key), expected);
        total += expected.size();
      }
      EXPECT_GT(total, 10u);
    }
    auto loaded = through_image(*store, Route::Bytes);
    std::mt19937_64 a(seed * 17), b(seed * 17);
    uint64_t tx_a = next_tx, tx_b = next_tx;
    for (int i = 0; i < 400; ++i) {
      random_step(*loaded, a, tx_a, far_ids);
      random_step(*lazy, b, tx_b, far_ids);
    }
    for (const auto& [label, key] : indexed) {
      SCOPED_TRACE(label + "." + key);
      ASSERT_EQ(filed(*loaded, label, key), filed(*lazy, label, key));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backward, StoreImage, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(Backward, StoreImageHistory,
                         ::testing::Combine(::testing::Bool(), ::testing::Range<uint64_t>(1, 13)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, uint64_t>>& info) {
                           const char* lists = std::get<0>(info.param) ? "with_backward" : "without_backward";
                           return std::string(lists) + "_seed_" + std::to_string(std::get<1>(info.param));
                         });

// An index is listed whether or not a node holds its label and key: one
// whose label no live node carries, or whose key no node holds any more,
// loads empty and fills as writes come. A store that made none loads none.
TEST(StoreImage, EqualityIndexesWithoutMembersLoadEmpty) {
  auto store = make_store();
  std::vector<NodeId> as, bs;
  for (int i = 0; i < 6; ++i) {
    as.push_back(store->create_node_versioned({"A"}, EpochId(0), kSys));
    bs.push_back(store->create_node_versioned({"B"}, EpochId(0), kSys));
    store->set_node_property(as.back(), "k", Value::int64(i % 2));
    store->set_node_property(bs.back(), "k", Value::int64(i % 2));
    store->set_node_property(as.back(), "t", Value::string("x"));
  }
  EXPECT_TRUE(through_image(*store)->equality_indexes_held().empty());
  EXPECT_EQ(through_image(*store)->equality_index_bytes(), 0u);

  look_up(*store, "A", "k");
  look_up(*store, "B", "k");
  look_up(*store, "A", "t");
  for (NodeId b : bs) store->delete_node_at_epoch(b, EpochId(0));
  for (NodeId a : as) store->remove_node_property(a, "t");
  ASSERT_TRUE(store->drop_node_property_key_if_unused("t", 100));
  ASSERT_EQ(filed(*store, "A", "k").size(), 6u);

  auto loaded = through_image(*store, Route::Bytes);
  ASSERT_EQ(loaded->equality_indexes_held(), store->equality_indexes_held());
  EXPECT_EQ(filed(*loaded, "A", "k"), filed(*store, "A", "k"));
  EXPECT_TRUE(filed(*loaded, "B", "k").empty());
  EXPECT_TRUE(filed(*loaded, "A", "t").empty());
  // Writes fill them.
  const NodeId b = loaded->create_node_versioned({"B"}, EpochId(0), kSys);
  loaded->set_node_property(b, "k", Value::float64(1.0));
  loaded->set_node_property(as[2], "t", Value::string("y"));
  std::vector<NodeId> out;
  loaded->equal_property_candidates(*loaded->find_label_id("B"), "k", Value::int64(1), out);
  EXPECT_EQ(sorted_ids(out), std::vector<uint64_t>{b.value});
  out.clear();
  loaded->equal_property_candidates(*loaded->find_label_id("A"), "t", Value::string("y"), out);
  EXPECT_EQ(sorted_ids(out), std::vector<uint64_t>{as[2].value});
}

TEST(StoreImage, KeepsWhatOnlyDeletedNodesAndEmptyColumnsShow) {
  auto store = make_store();
  const NodeId a = store->create_node_versioned({"Gone"}, EpochId(0), kSys);
  const NodeId b = store->create_node_versioned({"Kept"}, EpochId(0), kSys);
  store->set_node_property(a, "only_gone", Value::int64(1));
  store->set_node_property(b, "removed", Value::int64(1));
  store->remove_node_property(b, "removed");
  const EdgeId e = store->create_edge_versioned(a, b, "R", EpochId(0), kSys);
  store->delete_node_at_epoch(a, EpochId(0));  // its edge stays, to a dead end
  auto copy = through_image(*store);
  EXPECT_EQ(view_of(*store), view_of(*copy));
  EXPECT_EQ(copy->label_count(), 2u);           // "Gone" was carried
  EXPECT_EQ(copy->property_key_count(), 2u);    // both columns, empty
  EXPECT_TRUE(copy->get_edge_at_epoch(e, EpochId(0)).has_value());
  EXPECT_FALSE(copy->get_node_at_epoch(a, EpochId(0)).has_value());
  // A write undone on an empty column that was there before keeps it.
  copy->set_node_property(b, "removed", Value::int64(2));
  copy->restore_node_property(b, "removed", std::nullopt);
  EXPECT_FALSE(copy->drop_node_property_key_if_unused("removed", 1));
  // Ids are never handed out again.
  EXPECT_EQ(copy->create_node_versioned({}, EpochId(0), kSys), NodeId(2));
  EXPECT_EQ(copy->create_edge_versioned(b, b, "R", EpochId(0), kSys), EdgeId(1));
}

// Content that breaks the rules is refused, whatever the bytes around it.
// Edge records laid into segments of the edge table made ahead read as
// those laid without: with every segment made before the first edge, with
// those made only after some edges are in (the segments passed are not
// made), and with a dead range of ids whose segment no edge takes.
TEST(StoreImage, EdgesTakeTheRoomMadeAhead) {
  auto store = make_store();
  std::vector<NodeId> nodes;
  for (int i = 0; i < 10; ++i) nodes.push_back(store->create_node_versioned({"N"}, EpochId(0), kSys));
  for (uint64_t i = 0; i < 4 * 4096 + 100; ++i) {
    const EdgeId e = store->create_edge_versioned(nodes[i % 10], nodes[(i * 7) % 10], i % 3 ? "R" : "S", EpochId(0), kSys);
    if (e.value >= 4096 && e.value < 2 * 4096) store->delete_edge_at_epoch(e, EpochId(0));
  }
  // The content, edges in pieces.
  struct Collect final : ImageSink {
    ImageSummary summary_in;
    std::vector<ImageNodes> node_pieces;
    std::vector<ImageEdges> edge_pieces;
    common::Status summary(ImageSummary s) override {
      summary_in = std::move(s);
      return {};
    }
    common::Status nodes(ImageNodes& n) override {
      node_pieces.push_back(n);
      return {};
    }
    common::Status edges(ImageEdges& e) override {
      edge_pieces.push_back(e);
      return {};
    }
    common::Status lists(ImageLists&) override { return {}; }
    common::Status values(ImageValues&) override { return {}; }
  } content;
  ImageSummary base;
  base.epoch = store->current_epoch();
  ASSERT_TRUE(export_store_image(*store, base, content).ok());
  ASSERT_GT(content.edge_pieces.size(), 0u);
  enum class Room { None, AllAhead, AfterTheFirstPiece };
  auto load = [&](Room room) {
    auto copy = make_store();
    EXPECT_TRUE(copy->load_image_dictionaries(content.summary_in));
    for (const ImageNodes& n : content.node_pieces) copy->load_image_nodes(n);
    ImageEdgeLoad edge_load;
    if (room != Room::None) edge_load.edge_room = LpgStore::plan_image_edge_room(content.summary_in);
    if (room == Room::AllAhead) LpgStore::make_image_edge_room(*edge_load.edge_room);
    // Pieces of a thousand edges, so that the room comes while edges are in.
    std::vector<ImageEdges> pieces;
    for (const ImageEdges& e : content.edge_pieces) {
      for (size_t at = 0; at < e.size(); at += 1000) {
        ImageEdges piece;
        for (size_t k = at; k < std::min(e.size(), at + 1000); ++k) {
          piece.ids.push_back(e.ids[k]);
          piece.src.push_back(e.src[k]);
          piece.dst.push_back(e.dst[k]);
          piece.types.push_back(e.types[k]);
        }
        pieces.push_back(std::move(piece));
      }
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      copy->load_image_edges(pieces[i], edge_load);
      if (i == 0 && room == Room::AfterTheFirstPiece) LpgStore::make_image_edge_room(*edge_load.edge_room);
    }
    EXPECT_EQ(copy->load_image_adjacency(edge_load), std::nullopt);
    copy->finish_image_load(content.summary_in);
    copy->advance_epoch_to(store->current_epoch());
    return copy;
  };
  const std::string expected = view_of(*store);
  for (Room room : {Room::None, Room::AllAhead, Room::AfterTheFirstPiece}) {
    auto copy = load(room);
    EXPECT_EQ(view_of(*copy), expected) << static_cast<int>(room);
    EXPECT_EQ(copy->edge_count(), store->edge_count());
  }
}

TEST(StoreImage, RefusesContentOutOfOrderOrRange) {
  auto summary = [] {
    ImageSummary s;
    s.next_node_id = 10;
    s.next_edge_id = 10;
    s.labels = {common::SharedString("A")};
    s.label_used = {1};
    s.edge_types = {common::SharedString("R")};
    return s;
  };
  struct Case {
    const char* name;
    std::function<common::Status(StoreImageLoader&)> feed;
    const char* says = nullptr;  // what the error names, where it matters
  };
  // Edges 1: 1->2 and 2: 3->4, of type 0.
  ImageEdges two_edges;
  two_edges.ids = {1, 2};
  two_edges.src = {1, 3};
  two_edges.dst = {2, 4};
  two_edges.types = {0, 0};
  // A sink takes the columns of the pieces it is handed: each feed a copy.
  auto feed_edges = [&two_edges](StoreImageLoader& l) {
    ImageEdges copy = two_edges;
    return l.edges(copy);
  };
  // Lists of (node, its (edge, other end) pairs), all of type 0.
  using Listed = std::vector<std::pair<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>>>;
  ImageLists piece;  // what lists_of made last
  auto lists_of = [&piece](bool incoming, const Listed& listed) -> ImageLists& {
    ImageLists& l = piece;
    l.clear();
    l.incoming = incoming;
    for (const auto& [key, entries] : listed) {
      l.keys.push_back(key);
      for (const auto& [edge, other] : entries) {
        l.edges.push_back(edge);
        l.others.push_back(other);
        l.types.push_back(0);
      }
      l.ends.push_back(l.edges.size());
    }
    return l;
  };
  auto finish = [](StoreImageLoader& l, ImageLists& lists) -> common::Status {
    VELMORA_TRY(l.lists(lists));
    auto done = l.finish();
    return done.ok() ? common::Status() : common::Status(done.error());
  };
  const std::vector<Case> cases = {
      {"repeated name",
       [&](StoreImageLoader& l) -> common::Status {
         ImageSummary s = summary();
         s.labels.push_back(common::SharedString("A"));
         s.label_used.push_back(0);
         return l.summary(s);
       }},
      {"node beyond the counter",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         ImageNodes n;
         n.ids = {10};
         n.label_ends = {0};
         return l.nodes(n);
       }},
      {"nodes out of order",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         ImageNodes n;
         n.ids = {3, 3};
         n.label_ends = {0, 0};
         return l.nodes(n);
       }},
      {"label beyond the dictionary",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         ImageNodes n;
         n.ids = {1};
         n.labels = {1};
         n.label_ends = {1};
         return l.nodes(n);
       }},
      {"type beyond the dictionary",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         ImageEdges e;
         e.ids = {1};
         e.src = {1};
         e.dst = {2};
         e.types = {1};
         return l.edges(e);
       }},
      {"nodes after edges",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         ImageEdges e;
         VELMORA_TRY(l.edges(e));
         ImageNodes n;
         return l.nodes(n);
       }},
      {"a key twice",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         ImageValues v;
         v.key = "k";
         VELMORA_TRY(l.values(v));
         ImageValues w;
         w.key = "j";
         VELMORA_TRY(l.values(w));
         return l.values(v);
       }},
      {"lists before edges",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         ImageLists lists;
         return l.lists(lists);
       }},
      {"an edge listed at a node it does not leave",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         return finish(l, lists_of(false, {{1, {{1, 2}}}, {2, {{2, 3}}}}));
       }},
      {"an edge missing from the incoming lists",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         VELMORA_TRY(l.lists(lists_of(false, {{1, {{1, 2}}}, {3, {{2, 4}}}})));
         return finish(l, lists_of(true, {{2, {{1, 1}}}}));
       }},
      {"an edge listed with another end",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         return finish(l, lists_of(false, {{1, {{1, 2}}}, {3, {{2, 5}}}}));
       }},
      {"an edge listed twice",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         return finish(l, lists_of(false, {{1, {{1, 2}, {1, 2}}}}));
       }},
      {"nodes listed out of order",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         VELMORA_TRY(l.lists(lists_of(false, {{3, {{2, 4}}}})));
         return finish(l, lists_of(false, {{1, {{1, 2}}}}));
       }},
      {"outgoing lists after incoming ones",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         VELMORA_TRY(l.lists(lists_of(true, {{2, {{1, 1}}}, {4, {{2, 3}}}})));
         return finish(l, lists_of(false, {{1, {{1, 2}}}, {3, {{2, 4}}}}));
       }},
      {"an equality index of a label beyond the dictionary",
       [&](StoreImageLoader& l) -> common::Status {
         ImageSummary s = summary();
         s.equality_indexes = {{1, "k"}};
         return l.summary(s);
       }},
      {"an equality index listed twice",
       [&](StoreImageLoader& l) -> common::Status {
         ImageSummary s = summary();
         s.equality_indexes = {{0, "k"}, {0, "j"}, {0, "k"}};
         return l.summary(s);
       }},
      {"no summary",
       [&](StoreImageLoader& l) -> common::Status {
         auto done = l.finish();
         return done.ok() ? common::Status() : common::Status(done.error());
       }},
      // Broken pieces are named by their first broken rule, within a piece
      // and across pieces.
      {"edges out of order across pieces",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         ImageEdges e;
         e.ids = {2, 3};
         e.src = {1, 1};
         e.dst = {2, 2};
         e.types = {0, 0};
         return l.edges(e);
       },
       "edge id 2 out of order"},
      {"edge ends beyond the identifier range",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         ImageEdges e;
         e.ids = {1, 2, 3};
         e.src = {1, 1, common::kEntityIdLimit};
         e.dst = {2, common::kEntityIdLimit, 2};
         e.types = {0, 0, 0};
         return l.edges(e);
       },
       "edge 2 ends beyond"},
      {"a list's edges out of order",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         return l.lists(lists_of(false, {{1, {{1, 2}}}, {3, {{5, 4}, {2, 4}}}}));
       },
       "node 3 lists its edges out of order"},
      {"a listed type beyond the dictionary",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         ImageLists& lists = lists_of(false, {{1, {{1, 2}}}, {3, {{2, 4}}}});
         lists.types.back() = 1;
         return l.lists(lists);
       },
       "type beyond the dictionary"},
      {"a list ending past its edges",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         ImageLists& lists = lists_of(false, {{1, {{1, 2}}}, {3, {{2, 4}}}});
         lists.ends.back() = 3;
         return l.lists(lists);
       },
       "do not match their edges"},
      {"nodes listed out of order across pieces",
       [&](StoreImageLoader& l) -> common::Status {
         VELMORA_TRY(l.summary(summary()));
         VELMORA_TRY(feed_edges(l));
         VELMORA_TRY(l.lists(lists_of(false, {{1, {{1, 2}}}, {3, {{2, 4}}}})));
         return l.lists(lists_of(false, {{3, {{2, 4}}}}));
       },
       "node 3 listed out of order"},
  };
  for (const Case& c : cases) {
    auto store = make_store();
    StoreImageLoader loader(*store);
    common::Status st = c.feed(loader);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().kind(), common::Error::Kind::Storage) << c.name;
    if (c.says) {
      EXPECT_NE(st.error().to_string().find(c.says), std::string::npos) << c.name << ": " << st.error().to_string();
    }
  }
  // The same edges listed as they are load.
  auto store = make_store();
  StoreImageLoader loader(*store);
  ASSERT_TRUE(loader.summary(summary()).ok());
  ASSERT_TRUE(feed_edges(loader).ok());
  ASSERT_TRUE(loader.lists(lists_of(false, {{1, {{1, 2}}}, {3, {{2, 4}}}})).ok());
  common::Status st = finish(loader, lists_of(true, {{2, {{1, 1}}}, {4, {{2, 3}}}}));
  ASSERT_TRUE(st.ok()) << st.error().to_string();
  EXPECT_EQ(store->forward_adjacency().edges_from(NodeId(3)), (std::vector<std::pair<NodeId, EdgeId>>{{NodeId(4), EdgeId(2)}}));
  EXPECT_EQ(store->backward_adjacency()->edges_from(NodeId(2)), (std::vector<std::pair<NodeId, EdgeId>>{{NodeId(1), EdgeId(1)}}));
}

}  // namespace
}  // namespace velmora::core
