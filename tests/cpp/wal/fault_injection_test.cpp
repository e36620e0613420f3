#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "memory_file_system.h"
#include "test_util.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/log_files.h"
#include "velmora/wal/wal_manager.h"

namespace velmora::wal {
namespace {

using common::Error;
using common::Value;
using testing::EventCapture;
using testing::frames;
using testing::MemoryFileSystem;

using testing::kDir;
using testing::path_of;

std::vector<WalRecord> group(uint64_t g) {
  return {CreateNode{NodeId(g), {"L"}}, SetNodeProperty{NodeId(g), "v", Value::int64(int64_t(g))}, TxCommit{TxId(g)}};
}

std::vector<WalRecord> groups(const std::vector<uint64_t>& ids) {
  std::vector<WalRecord> out;
  for (uint64_t g : ids) {
    auto r = group(g);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

common::Result<OpenedLog> open_mem(MemoryFileSystem& fs, WalDurability d = WalDurability::batch(),
                                   uint64_t max_log_size = kDefaultMaxLogSize) {
  return WalManager::open(kDir, WalOptions{.durability = d, .max_log_size = max_log_size, .file_system = &fs});
}

std::string error_text(const common::Status& st) { return st.ok() ? "ok" : st.error().to_string(); }

// The ids of the groups in `records`, which must be whole groups in order.
std::optional<std::vector<uint64_t>> group_ids(const std::vector<WalRecord>& records) {
  std::vector<uint64_t> ids;
  if (records.size() % 3 != 0) return std::nullopt;
  for (size_t i = 0; i < records.size(); i += 3) {
    auto* node = std::get_if<CreateNode>(&records[i]);
    if (!node) return std::nullopt;
    const auto expected = group(node->id.value);
    if (!std::equal(expected.begin(), expected.end(), records.begin() + long(i))) return std::nullopt;
    ids.push_back(node->id.value);
  }
  return ids;
}

TEST(WalFaults, TornTailAtEveryCutPoint) {
  const std::string log = frames(groups({1, 2, 3, 4}));
  const size_t last_three = frames(groups({4})).size();
  for (size_t cut = log.size() - last_three; cut <= log.size(); ++cut) {
    MemoryFileSystem fs;
    fs.set_contents(path_of(0), log.substr(0, cut));
    EventCapture events;
    auto opened = open_mem(fs);
    ASSERT_TRUE(opened.ok()) << cut;
    const std::vector<uint64_t> expected = cut == log.size() ? std::vector<uint64_t>{1, 2, 3, 4}
                                                             : std::vector<uint64_t>{1, 2, 3};
    EXPECT_EQ(group_ids(opened->records), expected) << cut;
    EXPECT_LE(events.events.size(), 1u);

    ASSERT_TRUE(opened->writer->log_group(group(9)).ok());
    opened->writer.reset();
    auto again = open_mem(fs);
    ASSERT_TRUE(again.ok());
    auto with_new = expected;
    with_new.push_back(9);
    EXPECT_EQ(group_ids(again->records), with_new) << cut;
  }
}

TEST(WalFaults, EverySingleBitFlip) {
  auto small_group = [](uint64_t g) { return std::vector<WalRecord>{DeleteNode{NodeId(g)}, TxCommit{TxId(g)}}; };
  std::vector<std::vector<WalRecord>> all;
  std::string log;
  std::vector<size_t> group_end;
  for (uint64_t g = 1; g <= 10; ++g) {
    all.push_back(small_group(g));
    log += frames(all.back());
    group_end.push_back(log.size());
  }
  ASSERT_EQ(log.size(), 200u);
  for (size_t bit = 0; bit < log.size() * 8; ++bit) {
    std::string damaged = log;
    damaged[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    for (bool older : {false, true}) {
      MemoryFileSystem fs;
      fs.set_contents(path_of(0), damaged);
      if (older) fs.set_contents(path_of(1), frames(small_group(11)));
      EventCapture events;
      auto opened = open_mem(fs);
      if (older) {
        ASSERT_FALSE(opened.ok()) << bit;
        EXPECT_EQ(opened.error().kind(), Error::Kind::Storage);
        EXPECT_EQ(fs.contents(path_of(0)), damaged);
        continue;
      }
      // A damaged frame with whole frames after it is refused as it stands;
      // in the last frame it is a torn tail, cut back.
      const size_t frame = bit / 8 / 10;
      if (frame + 1 < 2 * all.size()) {
        ASSERT_FALSE(opened.ok()) << bit;
        const size_t after = 2 * all.size() - frame - 1;
        const std::string at = std::to_string(frame * 10);
        const std::string message = opened.error().to_string();
        EXPECT_TRUE(message.starts_with("Storage error: Storage corruption: WAL corruption detected in "
                                        "\"/db/wal/wal_00000000.log\": the frame at byte " + at + " is damaged ("))
            << message;
        EXPECT_TRUE(message.ends_with(") and " + std::to_string(after) + (after == 1 ? " whole frame follows" : " whole frames follow") +
                                      " it; to open the log as it stood before the damage, cut the file to " + at +
                                      " bytes"))
            << message;
        EXPECT_EQ(fs.files(), std::vector<std::string>{path_of(0)});
        EXPECT_EQ(fs.contents(path_of(0)), damaged);
        continue;
      }
      ASSERT_TRUE(opened.ok()) << bit;
      // Exactly the groups that end before the damaged byte.
      size_t whole = 0;
      while (whole < group_end.size() && group_end[whole] <= bit / 8) ++whole;
      std::vector<WalRecord> expected;
      for (size_t g = 0; g < whole; ++g) expected.insert(expected.end(), all[g].begin(), all[g].end());
      EXPECT_EQ(opened->records, expected) << bit;
    }
  }
}

// Fails the N-th write (clean or after a short write) or the N-th sync, for
// N over a range: the failing call reports the error, the writer stays
// poisoned, and a reopen finds every acknowledged group and nothing torn.
TEST(WalFaults, FailedWritesAndSyncsPoisonTheWriter) {
  struct Fault {
    bool sync;
    bool partial;
    int error;
    bool sticky;
  };
  // ENOSPC stays; EIO happens once, so only the poisoning stops a retry.
  const Fault faults[] = {{false, false, ENOSPC, true}, {false, true, ENOSPC, true},
                          {false, false, EIO, false}, {false, true, EIO, false},
                          {true, false, EIO, false},  {true, false, ENOSPC, true}};
  for (const auto& f : faults) {
    for (uint64_t n = 1; n <= 12; ++n) {
      SCOPED_TRACE(::testing::Message() << "sync=" << f.sync << " partial=" << f.partial << " n=" << n);
      MemoryFileSystem fs;
      auto opened = open_mem(fs, WalDurability::commit_sync(), 400);
      ASSERT_TRUE(opened.ok());
      auto& wal = opened->writer;
      auto& faults = fs.faults();
      faults.error = f.error;
      faults.partial_write = f.partial;
      faults.sticky = f.sticky;
      (f.sync ? faults.fail_sync_at : faults.fail_write_at) = (f.sync ? fs.syncs() : fs.writes()) + n;

      std::vector<uint64_t> acked;
      std::optional<Error> failure;
      for (uint64_t g = 1; g <= 20 && !failure; ++g) {
        auto st = wal->log_group(group(g));
        if (st.ok()) {
          acked.push_back(g);
        } else {
          failure = st.error();
        }
      }
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->kind(), Error::Kind::Io);
      EXPECT_EQ(failure->io_error().os_errno, f.error);
      // Poisoned: appends and syncs keep failing with the stored error.
      EXPECT_EQ(error_text(wal->log_group(group(50))), failure->to_string());
      EXPECT_EQ(error_text(wal->sync()), failure->to_string());
      EXPECT_EQ(error_text(wal->log(TxCommit{TxId(51)})), failure->to_string());

      // The process dies; whatever was written stays.
      auto survivor = fs.copy();
      wal.reset();
      EventCapture events;  // nothing torn is left behind
      auto reopened = open_mem(*survivor, WalDurability::commit_sync(), 400);
      ASSERT_TRUE(reopened.ok()) << reopened.error().to_string();
      EXPECT_TRUE(events.events.empty());
      auto ids = group_ids(reopened->records);
      ASSERT_TRUE(ids.has_value());
      // A failed sync may come after the group's bytes were written.
      const size_t extra = ids->size() - std::min(ids->size(), acked.size());
      EXPECT_LE(extra, f.sync ? 1u : 0u);
      EXPECT_EQ(std::vector<uint64_t>(ids->begin(), ids->begin() + long(acked.size())), acked);

      // Later frames are never stuck behind a partial one.
      ASSERT_TRUE(reopened->writer->log_group(group(99)).ok());
      reopened->writer.reset();
      auto last = open_mem(*survivor);
      ASSERT_TRUE(last.ok());
      auto final_ids = group_ids(last->records);
      ASSERT_TRUE(final_ids.has_value());
      EXPECT_EQ(final_ids->back(), 99u);
      EXPECT_EQ(final_ids->size(), ids->size() + 1);
    }
  }
}

// Power loss: only synced bytes and synced directory entries are certain;
// the rest may be missing, cut or garbled. Every group whose commit preceded
// a completed sync survives, and what survives is a prefix of what was acked.
TEST(WalFaults, SimulatedPowerLoss) {
  const WalDurability modes[] = {WalDurability::commit_sync(), WalDurability::batch(0, 4),
                                 WalDurability::batch(3600 * 1000, 5), WalDurability::flush_only()};
  for (const auto& mode : modes) {
    for (uint64_t seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(::testing::Message() << "mode=" << int(mode.mode) << " seed=" << seed);
      std::mt19937_64 rng(seed);
      auto fs = std::make_unique<MemoryFileSystem>();
      std::vector<uint64_t> expected;  // what the last recovery returned, plus groups acked since
      uint64_t next = 1;
      for (int round = 0; round < 4; ++round) {
        auto opened = open_mem(*fs, mode, 300);
        ASSERT_TRUE(opened.ok()) << opened.error().to_string();
        auto ids = group_ids(opened->records);
        ASSERT_TRUE(ids.has_value());
        expected = *ids;
        size_t durable = expected.size();
        const int steps = 1 + int(rng() % 12);
        for (int s = 0; s < steps; ++s) {
          const uint64_t syncs = fs->syncs();
          if (rng() % 5 == 0) {
            ASSERT_TRUE(opened->writer->sync().ok());
          } else {
            ASSERT_TRUE(opened->writer->log_group(group(next)).ok());
            expected.push_back(next++);
          }
          if (fs->syncs() != syncs) durable = expected.size();
        }
        auto crashed = fs->crash(rng);
        opened->writer.reset();
        fs = std::move(crashed);
        auto check = open_mem(*fs, mode, 300);
        ASSERT_TRUE(check.ok()) << check.error().to_string();
        auto got = group_ids(check->records);
        ASSERT_TRUE(got.has_value());
        ASSERT_GE(got->size(), durable);
        ASSERT_LE(got->size(), expected.size());
        EXPECT_EQ(*got, std::vector<uint64_t>(expected.begin(), expected.begin() + long(got->size())));
      }
    }
  }
}

// Holds up every sync and directory sync made off the thread that built it
// (the log's own thread's) until released, or for 10 s at most (then for
// good, so that a log that waits for its thread is slow, not stuck), and
// keeps what that thread does besides writing and opening files.
class HeldLogThread {
 public:
  using Op = MemoryFileSystem::Op;
  explicit HeldLogThread(MemoryFileSystem& fs) : fs_(fs), caller_(std::this_thread::get_id()) {
    fs_.set_op_observer([this](Op op) { observe(op); });
  }
  // After the writer is gone: the observer goes with this.
  ~HeldLogThread() {
    release();
    fs_.set_op_observer(nullptr);
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  bool timed_out() const {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }
  std::vector<Op> on_caller() const {
    std::lock_guard lock(mutex_);
    return on_caller_;
  }

 private:
  void observe(Op op) {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == caller_) {
      if (op != Op::Write && op != Op::Open) on_caller_.push_back(op);
      return;
    }
    if (op != Op::Sync && op != Op::DirSync) return;
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; })) timed_out_ = released_ = true;
  }

  MemoryFileSystem& fs_;
  const std::thread::id caller_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool timed_out_ = false;
  std::vector<Op> on_caller_;
};

// The log's thread held up in the disk by a forcing (every group is one)
// before it made the next file: the appends that fill file after file make
// each next file themselves and go on,
// waiting for no disk; the thread then forces every file and makes its
// directory entry durable, and checkpoint.meta names the newest.
TEST(WalRotation, ARotationWhoseNextFileIsNotReadyWaitsForNoDisk) {
  MemoryFileSystem fs;
  auto opened = open_mem(fs, WalDurability::background_batch(3600 * 1000, 2), 300);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  auto& writer = opened->writer;
  std::vector<uint64_t> ids;
  {
    HeldLogThread held(fs);
    for (uint64_t g = 1; writer->current_sequence() < 3; ++g) {
      ASSERT_LT(g, 1000u);
      ASSERT_TRUE(writer->log_group(group(g)).ok());
      ids.push_back(g);
    }
    EXPECT_FALSE(held.timed_out()) << "an append waited for the log's thread";
    EXPECT_TRUE(held.on_caller().empty()) << held.on_caller().size() << " file operations on the calling thread";
    for (uint64_t seq = 1; seq <= 3; ++seq) EXPECT_TRUE(fs.exists(path_of(seq))) << seq;
    EXPECT_FALSE(fs.durable_entry(path_of(3)));
    held.release();
    writer->settle();
    for (uint64_t seq = 0; seq <= 3; ++seq) {
      EXPECT_TRUE(fs.durable_entry(path_of(seq))) << seq;
      EXPECT_EQ(fs.durable_contents(path_of(seq)), fs.contents(path_of(seq))) << seq;
    }
    auto meta = decode_checkpoint_metadata(fs.contents(join_path(kDir, "checkpoint.meta")));
    ASSERT_TRUE(meta.ok());
    EXPECT_EQ(meta->log_sequence, 3u);
    writer.reset();  // its thread ends before the observer goes
  }
  auto lost = fs.synced_only();
  auto reopened = open_mem(*lost);
  ASSERT_TRUE(reopened.ok()) << reopened.error().to_string();
  EXPECT_EQ(group_ids(reopened->records), ids);
}

// A power loss at every file operation (keeping only what was synced, or that
// and some of the rest) of rotations whose next file the appends made
// themselves while the log's thread was held up, and of the thread
// finishing them: the log opens, never refused, to a prefix of the
// acknowledged groups.
TEST(WalRotation, APowerLossAtEveryStepOfARotationTheCallerMadeOpensToAPrefix) {
  std::mt19937_64 rng(11);
  MemoryFileSystem fs;
  auto opened = open_mem(fs, WalDurability::background_batch(3600 * 1000, 2), 300);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  auto& writer = opened->writer;
  struct State {
    std::unique_ptr<MemoryFileSystem> fs;
    size_t last;  // groups acknowledged when it was taken, and the one under way
  };
  std::mutex mutex;
  std::vector<State> states;
  std::atomic<size_t> acknowledged{0};
  fs.set_observer([&](const MemoryFileSystem& now) {
    std::lock_guard lock(mutex);
    auto synced = now.synced_only();
    auto crashed = now.crash(rng);
    auto crashed_too = now.crash(rng);
    // Read after the files: a call may have been acknowledged, and the next
    // one begun, while they were taken.
    const size_t last = acknowledged.load() + 1;
    states.push_back({std::move(synced), last});
    states.push_back({std::move(crashed), last});
    states.push_back({std::move(crashed_too), last});
  });
  std::vector<uint64_t> ids;
  auto append = [&](uint64_t g) {
    ASSERT_TRUE(writer->log_group(group(g)).ok());
    ids.push_back(g);
    acknowledged.store(ids.size());
  };
  {
    HeldLogThread held(fs);
    uint64_t g = 1;
    while (writer->current_sequence() < 3 && g < 1000) append(g++);
    EXPECT_FALSE(held.timed_out()) << "an append waited for the log's thread";
    held.release();
    // The thread finishing the rotations while appends go on.
    for (const uint64_t end = g + 20; g < end;) append(g++);
    ASSERT_TRUE(writer->sync().ok());
    writer.reset();  // its thread ends before the observers go
  }
  fs.set_observer(nullptr);
  states.push_back({fs.synced_only(), ids.size()});
  size_t cut_rotations = 0;
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    auto check = open_mem(*states[i].fs);
    ASSERT_TRUE(check.ok()) << check.error().to_string();
    for (const OpenNote& note : check->notes) {
      if (note.message.starts_with("Set the log file") || note.message.starts_with("Removed the empty log file")) {
        ++cut_rotations;
      }
    }
    auto got = group_ids(check->records);
    ASSERT_TRUE(got.has_value());
    ASSERT_LE(got->size(), states[i].last);
    EXPECT_EQ(*got, std::vector<uint64_t>(ids.begin(), ids.begin() + long(got->size())));
  }
  // After the last sync, all of them.
  EXPECT_EQ(group_ids(open_mem(*states.back().fs)->records), ids);
  // Some power losses met a rotation the thread had not finished.
  EXPECT_GT(cut_rotations, 0u);
}

}  // namespace
}  // namespace velmora::wal
