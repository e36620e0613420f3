// What a transaction creates or deletes is its own until it commits: other
// statements, transactions and direct reads see the committed graph only,
// and a commit whole. Reads are counted, not timed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "velmora/engine/transaction.h"

namespace velmora::engine {
namespace {

using common::NodeId;
using common::Result;
using namespace testing;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kReads = 2'000;
#else
constexpr int kReads = 20'000;
#endif
constexpr int kRing = 10;   // committed :K nodes in a cycle
constexpr int kBatch = 3;   // :C nodes a transaction inserts at once

int64_t count_of(const Result<QueryResult>& r) {
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? r->rows.at(0).at(0).as_int64() : -1;
}

TEST(TransactionIsolation, OthersSeeOnlyCommittedStatesAndEachCommitWhole) {
  auto db = open_or_die(Config::defaults());
  std::vector<NodeId> ring;
  for (int i = 0; i < kRing; ++i) ring.push_back(*db->create_node(std::vector<std::string>{"K"}));
  for (int i = 0; i < kRing; ++i) ASSERT_TRUE(db->create_edge(ring[i], ring[(i + 1) % kRing], "E").ok());

  // The writer: transactions that insert a batch of :C and commit or roll
  // back, and that delete every node (the ring's edges with them) and
  // insert, then roll back. The committed states: the ring whole, :C a
  // multiple of the batch.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; !done.load(); ++round) {
      auto tx = db->begin_transaction();
      switch (round % 3) {
        case 0:
        case 1:
          ASSERT_TRUE(tx->execute("INSERT (:C), (:C), (:C)").ok());
          ASSERT_TRUE((round % 3 == 0 ? tx->commit() : tx->rollback()).ok());
          break;
        default:
          ASSERT_TRUE(tx->execute("DELETE n").ok());
          ASSERT_TRUE(tx->execute("INSERT (:C)").ok());
          ASSERT_TRUE(tx->rollback().ok());
      }
    }
  });

  std::atomic<int> wrong{0};
  auto reader = [&](bool in_transaction) {
    std::unique_ptr<Transaction> tx;
    auto run = [&](const char* query) {
      if (in_transaction) {
        tx = db->begin_transaction();
        auto r = tx->execute(query);
        (void)tx->rollback();
        return r;
      }
      return db->execute(query);
    };
    for (int i = 0; i < kReads; ++i) {
      bool ok = true;
      switch (i % 5) {
        case 0: ok = count_of(run("MATCH (n:C) RETURN count(n)")) % kBatch == 0; break;
        case 1: ok = count_of(run("MATCH (a:K)-[e:E]->(b:K) RETURN count(e)")) == kRing; break;
        case 2: ok = (db->node_count() - kRing) % kBatch == 0; break;
        case 3: ok = db->edge_count() == size_t{kRing} && db->get_node(ring[i % kRing]).has_value(); break;
        default: ok = count_of(run("MATCH (n:K) RETURN count(n)")) == kRing; break;
      }
      if (!ok) ++wrong;
    }
  };
  std::vector<std::thread> readers;
  for (bool in_transaction : {false, false, true}) readers.emplace_back(reader, in_transaction);
  for (auto& t : readers) t.join();
  done = true;
  writer.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(TransactionIsolation, ATransactionSeesItsOwnWorkAndNoOneElses) {
  auto db = open_or_die(Config::defaults());
  const NodeId k = *db->create_node(std::vector<std::string>{"K"});
  auto t1 = db->begin_transaction();
  auto t2 = db->begin_transaction();
  ASSERT_TRUE(t1->execute("INSERT (:C)").ok());
  EXPECT_EQ(count_of(t1->execute("MATCH (n) RETURN count(n)")), 2);
  EXPECT_EQ(count_of(t2->execute("MATCH (n:C) RETURN count(n)")), 0);
  EXPECT_EQ(count_of(t1->execute("DELETE n")), 2);
  EXPECT_EQ(count_of(t1->execute("MATCH (n) RETURN count(n)")), 0);
  // Another transaction, a statement and the direct reads: as committed.
  EXPECT_EQ(count_of(t2->execute("MATCH (n:K) RETURN count(n)")), 1);
  EXPECT_EQ(count_of(db->execute("MATCH (n) RETURN count(n)")), 1);
  EXPECT_TRUE(db->get_node(k).has_value());
  EXPECT_EQ(db->node_count(), 1u);
  EXPECT_EQ(db->stats().node_count, 1u);
  // What t1 holds stays its own: a conflict, as before.
  EXPECT_FALSE(t2->execute("DELETE n").ok());
  ASSERT_TRUE(t1->commit().ok());
  // t2 reads its snapshot, as when it began: k still there.
  EXPECT_EQ(count_of(t2->execute("MATCH (n) RETURN count(n)")), 1);
  EXPECT_FALSE(db->get_node(k).has_value());
  EXPECT_EQ(db->node_count(), 0u);
  // A commit of creations: seen by all once it returns.
  ASSERT_TRUE(t2->execute("INSERT (:C), (:C)").ok());
  EXPECT_EQ(db->node_count(), 0u);
  ASSERT_TRUE(t2->commit().ok());
  EXPECT_EQ(count_of(db->execute("MATCH (n:C) RETURN count(n)")), 2);
  EXPECT_EQ(db->node_count(), 2u);
}

// Edges deleted after a transaction began are still its snapshot's: every
// way a statement reaches them (a walk, EXISTS answered per row or by a walk
// of the rows' nodes) finds them, with or without writes of its own.
TEST(TransactionIsolation, ASnapshotKeepsTheEdgesDeletedAfterIt) {
  for (bool own_writes : {false, true}) {
    SCOPED_TRACE(own_writes ? "with writes of its own" : "reading only");
    auto db = open_or_die(Config::defaults());
    const NodeId hub = *db->create_node(std::vector<std::string>{"Hub"});
    const NodeId a = *db->create_node(std::vector<std::string>{"L"});
    const NodeId b = *db->create_node(std::vector<std::string>{"L"});
    const auto to_a = *db->create_edge(hub, a, "T");
    ASSERT_TRUE(db->create_edge(hub, b, "T").ok());
    auto tx = db->begin_transaction();
    if (own_writes) {
      ASSERT_TRUE(tx->execute("INSERT (:Own)").ok());
    }
    ASSERT_TRUE(*db->delete_edge(to_a));
    ASSERT_TRUE(*db->delete_node(b));  // with its edge
    const struct {
      const char* query;
      int64_t in_snapshot, now;
    } cases[] = {
        {"MATCH (n:L) WHERE EXISTS { MATCH (n)<-[:T]-() } RETURN count(n)", 2, 0},
        {"MATCH (n:L) WHERE NOT EXISTS { MATCH (n)<-[:T]-() } RETURN count(n)", 0, 1},
        {"MATCH (n) WHERE NOT EXISTS { MATCH (n:L)<-[:T]-() } RETURN count(n)", own_writes ? 2 : 1, 2},
        {"MATCH (n:L) WHERE EXISTS { MATCH (n)<-[]-() } RETURN count(n)", 2, 0},
        {"MATCH (h:Hub)-[:T]->(n) RETURN count(n)", 2, 0},
        {"MATCH (n:L) OPTIONAL MATCH (h)-[e:T]->(n) RETURN count(e)", 2, 0},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(count_of(tx->execute(c.query)), c.in_snapshot) << c.query;
      EXPECT_EQ(count_of(db->execute(c.query)), c.now) << c.query;
    }
  }
}

}  // namespace
}  // namespace velmora::engine
