// Graph images written in the background: the image holds exactly what the
// log before its cut holds, whatever writers, transactions and rollbacks do
// while it is written; callers never wait for it; close finishes it, or
// stops it cleanly when a transaction would hold it up; and close writes an
// image only when the log since the newest one is worth it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "engine_test_support.h"
#include "graph_model.h"
#include "velmora/engine/transaction.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/log_files.h"

namespace velmora::engine {
namespace {

using common::NodeId;
using common::Value;
using namespace testing;
using wal::testing::MemoryFileSystem;

const std::string kMeta = "/db/wal/checkpoint.meta";

std::vector<std::string> files_named(const MemoryFileSystem& fs, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& f : fs.files()) {
    if (f.starts_with(prefix)) out.push_back(f);
  }
  return out;
}
std::vector<std::string> images(const MemoryFileSystem& fs) { return files_named(fs, "/db/wal/graph_"); }

// Every file with its bytes.
std::map<std::string, std::string> snapshot(const MemoryFileSystem& fs) {
  std::map<std::string, std::string> out;
  for (const std::string& f : fs.files()) out[f] = fs.contents(f);
  return out;
}

Config small_logs(MemoryFileSystem* fs) {
  Config config = persistent_config("/db", fs);
  config.durability = wal::WalDurability::commit_sync();
  config.max_log_size = 300;
  return config;
}

std::string reopened(const MemoryFileSystem& fs, const VelmoraDB* live = nullptr) {
  auto copy = fs.copy();
  auto db = open_or_die(small_logs(copy.get()));
  if (live) {
    EXPECT_GE(db->store()->next_node_id(), live->store()->next_node_id());
    EXPECT_GE(db->store()->next_edge_id(), live->store()->next_edge_id());
  }
  return canonical(*db);
}

// Holds the image thread at its first file change (before it copies
// anything out of the store) until released: the thread that changes the
// files and is not the one that made the hold.
class ImageHold {
 public:
  explicit ImageHold(MemoryFileSystem& fs) : fs_(fs), owner_(std::this_thread::get_id()) {
    fs_.set_observer([this](const MemoryFileSystem&) {
      if (std::this_thread::get_id() == owner_) return;
      std::unique_lock lock(mutex_);
      if (held_) return;  // once
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    });
  }
  ~ImageHold() {
    release();
    fs_.set_observer(nullptr);
  }
  bool holding() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  MemoryFileSystem& fs_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// Writes until an image is under way (held), for at most `limit` (a busy
// machine may start the image thread late).
void write_until_held(VelmoraDB& db, ImageHold& hold, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!hold.holding() && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(db.create_node_with_props(std::vector<std::string>{"Pad"}, {{"pad", Value::string(std::string(30, 'p'))}})
                    .ok());
    if (!hold.holding()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(hold.holding());
}

// What the image holds and what the log after it holds add up to the graph
// the process shows, whatever happened after the cut: random writes,
// statements and transactions, and a transaction that began before the cut
// and writes after it, committed or rolled back.
TEST(BackgroundImage, HoldsWhatTheLogBeforeItsCutHolds) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    MemoryFileSystem fs;
    auto db = open_or_die(small_logs(&fs));
    GraphModel model;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 30; ++i) {
      const Op op = random_op(model, rng, true);
      const Outcome outcome = run_op(*db, op);
      if (outcome.ok) apply_op(model, op, outcome);
    }
    db->wait_for_image();
    const std::vector<std::string> before = images(fs);
    // Begun before the cut, writing only after it.
    auto early = db->begin_transaction();
    {
      ImageHold hold(fs);
      write_until_held(*db, hold);
      // The image thread is held before its first copy: everything below
      // happens after the cut, and callers do not wait for the image. The
      // transaction writes first (what others changed after it began it
      // could not change), then the others meet what it holds.
      ASSERT_TRUE(early->execute("INSERT (:Early {k: 1})").ok());
      ASSERT_TRUE(early->execute_plan(set_property_plan("pad", Value::string("early"))).ok());
      if (seed > 2) {
        ASSERT_TRUE(early->execute("DELETE n").ok());  // every node, with its edges
      }
      for (int i = 0; i < 40; ++i) {
        const Op op = random_op(model, rng, true);
        const Outcome outcome = run_op(*db, op);
        if (outcome.ok) apply_op(model, op, outcome);
      }
      hold.release();
      // The image now waits for the transaction's changes to end.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE((seed % 2 ? early->commit() : early->rollback()).ok());
      db->wait_for_image();
    }
    ASSERT_NE(images(fs), before);  // the held image was written and named
    auto meta = wal::decode_checkpoint_metadata(fs.contents(kMeta));
    ASSERT_TRUE(meta.ok() && meta->image);
    EXPECT_EQ("/db/wal/" + wal::image_file_name(meta->image->start.sequence), images(fs).back());
    EXPECT_EQ(reopened(fs, db.get()), canonical(*db));
    // And it goes on from there.
    ASSERT_TRUE(db->create_node({}).ok());
    ASSERT_TRUE(db->close().ok());
    EXPECT_EQ(reopened(fs), canonical(*db));
  }
}

// Close waits for an image under way and writes no second one; with a
// transaction holding changes (which the image would wait for) it stops the
// image instead: its temporary file goes, nothing it covers is removed, and
// no failure is reported.
TEST(BackgroundImage, CloseFinishesAnImageOrStopsItCleanly) {
  for (bool held_by_transaction : {false, true}) {
    SCOPED_TRACE(held_by_transaction ? "a transaction holds changes" : "no transaction");
    MemoryFileSystem fs;
    std::vector<std::string> warnings;
    common::ScopedDiagnosticReceiver receiver([&](const common::DiagnosticEvent& e) {
      if (e.level >= common::DiagnosticLevel::Warn) warnings.push_back(e.message);
    });
    auto db = open_or_die(small_logs(&fs));
    std::unique_ptr<Transaction> tx;
    std::string graph;
    std::vector<std::string> logs_before;
    {
      ImageHold hold(fs);
      write_until_held(*db, hold);
      graph = canonical(*db);
      logs_before = files_named(fs, "/db/wal/wal_");
      if (held_by_transaction) {
        tx = db->begin_transaction();
        ASSERT_TRUE(tx->execute("INSERT (:Held)").ok());
      }
      std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hold.release();
      });
      ASSERT_TRUE(db->close().ok());
      release.join();
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_TRUE(files_named(fs, "/db/wal/graph_").size() <= 1);
    for (const std::string& f : fs.files()) EXPECT_FALSE(f.ends_with(wal::kImageTempSuffix)) << f;
    if (held_by_transaction) {
      EXPECT_TRUE(images(fs).empty());
      for (const std::string& log : logs_before) EXPECT_TRUE(fs.exists(log)) << log;  // nothing it covers went
      ASSERT_TRUE(tx->rollback().ok());
    } else {
      ASSERT_EQ(images(fs).size(), 1u);
      EXPECT_EQ(files_named(fs, "/db/wal/wal_").size(), 1u);  // the files it covers went
    }
    tx.reset();
    db.reset();
    EXPECT_EQ(reopened(fs), graph);
  }
}

// Close costs what changed: with nothing logged since the newest image it
// writes nothing at all; after a few changes it leaves them as a log tail;
// once the tail is worth it (replaying it would cost about as much as
// loading the image), it writes an image. Each reopens to the graph closed.
TEST(BackgroundImage, CloseWritesAnImageOnlyWhenTheTailIsWorthIt) {
  MemoryFileSystem fs;
  Config config = persistent_config("/db", &fs);
  auto db = open_or_die(config);
  std::vector<std::string> ab{"A", "B"};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(db->create_node_with_props(ab, {{"i", Value::int64(i)}, {"s", Value::string("some text")}}).ok());
  }
  ASSERT_TRUE(db->close().ok());
  ASSERT_EQ(images(fs).size(), 1u);  // a first image: the log held the whole graph
  std::string graph = canonical(*db);
  db.reset();

  auto reopen_and_close = [&](const std::function<void(VelmoraDB&)>& change) {
    auto d = open_or_die(config);
    EXPECT_EQ(canonical(*d), graph);
    change(*d);
    graph = canonical(*d);
    EXPECT_TRUE(d->close().ok());
  };

  // Nothing changed: not a byte written.
  auto files = snapshot(fs);
  reopen_and_close([](VelmoraDB&) {});
  EXPECT_EQ(snapshot(fs), files);
  // A transaction that only reads, or rolls back, changes nothing either.
  reopen_and_close([](VelmoraDB& d) {
    auto tx = d.begin_transaction();
    ASSERT_TRUE(tx->execute("MATCH (n:A) RETURN count(n)").ok());
    ASSERT_TRUE(tx->commit().ok());
  });
  EXPECT_EQ(snapshot(fs), files);

  // A few changes: a log tail, the same image.
  const std::string image = images(fs)[0];
  reopen_and_close([](VelmoraDB& d) {
    ASSERT_TRUE(d.set_node_property(NodeId(3), "i", Value::int64(-3)).ok());
    ASSERT_TRUE(d.delete_node(NodeId(4)).ok());
  });
  EXPECT_EQ(images(fs), std::vector<std::string>{image});
  EXPECT_EQ(fs.contents(image), files.at(image));
  // Nothing more: the tail stays, the image too.
  files = snapshot(fs);
  reopen_and_close([](VelmoraDB&) {});
  EXPECT_EQ(snapshot(fs), files);

  // Changes that take longer to replay than the image to load: an image.
  reopen_and_close([&](VelmoraDB& d) {
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(d.set_node_property(NodeId(10 + i), "s", Value::string("changed")).ok());
  });
  ASSERT_EQ(images(fs).size(), 1u);
  EXPECT_NE(images(fs)[0], image);
  EXPECT_EQ(canonical(*open_or_die(config)), graph);
}

}  // namespace
}  // namespace velmora::engine
