// Whole-database durability: failures of the log's file layer, reopen loops
// against a model, and a process killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine_test_support.h"
#include "graph_model.h"

namespace velmora::engine {
namespace {

using namespace testing;
using wal::testing::MemoryFileSystem;

// The random changes include statements and transactions.
constexpr bool kStatements = true;

struct FaultCase {
  bool on_sync;
  int error;
  bool partial;
};

TEST(Durability, FailedLogWritesFailTheCallAndLoseNothingAcknowledged) {
  const FaultCase cases[] = {{false, ENOSPC, false}, {false, EIO, true}, {true, EIO, false}};
  for (const FaultCase& fc : cases) {
    for (uint64_t n = 1; n <= 24; ++n) {
      SCOPED_TRACE("sync " + std::to_string(fc.on_sync) + " errno " + std::to_string(fc.error) + " N " +
                   std::to_string(n));
      MemoryFileSystem fs;
      GraphModel model;
      std::mt19937_64 rng(n);
      {
        // Some history first, so that the failure meets an existing log.
        auto db = open_or_die(persistent_config("/db", &fs));
        for (int i = 0; i < 5; ++i) {
          Op op = random_op(model, rng, kStatements);
          apply_op(model, op, run_op(*db, op));
        }
      }
      auto& faults = fs.faults();
      faults.error = fc.error;
      faults.partial_write = fc.partial;
      (fc.on_sync ? faults.fail_sync_at : faults.fail_write_at) = (fc.on_sync ? fs.syncs() : fs.writes()) + n;
      Config config = persistent_config("/db", &fs);
      config.durability = wal::WalDurability::batch(100000, 3);  // an fsync every few records
      std::shared_ptr<VelmoraDB> db;
      if (auto opened = VelmoraDB::with_config(config); opened.ok()) db = *opened;
      bool failed = !db;
      if (db) {
        Events events;
        for (int step = 0; step < 30 && !failed; ++step) {
          const std::string before = canonical(*db);
          Op op = random_op(model, rng, kStatements);
          Outcome out = run_op(*db, op);
          if (out.ok) {
            EXPECT_EQ(out.flag, expected_flag(model, op));
            apply_op(model, op, out);
            continue;
          }
          failed = true;
          // Memory is what a reopen will show; the warning event was emitted.
          EXPECT_EQ(canonical(*db), before);
          ASSERT_FALSE(events.list.empty());
          EXPECT_EQ(events.list.back().target, "velmora_engine::database");
          EXPECT_EQ(events.list.back().message.rfind("Failed to log ", 0), 0u) << events.list.back().message;
          // The log is poisoned: every later change fails too.
          EXPECT_FALSE(db->create_node({}).ok());
          EXPECT_FALSE(db->execute("INSERT (:S)").ok());
          EXPECT_FALSE(db->set_node_property(common::NodeId(0), "k", common::Value::int64(1)).ok());
          EXPECT_FALSE(db->close().ok());
        }
        // A close that fails (writing the checkpoint, say) keeps the database open.
        if (!failed) (void)db->close();
      }
      faults = {};
      db.reset();
      db = open_or_die(persistent_config("/db", &fs));
      EXPECT_EQ(canonical(*db), model.canonical());
    }
  }
}

// Rounds of open, random changes, then close, drop or a process death (the
// file system as the operating system holds it, without a close), and reopen.
// What a database in a directory does by default (the Python module's
// VelmoraDB(path)): every change reaches the operating system before its call
// returns, while the log is forced to the disk 100 ms after the last forcing
// (or after 1,000 records), by a thread of the log's own that the change does
// not wait for, and at close.
TEST(Durability, ByDefaultTheLogIsForcedAfter100MsAndAtClose) {
  MemoryFileSystem fs;
  auto db = open_or_die(persistent_config("/db", &fs));
  const std::string log = "/db/wal/wal_00000000.log";
  auto create = [&] { ASSERT_TRUE(db->create_node({}).ok()); };
  auto on_disk = [&] {
    for (int i = 0; i < 1000 && fs.contents(log) != fs.durable_contents(log); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs.contents(log) == fs.durable_contents(log);
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  create();
  EXPECT_TRUE(on_disk());
  // Right after a forcing a change is not forced: it is with the operating
  // system, not on the disk, until 100 ms have passed since the forcing (a
  // stalled machine may let them pass; some change in a row is quick enough).
  bool waited = false;
  for (int i = 0; i < 50 && !waited; ++i) {
    const uint64_t before = fs.syncs();
    create();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // time for a forcing to begin
    waited = fs.syncs() == before && fs.contents(log) != fs.durable_contents(log);
  }
  EXPECT_TRUE(waited);
  ASSERT_TRUE(db->close().ok());
  EXPECT_EQ(fs.contents(log), fs.durable_contents(log));
}

TEST(Durability, ReopenLoopMatchesTheModel) {
  MemoryFileSystem first;
  std::unique_ptr<MemoryFileSystem> dead;  // file systems left by "dead" processes
  MemoryFileSystem* fs = &first;
  GraphModel model;
  std::mt19937_64 rng(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    auto db = open_or_die(persistent_config("/db", fs));
    ASSERT_EQ(canonical(*db), model.canonical());
    const int steps = static_cast<int>(rng() % 25);
    for (int i = 0; i < steps; ++i) {
      Op op = random_op(model, rng, kStatements);
      Outcome out = run_op(*db, op);
      ASSERT_TRUE(out.ok);
      ASSERT_EQ(out.flag, expected_flag(model, op));
      apply_op(model, op, out);
    }
    switch (rng() % 3) {
      case 0: ASSERT_TRUE(db->close().ok()); break;
      case 1: break;  // dropped below: the destructor closes
      case 2: {
        auto copy = fs->copy();  // the process dies: no close
        db.reset();
        dead = std::move(copy);
        fs = dead.get();
        break;
      }
    }
    db.reset();
  }
}

// Writers on several threads, direct changes and statements, change the same
// few entities at once; the log must hold their changes in the order the
// store made them.
TEST(Durability, ConcurrentWritersLogInStoreOrder) {
  MemoryFileSystem fs;
  std::string before;
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(db->create_node({}).ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&db, t] {
        std::mt19937_64 rng(t);
        for (int i = 0; i < 400; ++i) {
          const common::NodeId n(rng() % 12);
          switch (rng() % 5) {
            case 0: (void)db->delete_node(n); break;
            case 1: (void)db->create_node(std::vector<std::string>{"T" + std::to_string(t)}); break;
            case 2: (void)db->remove_node_property(n, "k"); break;
            case 3: (void)db->create_edge(n, common::NodeId(rng() % 12), "E"); break;
            default: (void)db->set_node_property(n, "k", common::Value::int64(t * 1000 + i)); break;
          }
        }
      });
    }
    threads.emplace_back([&db] {
      for (int i = 0; i < 60; ++i) {
        auto r = i % 3 == 2 ? db->execute("INSERT (:S {k: " + std::to_string(i) + "})")
                            : db->execute_plan(set_property_plan("k", common::Value::int64(-i)));
        EXPECT_TRUE(r.ok()) << i;
      }
    });
    for (auto& th : threads) th.join();
    before = canonical(*db);
  }
  auto db = open_or_die(persistent_config("/db", &fs));
  EXPECT_EQ(canonical(*db), before);
}

// A child process makes random direct changes and reports each one that
// returned; it is killed with SIGKILL at a random moment. The reopened
// database must hold every acknowledged change, and the one in flight at
// most.
struct Ack {
  uint32_t index;
  uint8_t flag;
  uint8_t created_count;
  uint64_t id;
  uint64_t next_node;
  uint64_t next_edge;
  uint64_t created[kMaxCreated];

  Outcome outcome() const {
    return Outcome{true, id, flag != 0, std::vector<uint64_t>(created, created + created_count)};
  }
};

// Runs in the child: the model and generator are the parent's, copied by fork.
[[noreturn]] void crash_child(const std::string& path, GraphModel model, std::mt19937_64 rng, int fd) {
  auto opened = VelmoraDB::with_config(persistent_config(path));
  if (!opened.ok()) _exit(3);
  VelmoraDB& db = **opened;
  for (uint32_t i = 0;; ++i) {
    Op op = random_op(model, rng, kStatements);
    Outcome out = run_op(db, op);
    if (!out.ok || out.created.size() > kMaxCreated) _exit(4);
    apply_op(model, op, out);
    Ack ack{i, out.flag, uint8_t(out.created.size()), out.id, db.store()->next_node_id().value,
            db.store()->next_edge_id().value, {}};
    std::copy(out.created.begin(), out.created.end(), ack.created);
    if (write(fd, &ack, sizeof ack) != sizeof ack) _exit(5);
  }
}

TEST(Durability, KilledProcessKeepsEveryAcknowledgedChange) {
  for (uint64_t round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string path = dir.sub("db");
    std::mt19937_64 timing(round);
    GraphModel model;
    std::mt19937_64 rng(1000 + round);
    // The ids the next child starts from: those a fresh open of the log hands out.
    uint64_t next_node = 0, next_edge = 0;
    // Each later life appends to the log its killed predecessor left.
    for (int life = 0; life < 3; ++life) {
      SCOPED_TRACE(life);
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(fds[0]);
        crash_child(path, model, rng, fds[1]);
      }
      close(fds[1]);
      std::this_thread::sleep_for(std::chrono::microseconds(timing() % 30000));
      kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
      std::vector<Ack> acks;
      Ack ack;
      while (read(fds[0], &ack, sizeof ack) == sizeof ack) acks.push_back(ack);
      close(fds[0]);
      for (const Ack& a : acks) {
        Op op = random_op(model, rng, kStatements);
        apply_op(model, op, a.outcome());
        next_node = a.next_node;
        next_edge = a.next_edge;
      }
      auto db = open_or_die(persistent_config(path));
      const std::string got = canonical(*db);
      // The call in flight may have reached the log; the ids it took come next.
      Op op = random_op(model, rng, kStatements);
      if (got != model.canonical()) {
        Outcome out{true, op.kind == Op::Kind::CreateEdge ? next_edge : next_node, expected_flag(model, op), {}};
        for (const Op::Step& step : op.steps)
          if (step.insert) out.created.push_back(next_node + out.created.size());
        apply_op(model, op, out);
        ASSERT_EQ(got, model.canonical()) << "after " << acks.size() << " acknowledged calls";
      }
      next_node = db->store()->next_node_id().value;
      next_edge = db->store()->next_edge_id().value;
    }
  }
}

}  // namespace
}  // namespace velmora::engine
