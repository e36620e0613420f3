// Readers racing a statement that deletes many nodes and their edges never
// see half of one entity's deletion. Meant to run under the sanitizers too.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "engine_test_support.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::Value;
using namespace testing;

// Runs a query whose first row's first column holds a count and returns it as int64; a failed
// query throws a runtime_error carrying the error text instead of returning a count.
int64_t count_of(VelmoraDB& db, const char* query) {
  auto r = db.execute(query);
  if (!r.ok()) throw std::runtime_error(r.error().to_string());
  return r->rows.at(0).at(0).as_int64();
}

TEST(BulkWriteReaders, NoReaderSeesHalfADeletion) {
  // 5000 nodes and three single-entity readers, plus one count-checking thread; three rounds, each
  // on a freshly opened database.
  constexpr int kNodes = 5000, kReaders = 3;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto db = open_or_die(Config::defaults());
    std::vector<NodeId> nodes;
    for (int i = 0; i < kNodes; ++i)
      nodes.push_back(*db->create_node_with_props(std::vector<std::string>{"P"}, {{"i", Value::int64(i)}}));
    // Each node's edges (out and in, a self-loop now and then), each edge with a property.
    std::vector<std::vector<EdgeId>> edges_of(kNodes);
    std::vector<EdgeId> edges;
    for (int i = 0; i < kNodes; ++i) {
      // Every hundredth node gets a self-loop (j == i); any other node i links to (i * 7 + 1) mod
      // 5000, so i = 3 goes to 22 and i = 4999 to 34994 mod 5000 = 4994. Edges are made in node
      // order, so edges[i] is node i's out edge, with w = i.
      const int j = i % 100 == 0 ? i : (i * 7 + 1) % kNodes;
      const EdgeId e = *db->create_edge_with_props(nodes[i], nodes[j], "R", {{"w", Value::int64(i)}});
      edges.push_back(e);
      edges_of[i].push_back(e);
      // A self-loop is listed once under its node, not twice.
      if (j != i) edges_of[j].push_back(e);
    }

    // The main thread sets done with release only after the delete has returned; the readers load
    // it with acquire and stop.
    std::atomic<bool> done{false};
    std::atomic<int> ready{0};
    std::atomic<int64_t> reads{0};
    std::mutex failure_mutex;
    std::vector<std::string> failures;
    // Under the mutex, keeps only the first five messages any thread reports, so a broken round
    // does not pile up text.
    auto fail = [&](std::string what) {
      std::lock_guard lock(failure_mutex);
      if (failures.size() < 5) failures.push_back(std::move(what));
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        // Each reader in each round gets its own fixed sequence of node picks.
        std::mt19937 rng(round * 10 + r);
        // The main thread waits for every thread to raise this count before it starts the delete,
        // so each thread is already running before the deletion begins.
        ready.fetch_add(1);
        while (!done.load(std::memory_order_acquire)) {
          const int i = static_cast<int>(rng() % kNodes);
          // A node is there whole, or not at all.
          if (auto n = db->get_node(nodes[i])) {
            const auto value = n->get_property("i");
            if (n->labels.size() != 1 || n->labels[0].view() != "P" || !value || *value != Value::int64(i))
              fail("node " + std::to_string(i) + " seen without its labels or property");
          } else {
            // Its edges went before it.
            for (EdgeId e : edges_of[i])
              if (db->get_edge(e)) fail("edge " + std::to_string(e.value) + " seen after its end " + std::to_string(i));
          }
          // Checking w against i ties the edge seen back to its index, so a record mixed with
          // another entity's fields would not pass.
          if (auto e = db->get_edge(edges[i])) {
            const auto w = e->get_property("w");
            if (e->edge_type.view() != "R" || !w || *w != Value::int64(i))
              fail("edge " + std::to_string(i) + " seen without its type or property");
          }
          reads.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    // The counts move with the records: a count taken before a scan is at
    // least what the scan finds, one taken after at most (deletions only).
    std::atomic<int64_t> count_checks{0};
    readers.emplace_back([&] {
      ready.fetch_add(1);
      while (!done.load(std::memory_order_acquire)) {
        const auto nodes_before = static_cast<int64_t>(db->node_count());
        const int64_t labelled_before = count_of(*db, "MATCH (n:P) RETURN count(n)");
        const int64_t scanned = count_of(*db, "MATCH (n:P) WHERE n.i >= 0 RETURN count(n)");
        const int64_t labelled_after = count_of(*db, "MATCH (n:P) RETURN count(n)");
        const auto nodes_after = static_cast<int64_t>(db->node_count());
        // Only deletions happen, so counts can only fall. A scan that finds more than a count
        // taken before it, or fewer than a count taken after it, means a count and the records
        // disagreed at some moment.
        if (!(nodes_before >= scanned && labelled_before >= scanned && scanned >= labelled_after &&
              scanned >= nodes_after))
          fail("node counts " + std::to_string(nodes_before) + "/" + std::to_string(labelled_before) + " then " +
               std::to_string(nodes_after) + "/" + std::to_string(labelled_after) + " around a scan finding " +
               std::to_string(scanned));
        const auto edges_before = static_cast<int64_t>(db->edge_count());
        const int64_t edges_scanned = count_of(*db, "MATCH ()-[e:R]->() WHERE e.w >= 0 RETURN count(e)");
        const auto edges_after = static_cast<int64_t>(db->edge_count());
        if (!(edges_before >= edges_scanned && edges_scanned >= edges_after))
          fail("edge counts " + std::to_string(edges_before) + " then " + std::to_string(edges_after) +
               " around a scan finding " + std::to_string(edges_scanned));
        count_checks.fetch_add(1, std::memory_order_relaxed);
      }
    });
    while (ready.load() < kReaders + 1) std::this_thread::yield();
    // One statement deletes every node; its first result cell is expected to report kNodes.
    auto deleted = db->execute("DELETE n");
    done.store(true, std::memory_order_release);
    // Readers stop only once done is set, and are joined before any check, so failures and the
    // counters are final when read.
    for (auto& t : readers) t.join();
    ASSERT_TRUE(deleted.ok()) << deleted.error().to_string();
    EXPECT_EQ(deleted->rows.at(0).at(0).as_int64(), kNodes);
    EXPECT_EQ(failures, std::vector<std::string>{});
    // Both counters above zero show that each kind of reader finished at least one pass, so an
    // empty failure list means something.
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(count_checks.load(), 0);
    // The counts agree with scans.
    EXPECT_EQ(db->node_count(), 0u);
    EXPECT_EQ(db->edge_count(), 0u);
    EXPECT_EQ(count_of(*db, "MATCH (n) RETURN count(n)"), 0);
    EXPECT_EQ(count_of(*db, "MATCH (n:P) WHERE n.i >= 0 RETURN count(n)"), 0);
    EXPECT_EQ(count_of(*db, "MATCH (a)-[e:R]->(b) RETURN count(e)"), 0);
  }
}

}  // namespace
}  // namespace velmora::engine
