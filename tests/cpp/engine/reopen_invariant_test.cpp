// The graph a reopen replays is the graph the process shows, at every step of
// random interleavings of transactions with direct calls and auto-commit
// statements on the same entities.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "engine_test_support.h"
#include "graph_model.h"
#include "velmora/engine/transaction.h"
#include "velmora/wal/log_files.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::Value;
using namespace testing;
using wal::testing::MemoryFileSystem;

using Open = std::vector<std::unique_ptr<Transaction>>;

bool is_write_conflict(const common::Error& e) {
  return e.kind() == common::Error::Kind::Transaction &&
         e.transaction_error().kind == common::TransactionError::Kind::WriteConflict;
}

// Small log files: the steps cross many rotations.
Config config_of(MemoryFileSystem* fs) {
  Config config = persistent_config("/db", fs);
  config.max_log_size = 300;
  // Forced by the appending call: a forcing on a thread of its own could hold
  // the in-memory file system's lock when a test forks.
  config.durability = wal::WalDurability::batch();
  // No graph images either: one is copied on a thread of its own under the
  // write mutex, which that thread could hold for ever in a forked child.
  config.graph_images = false;
  return config;
}

// The sequence of the newest log file.
uint64_t newest_sequence(const MemoryFileSystem& fs) {
  uint64_t newest = 0;
  for (const std::string& f : fs.files()) newest = std::max(newest, wal::sequence_from_path(f).value_or(0));
  return newest;
}

// The graph a reopened copy of the log gives back (the files as a killed
// process leaves them). With `live`, also checks that the copy hands out no
// id `live` has handed out.
std::string reopened(const MemoryFileSystem& fs, const VelmoraDB* live = nullptr) {
  auto copy = fs.copy();
  auto db = open_or_die(config_of(copy.get()));
  if (live) {
    EXPECT_GE(db->store()->next_node_id(), live->store()->next_node_id());
    EXPECT_GE(db->store()->next_edge_id(), live->store()->next_edge_id());
  }
  return canonical(*db);
}

// One random step: a transaction begins, runs a statement or ends, or a
// direct call or an auto-commit statement changes the graph. A write
// conflict is a possible outcome; any other failure is not.
common::Status random_step(VelmoraDB& db, Open& open, std::mt19937_64& rng) {
  const uint64_t nodes = db.store()->next_node_id().value + 1;
  const uint64_t edges = db.store()->next_edge_id().value + 1;
  const NodeId node(rng() % nodes);
  const NodeId other(rng() % nodes);
  const EdgeId edge(rng() % edges);
  const Value v = Value::int64(int64_t(rng() % 100));
  switch (rng() % 16) {
    case 0:
      if (open.size() < 3) open.push_back(db.begin_transaction());
      return {};
    case 1:
    case 2: {
      if (open.empty()) return {};
      Transaction& t = *open[rng() % open.size()];
      switch (rng() % 4) {
        case 0: return status_of(t.execute_plan(set_property_plan("k", v)));
        case 1: return status_of(t.execute("DELETE n"));
        default: return status_of(t.execute("INSERT (:T {k: 1})"));
      }
    }
    case 3: {
      if (open.empty()) return {};
      const size_t i = rng() % open.size();
      common::Status st;
      switch (rng() % 3) {
        case 0: st = open[i]->commit(); break;
        case 1: st = open[i]->rollback(); break;
        default: break;  // dropped: rolled back
      }
      open.erase(open.begin() + std::ptrdiff_t(i));
      return st;
    }
    case 4: return status_of(db.create_node_with_props(std::vector<std::string>{"D"}, {{"k", v}}));
    case 5: {
      common::Status st = status_of(db.create_edge_with_props(node, other, "R", {{"w", v}}));
      // An end that names no visible node is refused.
      if (!st.ok() && st.error().kind() == common::Error::Kind::NodeNotFound &&
          !(db.get_node(node) && db.get_node(other))) {
        return {};
      }
      return st;
    }
    case 6: return status_of(db.delete_node(node));
    case 7: return status_of(db.delete_edge(edge));
    case 8:
    case 9: return status_of(db.set_node_property(node, "k", v));
    case 10: return status_of(db.set_edge_property(edge, "w", v));
    case 11: return status_of(db.remove_node_property(node, "k"));
    case 12: return status_of(db.remove_edge_property(edge, "w"));
    case 13: return status_of(db.execute("INSERT (:S {k: 2})"));
    case 14: return rng() % 3 == 0 ? status_of(db.execute("DELETE n")) : common::Status{};
    default: return status_of(db.execute_plan(set_property_plan("k", v)));
  }
}

// In a forked child: ends every open transaction (commit or rollback) and
// compares the graph with a reopened copy of the log. The exit status says
// whether they agree.
bool agrees_once_ended(VelmoraDB& db, MemoryFileSystem& fs, Open& open, bool commit) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    for (auto& t : open) {
      if (!(commit ? t->commit() : t->rollback()).ok()) _exit(2);
    }
    const std::string live = canonical(db);
    auto copy = fs.copy();
    auto again = open_or_die(config_of(copy.get()));
    const std::string replayed = canonical(*again);
    if (live != replayed) std::fprintf(stderr, "live:\n%s\nreopened:\n%s\n", live.c_str(), replayed.c_str());
    // Ids the transactions were handed stay taken once they ended.
    const bool ids_kept = again->store()->next_node_id() >= db.store()->next_node_id() &&
                          again->store()->next_edge_id() >= db.store()->next_edge_id();
    _exit(live == replayed && ids_kept ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReopenInvariant, AfterEveryStepOfARandomInterleaving) {
  size_t conflicts = 0;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    MemoryFileSystem fs;
    auto db = open_or_die(config_of(&fs));
    std::mt19937_64 rng(seed);
    Open open;
    for (int step = 0; step < 150; ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      common::Status st = random_step(*db, open, rng);
      if (!st.ok()) {
        ASSERT_TRUE(is_write_conflict(st.error())) << st.error().to_string();
        ++conflicts;
      }
      if (open.empty()) {
        ASSERT_EQ(canonical(*db), reopened(fs, db.get()));
      } else {
        // Whatever becomes of the open transactions, memory and log agree.
        ASSERT_TRUE(agrees_once_ended(*db, fs, open, true));
        ASSERT_TRUE(agrees_once_ended(*db, fs, open, false));
      }
    }
    EXPECT_GE(newest_sequence(fs), 3u);  // the log rotated
  }
  EXPECT_GT(conflicts, 10u);  // the interleavings did meet the rule
}

// The log files and their lengths.
std::map<std::string, size_t> log_lengths(const MemoryFileSystem& fs) {
  std::map<std::string, size_t> out;
  for (const std::string& f : fs.files()) {
    if (f.starts_with("/db/wal/wal_")) out[f] = fs.contents(f).size();
  }
  return out;
}

// Lives of a process that is killed and whose successor reopens the log and
// goes on: sometimes in the middle of writing a step's records (the newest
// file ends in a torn frame), sometimes with transactions open. Each
// successor starts from the graph the dead process had acknowledged, and
// from then on live and reopened graphs agree after every step, across the
// rotations before and after each kill.
TEST(ReopenInvariant, ThroughKillsTornWritesAndRotations) {
  size_t torn = 0;
  size_t killed_open = 0;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    std::mt19937_64 rng(seed * 7919);
    auto fs = std::make_unique<MemoryFileSystem>();
    std::string acknowledged;  // what the next life must start from
    for (int life = 0; life < 8; ++life) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " life " + std::to_string(life));
      auto db = open_or_die(config_of(fs.get()));
      if (life > 0) {
        ASSERT_EQ(canonical(*db), acknowledged);
      }
      Open open;
      const int steps = 10 + int(rng() % 30);
      for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        common::Status st = random_step(*db, open, rng);
        ASSERT_TRUE(st.ok() || is_write_conflict(st.error())) << st.error().to_string();
        if (open.empty()) {
          ASSERT_EQ(canonical(*db), reopened(*fs, db.get()));
        }
      }
      std::unique_ptr<MemoryFileSystem> dead;
      if (rng() % 2 == 0) {
        // Killed while appending a creation's records: the newest file keeps
        // only part of them, and the creation was never acknowledged.
        for (auto& t : open) ASSERT_TRUE(t->rollback().ok());
        open.clear();
        acknowledged = canonical(*db);
        const std::map<std::string, size_t> before = log_lengths(*fs);
        ASSERT_TRUE(db->create_node_with_props(std::vector<std::string>{"Torn"}, {{"k", Value::int64(life)}}).ok());
        dead = fs->copy();
        const std::map<std::string, size_t> after = log_lengths(*fs);
        const std::string newest = after.rbegin()->first;
        if (after.size() == before.size()) {
          const size_t start = before.at(newest);
          dead->set_contents(newest, dead->contents(newest).substr(0, start + 1 + rng() % (after.at(newest) - start - 1)));
          ++torn;
        } else {
          acknowledged = canonical(*db);  // rotated after it: the creation is whole
        }
      } else {
        dead = fs->copy();
        // Open transactions die with the process.
        killed_open += !open.empty();
        for (auto& t : open) ASSERT_TRUE(t->rollback().ok());
        acknowledged = canonical(*db);
      }
      open.clear();
      db.reset();
      fs = std::move(dead);
    }
    EXPECT_GE(newest_sequence(*fs), 5u);  // rotated in several lives
  }
  EXPECT_GT(torn, 3u);
  EXPECT_GT(killed_open, 3u);
}

// Lives that end in close() rather than a kill, with images written in the
// background as the log files fill: each reopens to the graph the last one
// showed when it closed (with transactions still open, whatever they held
// is gone), ids included; a life that changes nothing after a close that
// could write the image it wanted (no transaction held changes then) leaves
// every file as it was.
TEST(ReopenInvariant, ThroughClosesWithAndWithoutChanges) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    std::mt19937_64 rng(seed * 104729);
    MemoryFileSystem fs;
    std::string closed;
    uint64_t next_node = 0, next_edge = 0;
    size_t idle = 0;
    bool settled = false;  // the last close had no transaction holding changes
    for (int life = 0; life < 15; ++life) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " life " + std::to_string(life));
      std::map<std::string, std::string> files;
      for (const std::string& f : fs.files()) files[f] = fs.contents(f);
      auto db = open_or_die(config_of(&fs));
      if (life > 0) {
        ASSERT_EQ(canonical(*db), closed);
        EXPECT_GE(db->store()->next_node_id().value, next_node);
        EXPECT_GE(db->store()->next_edge_id().value, next_edge);
      }
      Open open;
      const int steps = life % 3 == 2 ? 0 : int(rng() % 60);
      for (int step = 0; step < steps; ++step) {
        common::Status st = random_step(*db, open, rng);
        ASSERT_TRUE(st.ok() || is_write_conflict(st.error())) << st.error().to_string();
      }
      // Transactions still open when it closes (at times) hold changes that
      // were never part of the graph it closes with.
      const bool close_first = life % 3 == 0 && rng() % 2 == 0;
      const bool was_settled = settled;
      settled = !close_first || open.empty();
      if (close_first) {
        ASSERT_TRUE(db->close().ok());
      }
      for (auto& t : open) ASSERT_TRUE(t->rollback().ok());
      open.clear();
      closed = canonical(*db);
      next_node = db->store()->next_node_id().value;
      next_edge = db->store()->next_edge_id().value;
      if (!close_first) {
        ASSERT_TRUE(db->close().ok());
      }
      db.reset();
      if (steps == 0 && was_settled) {
        ++idle;
        std::map<std::string, std::string> after;
        for (const std::string& f : fs.files()) after[f] = fs.contents(f);
        EXPECT_EQ(after, files);
      }
    }
    EXPECT_EQ(canonical(*open_or_die(config_of(&fs))), closed);
    EXPECT_GE(idle, 4u);
  }
}

// The same kinds of writers on several threads at once.
TEST(ReopenInvariant, ConcurrentTransactionsDirectCallsAndStatements) {
  MemoryFileSystem fs;
  auto db = open_or_die(persistent_config("/db", &fs));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(db->create_node({}).ok());
  std::atomic<int> conflicts{0};
  std::atomic<int> failures{0};
  auto count = [&](const common::Status& st) {
    if (st.ok()) return;
    (is_write_conflict(st.error()) ? conflicts : failures).fetch_add(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(100 + t);
      for (int i = 0; i < 120; ++i) {
        auto tx = db->begin_transaction();
        for (uint64_t s = 1 + rng() % 3; s > 0; --s) {
          switch (rng() % 3) {
            case 0: count(status_of(tx->execute("INSERT (:T)"))); break;
            case 1: count(status_of(tx->execute_plan(set_property_plan("k", Value::int64(t))))); break;
            default: count(status_of(tx->execute("DELETE n"))); break;
          }
        }
        switch (rng() % 3) {
          case 0: count(tx->commit()); break;
          case 1: count(tx->rollback()); break;
          default: break;
        }
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(t);
      for (int i = 0; i < 400; ++i) {
        const NodeId n(rng() % 40);
        switch (rng() % 6) {
          case 0: count(status_of(db->delete_node(n))); break;
          case 1: count(status_of(db->create_node(std::vector<std::string>{"D"}))); break;
          case 2: count(status_of(db->remove_node_property(n, "k"))); break;
          case 3: {
            common::Status st = status_of(db->create_edge(n, NodeId(rng() % 40), "E"));
            if (st.ok() || st.error().kind() != common::Error::Kind::NodeNotFound) count(st);
            break;
          }
          case 4: count(status_of(db->delete_edge(EdgeId(rng() % 40)))); break;
          default: count(status_of(db->set_node_property(n, "k", Value::int64(i)))); break;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 60; ++i) {
      count(status_of(i % 3 == 2 ? db->execute("INSERT (:S {k: " + std::to_string(i) + "})")
                                 : db->execute_plan(set_property_plan("k", Value::int64(-i)))));
      if (i % 20 == 19) count(status_of(db->execute("DELETE n")));
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(canonical(*db), reopened(fs));
}

}  // namespace
}  // namespace velmora::engine
