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
// rolled-back transaction, with deleted and undeleted nodes (labelled P, Q,
// both or neither) and edges of three types (or of the one type A when
// `one_type`). Spread: the ids come in groups far apart (each in its own id
// segment, created up to a different epoch), so that some groups are older
// than every epoch a walk looks at and others are not.
std::shared_ptr<LpgStore> random_store(uint32_t seed, bool backward, bool spread, bool one_type = false) {
  auto store = make_store(backward);
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const TxId txs[] = {kSys, kSys, kOpen, kRolledBack};
  const char* types[] = {"A", "B", "C"};
  const std::vector<std::string_view> label_sets[] = {{}, {"P"}, {"Q"}, {"P", "Q"}};
  constexpr uint64_t kGap = 5000;

  std::vector<NodeId> nodes;
  for (int i = 0; i < 50; ++i) {
    if (spread && i % 10 == 0) store->reserve_ids(NodeId(store->next_node_id().value + kGap), store->next_edge_id());
    const size_t epochs = spread ? 1 + (i / 10) % 6 : 6;
    nodes.push_back(store->create_node_versioned(label_sets[pick(4)], EpochId(pick(epochs)), txs[pick(4)]));
  }
  for (int i = 0; i < 5; ++i) store->remove_label(nodes[pick(nodes.size())], "P");
  std::vector<EdgeId> edges;
  for (int i = 0; i < 400; ++i) {
    if (spread && i % 50 == 0) store->reserve_ids(store->next_node_id(), EdgeId(store->next_edge_id().value + kGap));
    const size_t epochs = spread ? 1 + (i / 50) % 7 : 7;
    edges.push_back(store->create_edge_versioned(nodes[pick(nodes.size())], nodes[pick(nodes.size())],
                                                 types[one_type ? 0 : pick(3)], EpochId(pick(epochs)),
                                                 txs[pick(4)]));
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
  for (size_t i = 0; i < span.size(); ++i) {
    store.for_each_edge(span[i], direction, [&](NodeId other, EdgeId edge) {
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
        if (!name || !store.node_has_label(other, name->view())) return;
      }
      out.emplace_back(i, other.value, edge.value);
    });
  }
  return out;
}

// The walk's entries and, as count_filtered_edges_of gives them, their
// number per node, against the reference.
void expect_walk(const LpgStore& store, std::span<const NodeId> span, EdgeDirection direction,
                 const AdjacencyFilter& filter, const std::vector<Entry>& want) {
  std::vector<AdjacentEdge> got;
  store.filtered_edges_of(span, direction, filter, got);
  std::vector<Entry> have;
  for (const auto& e : got) have.emplace_back(e.index, e.other.value, e.edge.value);
  ASSERT_EQ(have, want);
  std::vector<uint64_t> counts(span.size(), 0), want_counts(span.size(), 0);
  for (const auto& [index, other, edge] : want) ++want_counts[index];
  store.count_filtered_edges_of(span, direction, filter, counts);
  ASSERT_EQ(counts, want_counts);
}

TEST(FilteredEdges, MatchesThePerEdgeChecks) {
  size_t kept = 0, dropped = 0;
  struct Layout {
    bool backward, spread, one_type;
  };
  for (auto [backward, spread, one_type] : {Layout{true, false, false}, Layout{false, false, false},
                                            Layout{true, true, false}, Layout{true, false, true},
                                            Layout{true, true, true}}) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (backward ? " with" : " without") + " incoming index" +
                   (spread ? ", spread ids" : "") + (one_type ? ", one edge type" : ""));
      auto store = random_store(seed, backward, spread, one_type);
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
      const std::vector<std::vector<uint32_t>> label_ids = {
          {}, {*store->find_label_id("P")}, {*store->find_label_id("Q"), *store->find_label_id("P")}, {99u}};

      for (const auto& span : {all, mixed}) {
        for (EdgeDirection direction : {EdgeDirection::Outgoing, EdgeDirection::Incoming, EdgeDirection::Both}) {
          const size_t unfiltered = reference(*store, span, direction, {}).size();
          for (std::optional<uint32_t> type_id : type_ids) {
            // Labels with a few types only: they are tested apart from the types.
            const size_t label_choices = type_id == type_ids[0] || type_id == type_ids[1] ? label_ids.size() : 1;
            for (size_t labels = 0; labels < label_choices; ++labels) {
              for (int epoch = -1; epoch <= 8; ++epoch) {
                for (TxId tx : {kSys, kOpen, kRolledBack, kStranger}) {
                  SCOPED_TRACE("direction " + std::to_string(static_cast<int>(direction)) + " epoch " +
                               std::to_string(epoch) + " tx " + std::to_string(tx.value) + " type " +
                               std::to_string(type_id ? int(*type_id) : -1) + " labels " + std::to_string(labels));
                  AdjacencyFilter filter;
                  if (epoch >= 0) filter.epoch = EpochId(static_cast<uint64_t>(epoch));
                  filter.tx = tx;
                  filter.type_id = type_id;
                  filter.other_labels = label_ids[labels];
                  const auto want = reference(*store, span, direction, filter);
                  expect_walk(*store, span, direction, filter, want);
                  if (::testing::Test::HasFatalFailure()) return;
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

}  // namespace
}  // namespace velmora::core
