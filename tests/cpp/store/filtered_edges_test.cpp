#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "store_fixture.h"

namespace velmora::core {
namespace {

using namespace velmora::core::testing;
using Entry = std::tuple<size_t, uint64_t, uint64_t>;  // index, other, edge

constexpr TxId kOpen{7};        // never commits
constexpr TxId kRolledBack{8};  // discarded
constexpr TxId kStranger{9};    // created nothing

// A store with versions at several epochs, by the system, an open and a
// rolled-back transaction, with deleted and undeleted nodes (labelled L, M,
// both or neither) and edges of three types. Spread: the ids come in groups
// far apart (each in its own id segment, created up to a different epoch), so
// that some groups are older than every epoch a walk looks at and others are
// not; with `typed_groups` most groups hold edges of one type only.
std::shared_ptr<LpgStore> random_store(uint32_t seed, bool backward, bool spread, bool typed_groups = false) {
  auto store = make_store(backward);
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const TxId txs[] = {kSys, kSys, kOpen, kRolledBack};
  const char* types[] = {"A", "B", "C"};
  constexpr uint64_t kGap = 5000;

  std::vector<NodeId> nodes;
  for (int i = 0; i < 50; ++i) {
    if (spread && i % 10 == 0) store->reserve_ids(NodeId(store->next_node_id().value + kGap), store->next_edge_id());
    const size_t epochs = spread ? 1 + (i / 10) % 6 : 6;
    nodes.push_back(store->create_node_versioned({}, EpochId(pick(epochs)), txs[pick(4)]));
    if (pick(2)) store->restore_node_label(nodes.back(), "L", true);
    if (pick(3)) store->restore_node_label(nodes.back(), "M", true);
  }
  std::vector<EdgeId> edges;
  for (int i = 0; i < 400; ++i) {
    if (spread && i % 50 == 0) store->reserve_ids(store->next_node_id(), EdgeId(store->next_edge_id().value + kGap));
    const size_t epochs = spread ? 1 + (i / 50) % 7 : 7;
    // Typed groups: one type per group, but for a stray edge in every third group.
    const char* type = typed_groups && (i % 150 != 149) ? types[(i / 50) % 3] : types[pick(3)];
    edges.push_back(store->create_edge_versioned(nodes[pick(nodes.size())], nodes[pick(nodes.size())], type,
                                                 EpochId(pick(epochs)), txs[pick(4)]));
  }
  for (int i = 0; i < 60; ++i) store->delete_edge_at_epoch(edges[pick(edges.size())], EpochId(pick(8)));
  for (int i = 0; i < 8; ++i) store->delete_node_at_epoch(nodes[pick(nodes.size())], EpochId(pick(8)));
  store->delete_node_edges(nodes[pick(nodes.size())], EpochId(pick(8)));
  // Deletions taken back again: their adjacency marks go too.
  for (int i = 0; i < 20; ++i) {
    const EdgeId e = edges[pick(edges.size())];
    if (auto removal = store->delete_edge_recorded(e, EpochId(pick(8)))) store->restore_deleted_edge(e, *removal);
  }
  store->discard_uncommitted_versions(kRolledBack);
  store->advance_epoch_to(EpochId(4));
  return store;
}

// The same walk one edge at a time, with the per-edge store calls.
std::vector<Entry> reference(const LpgStore& store, std::span<const NodeId> span, EdgeDirection direction,
                             const AdjacencyFilter& filter) {
  std::vector<Entry> out;
  const common::ReadView labels_view{filter.epoch ? *filter.epoch : store.current_epoch(),
                                     filter.epoch ? filter.tx : kSys};
  // Every entry of each list in its place, those marked deleted too: an
  // edge deleted after the walk's epoch is still one of its edges there.
  auto each_entry = [&](NodeId node, auto&& fn) {
    auto list = [&](const ChunkedAdjacency& index) {
      index.for_each_list_of(std::span<const NodeId>(&node, 1), [&](size_t, auto entries, const auto* deleted) {
        for (const auto& e : entries) {
          const bool marked = deleted && deleted->contains(e.edge);
          if (marked && !filter.epoch) continue;
          fn(NodeId(e.other), EdgeId(e.edge));
        }
      });
    };
    if (direction != EdgeDirection::Incoming) list(store.forward_adjacency());
    if (direction != EdgeDirection::Outgoing && store.backward_adjacency()) list(*store.backward_adjacency());
  };
  for (size_t i = 0; i < span.size(); ++i) {
    each_entry(span[i], [&](NodeId other, EdgeId edge) {
      if (filter.type_id) {
        // The type as the query's epoch sees the edge, else the store epoch.
        auto record = filter.epoch ? store.get_edge_record(edge, *filter.epoch, filter.tx)
                                   : store.get_edge_record_at(edge, store.current_epoch());
        if (!record || record->type_id != *filter.type_id) return;
      }
      if (filter.epoch && !(store.is_edge_visible(edge, *filter.epoch, filter.tx) &&
                            store.is_node_visible(other, *filter.epoch, filter.tx)))
        return;
      for (uint32_t label : filter.other_labels) {
        auto name = store.label_name(label);
        if (!name || !store.node_has_label(other, name->view(), labels_view)) return;
      }
      out.emplace_back(i, other.value, edge.value);
    });
  }
  return out;
}

TEST(FilteredEdges, MatchesThePerEdgeChecks) {
  size_t kept = 0, dropped = 0;
  std::vector<AdjacentEdge> got;
  struct Shape {
    bool backward, spread, typed_groups;
  };
  for (Shape shape : {Shape{true, false, false}, Shape{false, false, false}, Shape{true, true, false},
                      Shape{false, true, true}}) {
    const auto [backward, spread, typed_groups] = shape;
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (backward ? " with" : " without") + " incoming index" +
                   (spread ? ", spread ids" : "") + (typed_groups ? ", groups of one type" : ""));
      auto store = random_store(seed, backward, spread, typed_groups);
      // Every id (and some that never existed) in order, then a shuffled
      // run with repeats.
      std::vector<NodeId> all;
      for (uint64_t id = 0; id < store->next_node_id().value + 3; ++id) {
        // Spread: the ids a node had at some epoch, and a few never used.
        bool keep = !spread || id % 1000 == 0;
        for (uint64_t e = 0; e <= 8 && !keep; ++e) keep = store->is_node_visible(NodeId(id), EpochId(e), kOpen);
        if (keep) all.emplace_back(id);
      }
      std::vector<NodeId> mixed = all;
      mixed.insert(mixed.end(), all.begin(), all.begin() + 10);
      std::shuffle(mixed.begin(), mixed.end(), std::mt19937(seed));
      const std::vector<std::optional<uint32_t>> type_ids = {
          std::nullopt, store->find_edge_type_id("A"), store->find_edge_type_id("C"), 99u};
      const uint32_t l = *store->find_label_id("L"), m = *store->find_label_id("M");
      const std::vector<std::vector<uint32_t>> label_sets = {{}, {l}, {m, l}, {99u}};

      for (const auto& span : {all, mixed}) {
        for (EdgeDirection direction : {EdgeDirection::Outgoing, EdgeDirection::Incoming, EdgeDirection::Both}) {
          const size_t unfiltered = reference(*store, span, direction, {}).size();
          for (std::optional<uint32_t> type_id : type_ids) {
            for (int epoch = -1; epoch <= 8; ++epoch) {
              for (TxId tx : {kSys, kOpen, kRolledBack, kStranger}) {
                // Each label set in turn, and with each type every other time.
                for (size_t k = (epoch + tx.value) % 2; k < label_sets.size(); k += 2) {
                  const auto& labels = label_sets[k];
                  AdjacencyFilter filter;
                  if (epoch >= 0) filter.epoch = EpochId(static_cast<uint64_t>(epoch));
                  filter.tx = tx;
                  filter.type_id = type_id;
                  filter.other_labels = labels;
                  const auto want = reference(*store, span, direction, filter);
                  store->filtered_edges_of(span, direction, filter, got);
                  std::vector<Entry> have;
                  for (const auto& e : got) have.emplace_back(e.index, e.other.value, e.edge.value);
                  ASSERT_EQ(have, want) << "direction " << static_cast<int>(direction) << " epoch " << epoch
                                        << " tx " << tx.value << " type " << (type_id ? int(*type_id) : -1)
                                        << " labels " << labels.size();
                  std::vector<uint64_t> counts(span.size(), 0);
                  store->count_filtered_edges_of(span, direction, filter, counts);
                  std::vector<uint64_t> want_counts(span.size(), 0);
                  for (const auto& [i, other, edge] : want) ++want_counts[i];
                  ASSERT_EQ(counts, want_counts);
                  kept += want.size();
                  dropped += unfiltered - want.size();
                }
              }
            }
          }
        }
      }
    }
  }
  // The fixture exercises both outcomes.
  EXPECT_GT(kept, 0u);
  EXPECT_GT(dropped, 0u);
}

// Edges of many types side by side in id order: first a few small type ids,
// then ids too large for a byte among them, with deletions, so that the walk's
// per-edge types change form while the edges are made.
TEST(FilteredEdges, ManyTypesSideBySide) {
  auto store = make_store();
  std::mt19937 rng(5);
  std::vector<NodeId> nodes;
  for (int i = 0; i < 20; ++i) nodes.push_back(store->create_node_versioned({}, EpochId(0), kSys));
  std::vector<EdgeId> edges;
  auto add_edges = [&](int count, int first_type, int types) {
    for (int i = 0; i < count; ++i) {
      const std::string type = "T" + std::to_string(first_type + static_cast<int>(rng() % types));
      edges.push_back(store->create_edge_versioned(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], type,
                                                   EpochId(rng() % 3), kSys));
    }
  };
  for (int t = 0; t < 300; ++t) store->get_or_create_edge_type_id("T" + std::to_string(t));
  add_edges(200, 0, 4);
  for (int i = 0; i < 20; ++i) store->delete_edge_at_epoch(edges[rng() % edges.size()], EpochId(1 + rng() % 2));
  add_edges(200, 250, 50);
  add_edges(100, 0, 4);

  std::vector<AdjacentEdge> got;
  size_t kept_small = 0, kept_large = 0;
  for (int t : {0, 3, 255, 256, 299}) {
    for (int epoch = -1; epoch <= 3; ++epoch) {
      AdjacencyFilter filter;
      if (epoch >= 0) filter.epoch = EpochId(static_cast<uint64_t>(epoch));
      filter.type_id = store->find_edge_type_id("T" + std::to_string(t));
      ASSERT_TRUE(filter.type_id);
      ASSERT_EQ(*filter.type_id, static_cast<uint32_t>(t));
      const auto want = reference(*store, nodes, EdgeDirection::Outgoing, filter);
      store->filtered_edges_of(nodes, EdgeDirection::Outgoing, filter, got);
      std::vector<Entry> have;
      for (const auto& e : got) have.emplace_back(e.index, e.other.value, e.edge.value);
      EXPECT_EQ(have, want) << "type " << t << " epoch " << epoch;
      (t < 256 ? kept_small : kept_large) += want.size();
    }
  }
  EXPECT_GT(kept_small, 0u);
  EXPECT_GT(kept_large, 0u);
}

TEST(FilteredEdges, BothDirectionsComeNodeByNode) {
  auto store = make_store();
  NodeId a = store->create_node_versioned({}, EpochId(0), kSys);
  NodeId b = store->create_node_versioned({}, EpochId(0), kSys);
  EdgeId ab = store->create_edge_versioned(a, b, "T", EpochId(0), kSys);
  EdgeId ba = store->create_edge_versioned(b, a, "T", EpochId(0), kSys);
  EdgeId aa = store->create_edge_versioned(a, a, "T", EpochId(0), kSys);
  const std::vector<NodeId> span = {b, a};
  std::vector<AdjacentEdge> got;
  AdjacencyFilter filter;
  filter.epoch = EpochId(0);
  store->filtered_edges_of(span, EdgeDirection::Both, filter, got);
  std::vector<Entry> have;
  for (const auto& e : got) have.emplace_back(e.index, e.other.value, e.edge.value);
  const std::vector<Entry> want = {{0, a.value, ba.value}, {0, a.value, ab.value}, {1, b.value, ab.value},
                                   {1, a.value, aa.value}, {1, b.value, ba.value}, {1, a.value, aa.value}};
  EXPECT_EQ(have, want);
}

// Nodes made after a view beside its walks: the nodes the walk reaches are
// those of its edges, but a node made (by id, as a log replay does) after an
// edge that names it is not visible at a view between the two, and nor is
// the edge's entry. With and without a label test, counted and listed.
TEST(FilteredEdges, NodesMadeAfterTheViewAndAfterTheirEdges) {
  auto store = make_store();
  const NodeId a = store->create_node_versioned({"N"}, EpochId(1), kSys);
  const NodeId b = store->create_node_versioned({"N"}, EpochId(1), kSys);
  const NodeId late(1000);  // its edge comes first
  store->advance_epoch_to(EpochId(1));
  const EdgeId ab = store->create_edge_versioned(a, b, "T", EpochId(1), kSys);
  ASSERT_TRUE(store->create_edge_with_id(EdgeId(500), a, late, "T"));
  store->advance_epoch_to(EpochId(3));
  ASSERT_TRUE(store->create_node_with_id(late, {"N"}));
  store->create_node_versioned({"W"}, EpochId(4), kSys);  // a writer's node, reached by no edge
  store->advance_epoch_to(EpochId(4));
  const std::vector<NodeId> span = {a, b};
  for (uint64_t epoch : {1, 2, 3, 4}) {
    for (bool labelled : {false, true}) {
      AdjacencyFilter filter;
      filter.epoch = EpochId(epoch);
      if (labelled) filter.other_labels = {*store->find_label_id("N")};
      std::vector<AdjacentEdge> got;
      store->filtered_edges_of(span, EdgeDirection::Outgoing, filter, got);
      std::vector<Entry> have;
      for (const auto& e : got) have.emplace_back(e.index, e.other.value, e.edge.value);
      const std::vector<Entry> want = reference(*store, span, EdgeDirection::Outgoing, filter);
      EXPECT_EQ(have, want) << "epoch " << epoch << " labelled " << labelled;
      std::vector<Entry> expected = {{0, b.value, ab.value}};
      if (epoch >= 3) expected.emplace_back(0, late.value, 500);
      EXPECT_EQ(want, expected) << "epoch " << epoch;
      std::vector<uint64_t> counts(span.size(), 0);
      store->count_filtered_edges_of(span, EdgeDirection::Outgoing, filter, counts);
      EXPECT_EQ(counts[0], expected.size()) << "epoch " << epoch << " labelled " << labelled;
    }
  }
}

}  // namespace
}  // namespace velmora::core
