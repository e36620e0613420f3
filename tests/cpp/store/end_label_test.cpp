// The label test of the node a walk reaches, where the store settles it for
// the whole walk (every live edge of the walk's type ends at a node carrying
// the label) and after each change that unsettles or settles it again: a
// labelled walk must keep exactly the entries of the unlabelled walk whose
// other end carries the labels.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace velmora::core {
namespace {

using namespace velmora::core::testing;
using common::EdgeDirection;

// Six Person nodes linked in a KNOWS ring and four Post nodes, each person also LIKES post i % 4.
// Posts 0 and 1 get two LIKES each (from people 0 and 4, and 1 and 5), posts 2 and 3 get one. When
// loaded, every KNOWS edge ends at a Person and every LIKES edge ends at a Post.
struct Graph {
  std::shared_ptr<LpgStore> store = make_store(true);
  std::vector<NodeId> people, posts;
  Graph() {
    for (int i = 0; i < 6; ++i) people.push_back(store->create_node_versioned({"Person"}, EpochId(0), kSys));
    for (int i = 0; i < 4; ++i) posts.push_back(store->create_node_versioned({"Post"}, EpochId(0), kSys));
    // KNOWS only between people, LIKES only from people to posts.
    for (int i = 0; i < 6; ++i) {
      // The modulo closes the ring, so person 5 KNOWS person 0.
      store->create_edge_versioned(people[i], people[(i + 1) % 6], "KNOWS", EpochId(0), kSys);
      // People 4 and 5 wrap round to posts 0 and 1.
      store->create_edge_versioned(people[i], posts[i % 4], "LIKES", EpochId(0), kSys);
    }
  }
  // People come first and posts after, so entry index i is people[i] for i below 6 and posts[i -
  // 6] above that.
  std::vector<NodeId> all() const {
    std::vector<NodeId> out = people;
    out.insert(out.end(), posts.begin(), posts.end());
    return out;
  }
};

// Every walk of the graph with a label against the same walk without it.
void check_walks(const Graph& g, const std::string& step) {
  const LpgStore& store = *g.store;
  const std::vector<NodeId> nodes = g.all();
  std::vector<AdjacentEdge> labelled, plain;
  // 3 directions × 3 types (none, KNOWS, LIKES) × 2 labels × 3 epochs gives 54 walks per call.
  for (auto dir : {EdgeDirection::Outgoing, EdgeDirection::Incoming, EdgeDirection::Both}) {
    for (std::optional<std::string> type : {std::optional<std::string>(), std::optional<std::string>("KNOWS"),
                                            std::optional<std::string>("LIKES")}) {
      for (const char* label : {"Person", "Post"}) {
        // No epoch, the store's current epoch (2 once the open-transaction step has advanced it),
        // and epoch 0, when every loaded edge was made.
        for (std::optional<EpochId> epoch : {std::optional<EpochId>(), std::optional<EpochId>(store.current_epoch()),
                                             std::optional<EpochId>(EpochId(0))}) {
          AdjacencyFilter filter;
          filter.epoch = epoch;
          if (type) filter.type_id = store.find_edge_type_id(*type);
          // The plain walk uses the same direction, type and epoch, so the only difference from
          // the labelled walk is the label test.
          store.filtered_edges_of(nodes, dir, filter, plain);
          std::vector<std::tuple<size_t, uint64_t, uint64_t>> want, got;
          for (const auto& e : plain)
            if (store.node_has_label(e.other, label)) want.emplace_back(e.index, e.other.value, e.edge.value);
          // Dereferencing is sound because the Graph constructor created both labels.
          filter.other_labels = {*store.find_label_id(label)};
          store.filtered_edges_of(nodes, dir, filter, labelled);
          for (const auto& e : labelled) got.emplace_back(e.index, e.other.value, e.edge.value);
          // A failed ASSERT here leaves only check_walks, so the test loop has to check for the
          // failure itself.
          ASSERT_EQ(got, want) << step << ": direction " << int(dir) << " type " << type.value_or("-") << " label "
                               << label << " epoch " << (epoch ? std::to_string(epoch->value) : "-");
          // Each node's count must equal the number of expected entries carrying its index.
          std::vector<uint64_t> counts(nodes.size(), 0), want_counts(nodes.size(), 0);
          for (const auto& [i, other, edge] : want) ++want_counts[i];
          store.count_filtered_edges_of(nodes, dir, filter, counts);
          ASSERT_EQ(counts, want_counts) << step << ": counts";
        }
      }
    }
  }
}

// One Graph is carried through every step in order, and all walks are checked after each step.
// Later steps depend on earlier ones: the second step deletes the edge made by the first.
TEST(EndLabels, LabelledWalksMatchTheirTestThroughEveryChange) {
  using Step = std::pair<const char*, std::function<void(Graph&)>>;
  const std::vector<Step> steps{
      {"a KNOWS edge to a post", [](Graph& g) {
         // The first KNOWS edge whose other end is a Post, so the KNOWS type alone no longer
         // decides the label.
         g.store->create_edge_versioned(g.people[0], g.posts[0], "KNOWS", EpochId(0), kSys);
       }},
      {"it deleted again", [](Graph& g) {
         for (auto [other, edge] : g.store->edges_from(g.people[0], EdgeDirection::Outgoing)) {
           auto type = g.store->edge_type(edge);
           // People[0] also LIKES posts[0], so both the other end and the type are needed to pick
           // out only the new KNOWS edge.
           if (other == g.posts[0] && type && type->str() == "KNOWS") {
             EXPECT_TRUE(g.store->delete_edge_at_epoch(edge, EpochId(0)));
           }
         }
       }},
      {"a KNOWS edge between people replaced by one to a post", [](Graph& g) {
         // People[4]'s only KNOWS edge goes to people[5]; its LIKES edge to posts[0] is skipped by
         // the type test.
         for (auto [other, edge] : g.store->edges_from(g.people[4], EdgeDirection::Outgoing)) {
           auto type = g.store->edge_type(edge);
           if (type && type->str() == "KNOWS") {
             EXPECT_TRUE(g.store->delete_edge_at_epoch(edge, EpochId(0)));
           }
         }
         g.store->create_edge_versioned(g.people[4], g.posts[3], "KNOWS", EpochId(0), kSys);
       }},
      {"a post labelled Person too", [](Graph& g) { g.store->add_label(g.posts[1], "Person"); }},
      {"a KNOWS edge by an open transaction", [](Graph& g) {
         // The epoch moves to 2 before the edge is written at epoch 3 by transaction 7, and
         // nothing commits that transaction.
         g.store->advance_epoch_to(EpochId(2));
         g.store->create_edge_versioned(g.people[1], g.posts[2], "KNOWS", EpochId(3), TxId(7));
       }},
      {"that transaction's edges taken back", [](Graph& g) { g.store->discard_uncommitted_versions(TxId(7)); }},
      {"a person's label removed", [](Graph& g) { g.store->remove_label(g.people[2], "Person"); }},
      {"a person deleted", [](Graph& g) { g.store->delete_node_at_epoch(g.people[3], EpochId(2)); }},
  };
  Graph g;
  check_walks(g, "loaded");
  for (const auto& [what, change] : steps) {
    change(g);
    check_walks(g, what);
    // Stops the run after the first fatal mismatch so later steps don't run on a graph that has
    // already failed.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace velmora::core
