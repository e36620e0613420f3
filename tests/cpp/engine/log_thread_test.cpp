// What a database in a directory leaves to the log's own thread: forcing the
// log to the disk, rotating its files and recording graph images. A call
// only hands its frames to the operating system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine_test_support.h"
#include "graph_model.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/log_thread.h"

namespace velmora::engine {
namespace {

using namespace testing;
using wal::testing::MemoryFileSystem;
using FsOp = MemoryFileSystem::Op;

const std::string kMeta = "/db/wal/checkpoint.meta";

// Small log files, so that a few hundred calls rotate them many times and
// write several images; the default durability (forcing on the log's thread).
Config small_files(MemoryFileSystem* fs, uint64_t max_log_size) {
  Config config = persistent_config("/db", fs);
  config.max_log_size = max_log_size;
  return config;
}

// Calls with the log's thread keeping up (it is waited for between them, as
// a program that does anything between its calls gives it time): the thread
// makes the next file ahead while the active one fills, and no call does
// anything but hand frames over.
TEST(LogThread, NoCallWaitsOnARotationOrAnImage) {
  MemoryFileSystem fs;
  auto db = open_or_die(small_files(&fs, 16384));
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> watching{true};
  std::mutex mutex;
  std::vector<FsOp> on_caller;  // what the calls did besides handing frames over
  fs.set_op_observer([&](FsOp op) {
    if (!watching.load() || std::this_thread::get_id() != caller || op == FsOp::Write) return;
    std::lock_guard lock(mutex);
    on_caller.push_back(op);
  });
  for (int i = 0; i < 1000; ++i) {
    db->settle_log();
    ASSERT_TRUE(
        db->create_node_with_props(std::vector<std::string>{"P"},
                                   {{"i", common::Value::int64(i)}, {"s", common::Value::string(std::string(100, 'z'))}})
            .ok());
  }
  watching.store(false);
  db->wait_for_image();
  const std::string graph = dump(*db);
  ASSERT_TRUE(db->close().ok());
  db.reset();
  fs.set_op_observer(nullptr);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(on_caller.empty()) << on_caller.size() << " file operations on the calling thread, the first "
                                   << int(on_caller.front());
  }
  // It rotated and imaged all along.
  auto meta = wal::decode_checkpoint_metadata(fs.contents(kMeta));
  ASSERT_TRUE(meta.ok() && meta->image);
  EXPECT_GE(meta->log_sequence, 6u);
  EXPECT_GE(meta->image->start.sequence, 3u);
  EXPECT_EQ(dump(*open_or_die(small_files(&fs, 16384))), graph);
}

// A power loss (what was forced stays, the rest is cut, garbled or lost
// whole) or a death at every file operation of a load that rotates the log
// and writes images in the background, from whichever thread makes it: the directory opens,
// never refused, to the graph as it stood after some prefix of the
// acknowledged calls (a death: all of them, and perhaps the one under way).
TEST(LogThread, APowerLossAtAnyFileOperationOpensToAPrefixOfTheAcknowledgedCalls) {
  std::mt19937_64 rng(5);
  MemoryFileSystem fs;
  auto db = open_or_die(small_files(&fs, 2048));
  GraphModel model;
  std::mt19937_64 ops(9);
  std::vector<std::string> graphs{dump(*db)};  // graphs[k]: once k calls were acknowledged
  struct State {
    std::unique_ptr<MemoryFileSystem> fs;
    bool killed;
    size_t first, last;  // the calls acknowledged when it was taken: any count in [first, last]
  };
  std::mutex mutex;
  std::vector<State> states;
  std::atomic<size_t> acknowledged{0};
  fs.set_observer([&](const MemoryFileSystem& now) {
    const size_t first = acknowledged.load();
    auto killed = now.copy();
    std::lock_guard lock(mutex);
    // A few power losses, each cutting what was not forced its own way.
    std::vector<std::unique_ptr<MemoryFileSystem>> lost_power;
    for (int k = 0; k < 3; ++k) lost_power.push_back(now.crash(rng));
    lost_power.push_back(now.synced_only());
    const size_t last = acknowledged.load() + 1;  // the call under way may be in the files too
    states.push_back({std::move(killed), true, first, last});
    for (auto& lost : lost_power) states.push_back({std::move(lost), false, first, last});
  });
  for (int step = 0; step < 200; ++step) {
    // The log's thread keeping up, so that the rotations are its own, and
    // each image written between two calls.
    db->settle_log();
    db->wait_for_image();
    Op op = random_op(model, ops, true);
    const Outcome outcome = run_op(*db, op);
    if (outcome.ok) apply_op(model, op, outcome);
    graphs.push_back(dump(*db));
    acknowledged.store(graphs.size() - 1);
  }
  db->wait_for_image();
  ASSERT_TRUE(db->close().ok());
  db.reset();
  fs.set_observer(nullptr);
  // After close everything acknowledged is on the disk.
  states.push_back({fs.crash(rng), false, graphs.size() - 1, graphs.size() - 1});
  size_t cut_rotations = 0;
  for (size_t i = 0; i < states.size(); ++i) {
    const State& state = states[i];
    SCOPED_TRACE("state " + std::to_string(i) + (state.killed ? ", killed" : ", power lost") + " after " +
                 std::to_string(state.first) + " calls");
    auto opened = VelmoraDB::with_config(small_files(state.fs.get(), 2048));
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    for (const wal::OpenNote& note : (*opened)->take_open_notes()) {
      if (note.message.starts_with("Set the log file") || note.message.starts_with("Removed the empty log file")) {
        ++cut_rotations;
      }
    }
    const std::string seen = dump(**opened);
    const size_t from = state.killed ? state.first : 0;
    bool known = false;
    for (size_t k = from; k <= state.last && k < graphs.size() && !known; ++k) known = seen == graphs[k];
    ASSERT_TRUE(known) << seen;
  }
  // Some power losses met a rotation that the log's thread had not finished.
  EXPECT_GT(cut_rotations, 0u);
}

// The interval is measured by the thread's clock, here one the test moves
// on: frames handed over and followed by nothing are forced once 100 ms have
// passed since the last forcing began, not before; frames that come longer
// than that after it are forced at once.
TEST(LogThread, UnforcedFramesAreForcedOnceTheIntervalHasPassed) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.create_dirs("/db").ok());
  const std::string path = "/db/log";
  auto opened = fs.open_append(path);
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<wal::WritableFile> file = std::move(opened).value();
  std::atomic<int64_t> now_ms{0};
  wal::LogThread thread(std::chrono::milliseconds(100), [&] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load()));
  });
  thread.set_target(file);
  auto forced = [&] { return fs.contents(path) == fs.durable_contents(path); };
  auto hand_over = [&](std::string_view frames) {
    ASSERT_TRUE(file->write(frames).ok());
    thread.mark_unforced();
  };
  // Waits (generously: the thread may be slow to run) for a forcing that is due.
  auto wait_forced = [&] {
    for (int i = 0; i < 10000 && !forced(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return forced();
  };

  ASSERT_TRUE(file->write("a").ok());
  thread.force_now();  // at 0 ms
  ASSERT_TRUE(thread.drain().ok());
  ASSERT_TRUE(forced());
  now_ms = 30;
  hand_over("b");
  now_ms = 99;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(forced()) << "forced before the interval passed";
  now_ms = 250;
  EXPECT_TRUE(wait_forced()) << "not forced 250 ms after the frames came";
  now_ms = 1000;
  hand_over("c");
  EXPECT_TRUE(wait_forced()) << "frames after a quiet spell not forced";
}

// One change and then nothing: the log's thread forces it, the call itself
// only hands its frames over (the bound by the thread's clock is above; here
// the disk is waited for generously).
TEST(LogThread, AChangeFollowedBySilenceReachesTheDisk) {
  MemoryFileSystem fs;
  auto db = open_or_die(persistent_config("/db", &fs));
  const std::string log = "/db/wal/wal_00000000.log";
  auto forced = [&] { return fs.contents(log) == fs.durable_contents(log); };
  auto wait_forced = [&] {
    for (int i = 0; i < 5000 && !forced(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return forced();
  };
  const auto caller = std::this_thread::get_id();
  std::atomic<int> syncs_on_caller{0};
  fs.set_op_observer([&](FsOp op) {
    if (std::this_thread::get_id() == caller && (op == FsOp::Sync || op == FsOp::DirSync)) ++syncs_on_caller;
  });
  for (int change = 0; change < 2; ++change) {
    SCOPED_TRACE("change " + std::to_string(change));
    ASSERT_TRUE(db->create_node({}).ok());
    EXPECT_TRUE(wait_forced());
  }
  fs.set_op_observer(nullptr);
  EXPECT_EQ(syncs_on_caller.load(), 0);
  ASSERT_TRUE(db->close().ok());
}

}  // namespace
}  // namespace velmora::engine
