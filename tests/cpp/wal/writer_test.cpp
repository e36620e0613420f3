#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "memory_file_system.h"
#include "test_util.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/log_files.h"
#include "velmora/wal/opening_process.h"
#include "velmora/wal/wal_manager.h"

namespace velmora::wal {
namespace {

using common::Error;
using common::Value;
using testing::frames;
using testing::MemoryFileSystem;
using testing::unhex;

using testing::kDir;
using testing::path_of;

OpenedLog open_mem(MemoryFileSystem& fs, WalDurability durability = WalDurability::batch(),
                   uint64_t max_log_size = kDefaultMaxLogSize) {
  auto opened = WalManager::open(kDir, WalOptions{.durability = durability, .max_log_size = max_log_size, .file_system = &fs});
  EXPECT_TRUE(opened.ok()) << opened.error().to_string();
  return std::move(opened).value();
}

// A record whose frame takes exactly 100 bytes.
WalRecord hundred_byte_record(uint64_t id) {
  return SetNodeProperty{NodeId(id), "k", Value::string(std::string(86, 'x'))};
}

TEST(WalWriter, EndToEndFilesAndCheckpoint) {
  MemoryFileSystem fs;
  auto log = open_mem(fs);
  EXPECT_TRUE(fs.exists(path_of(0)));
  EXPECT_EQ(fs.contents(path_of(0)), "");
  EXPECT_TRUE(log.records.empty());
  EXPECT_FALSE(log.checkpoint.has_value());

  ASSERT_TRUE(log.writer->log(CreateNode{NodeId(0), {"Person"}}).ok());
  ASSERT_TRUE(log.writer->log(TxCommit{TxId(1)}).ok());
  ASSERT_TRUE(log.writer->checkpoint(TxId(1), common::EpochId(0)).ok());
  const std::string expected =
      frames({CreateNode{NodeId(0), {"Person"}}, TxCommit{TxId(1)}, Checkpoint{TxId(1)}});
  EXPECT_EQ(expected.size(), 38u);
  EXPECT_EQ(fs.durable_contents(path_of(0)), expected);

  const std::string meta = fs.durable_contents(join_path(kDir, "checkpoint.meta"));
  ASSERT_EQ(meta.size(), 12u + 9);
  EXPECT_EQ(meta.substr(0, 3), unhex("00 00 FD"));
  EXPECT_EQ(meta[11], '\x01');
  auto decoded = decode_checkpoint_metadata(meta);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->log_length, expected.size());  // the file as the checkpoint left it
  EXPECT_TRUE(fs.durable_entry(join_path(kDir, "checkpoint.meta")));
  EXPECT_FALSE(fs.exists(join_path(kDir, "checkpoint.meta.tmp")));
  EXPECT_EQ(log.writer->last_checkpoint(), 0u);

  log.writer.reset();
  auto again = open_mem(fs);
  EXPECT_EQ(again.records.size(), 3u);
  ASSERT_TRUE(again.checkpoint.has_value());
  EXPECT_EQ(again.checkpoint->tx_id, TxId(1));
  EXPECT_EQ(again.checkpoint->log_sequence, 0u);
}

TEST(WalWriter, ReopenAppendsToTheNewestFile) {
  MemoryFileSystem fs;
  const std::string old = frames({CreateNode{NodeId(1), {}}, TxCommit{TxId(1)}});
  fs.set_contents(path_of(3), old);
  fs.set_contents(path_of(1), "");
  auto log = open_mem(fs);
  EXPECT_EQ(log.writer->current_sequence(), 3u);
  ASSERT_TRUE(log.writer->log(TxCommit{TxId(2)}).ok());
  EXPECT_EQ(fs.contents(path_of(3)), old + frames({TxCommit{TxId(2)}}));
}

TEST(WalWriter, RotatesWhenTheFileReachesItsLimit) {
  MemoryFileSystem fs;
  ASSERT_EQ(frames({hundred_byte_record(1)}).size(), 100u);
  auto log = open_mem(fs, WalDurability::flush_only(), 1000);
  for (uint64_t i = 0; i < 10; ++i) ASSERT_TRUE(log.writer->log(hundred_byte_record(i)).ok());
  EXPECT_EQ(fs.contents(path_of(0)).size(), 1000u);
  // The old file was made durable before the switch, and the new entry too.
  EXPECT_EQ(fs.durable_contents(path_of(0)).size(), 1000u);
  EXPECT_TRUE(fs.durable_entry(path_of(1)));
  EXPECT_EQ(log.writer->current_sequence(), 1u);
  // The new file begins with where the old one ended, durably, and the
  // metadata names the new file.
  const std::string link = frames({PreviousLogFile{0, 1000}});
  EXPECT_EQ(fs.durable_contents(path_of(1)), link);
  auto meta = decode_checkpoint_metadata(fs.durable_contents(join_path(kDir, "checkpoint.meta")));
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->log_sequence, 1u);
  EXPECT_EQ(meta->log_length, link.size());
  ASSERT_TRUE(log.writer->log(hundred_byte_record(10)).ok());
  EXPECT_EQ(fs.contents(path_of(1)), link + frames({hundred_byte_record(10)}));
}

TEST(WalWriter, DurabilityModes) {
  {  // CommitSync: a data record may wait; a commit is synced with all before it.
    MemoryFileSystem fs;
    auto log = open_mem(fs, WalDurability::commit_sync());
    ASSERT_TRUE(log.writer->log(CreateNode{NodeId(1), {}}).ok());
    EXPECT_EQ(fs.durable_contents(path_of(0)), "");
    ASSERT_TRUE(log.writer->log(TxCommit{TxId(1)}).ok());
    EXPECT_EQ(fs.durable_contents(path_of(0)), frames({CreateNode{NodeId(1), {}}, TxCommit{TxId(1)}}));
    EXPECT_EQ(log.writer->records_since_sync(), 0u);
  }
  {  // Batch: the max_records-th record since the last sync forces one.
    MemoryFileSystem fs;
    auto log = open_mem(fs, WalDurability::batch(3600 * 1000, 1000));
    const uint64_t syncs = fs.syncs();
    for (uint64_t i = 0; i < 999; ++i) ASSERT_TRUE(log.writer->log(DeleteNode{NodeId(i)}).ok());
    EXPECT_EQ(log.writer->records_since_sync(), 999u);
    EXPECT_EQ(fs.syncs(), syncs);
    ASSERT_TRUE(log.writer->log(DeleteNode{NodeId(999)}).ok());
    EXPECT_EQ(log.writer->records_since_sync(), 0u);
    EXPECT_EQ(fs.syncs(), syncs + 1);
    EXPECT_EQ(fs.durable_contents(path_of(0)), fs.contents(path_of(0)));
  }
  {  // FlushOnly: every record reaches the OS, nothing is synced, the counter only grows.
    MemoryFileSystem fs;
    auto log = open_mem(fs, WalDurability::flush_only());
    const uint64_t syncs = fs.syncs();
    ASSERT_TRUE(log.writer->log(DeleteNode{NodeId(1)}).ok());
    ASSERT_TRUE(log.writer->log(TxCommit{TxId(1)}).ok());
    EXPECT_EQ(fs.contents(path_of(0)).size(), 20u);
    EXPECT_EQ(fs.syncs(), syncs);
    EXPECT_EQ(log.writer->records_since_sync(), 2u);
    ASSERT_TRUE(log.writer->sync().ok());
    EXPECT_EQ(log.writer->records_since_sync(), 0u);
    EXPECT_EQ(fs.durable_contents(path_of(0)).size(), 20u);
  }
}

// Waits up to 10 s for `done`.
template <class Done>
bool eventually(Done&& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(WalWriter, ForcingInTheBackgroundKeepsItsRuleAndHoldsUpNoAppend) {
  MemoryFileSystem fs;
  auto log = open_mem(fs, WalDurability::background_batch(3600 * 1000, 3));
  // A first frame, made durable before the forcings counted below.
  const std::string first = frames({DeleteNode{NodeId(100)}});
  ASSERT_TRUE(log.writer->log_group(std::vector<WalRecord>{DeleteNode{NodeId(100)}}).ok());
  log.writer->settle();
  ASSERT_TRUE(log.writer->sync().ok());
  // Every forcing of the log's own thread waits here until released.
  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  int forcings = 0;
  bool released = false;
  fs.set_op_observer([&](MemoryFileSystem::Op op) {
    if (std::this_thread::get_id() == caller || op != MemoryFileSystem::Op::Sync) return;
    std::unique_lock lock(mutex);
    ++forcings;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  auto deletions = [](uint64_t from, uint64_t to) {
    std::vector<WalRecord> out;
    for (uint64_t i = from; i < to; ++i) out.push_back(DeleteNode{NodeId(i)});
    return out;
  };
  // The third record makes a forcing due: its frames are with the operating
  // system when the append returns, the disk is not waited for.
  for (const WalRecord& r : deletions(0, 3)) ASSERT_TRUE(log.writer->log(r).ok());
  EXPECT_EQ(log.writer->records_since_sync(), 0u);
  EXPECT_EQ(fs.contents(path_of(0)), first + frames(deletions(0, 3)));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return forcings == 1; }));
  }
  EXPECT_EQ(fs.durable_contents(path_of(0)), first);
  // Appends go on while it is held up, a second forcing falling due too.
  for (const WalRecord& r : deletions(3, 6)) ASSERT_TRUE(log.writer->log(r).ok());
  EXPECT_EQ(fs.contents(path_of(0)), first + frames(deletions(0, 6)));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(eventually([&] { return fs.durable_contents(path_of(0)) == first + frames(deletions(0, 6)); }));
  log.writer.reset();  // its thread ends before the observer goes
  fs.set_op_observer(nullptr);
  EXPECT_EQ(forcings, 2);  // the first, and one for what came while it ran
}

// An image's last step (forcing the log up to where the image begins, and
// naming the image in checkpoint.meta) is the log's thread's: appends go on
// while the disk holds that forcing up.
TEST(WalWriter, RecordingAnImageHoldsUpNoAppend) {
  MemoryFileSystem fs;
  auto log = open_mem(fs, WalDurability::background_batch(3600 * 1000, 1000));
  auto group = [](uint64_t id) { return std::vector<WalRecord>{hundred_byte_record(id), TxCommit{TxId(id)}}; };
  ASSERT_TRUE(log.writer->log_group(group(1)).ok());
  // The log moves on to the file made ahead (asked for by the first try).
  std::optional<LogPosition> start;
  for (int attempt = 0; attempt < 2 && !start; ++attempt) {
    auto cut = log.writer->try_start_image();
    ASSERT_TRUE(cut.ok()) << cut.error().to_string();
    start = *cut;
    log.writer->settle();
  }
  ASSERT_TRUE(start);
  // From here every forcing off this thread waits until released (10 s at most).
  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  bool released = false;
  bool timed_out = false;
  fs.set_op_observer([&](MemoryFileSystem::Op op) {
    if (std::this_thread::get_id() == caller || op != MemoryFileSystem::Op::Sync) return;
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; })) timed_out = true;
  });
  common::Status recorded;
  std::thread image([&] { recorded = log.writer->record_image(ImageRef{*start, 100}, common::EpochId(1), TxId(1)); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held > 0; }));
  }
  for (uint64_t id = 2; id < 6; ++id) ASSERT_TRUE(log.writer->log_group(group(id)).ok());
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(timed_out) << "an append waited for the image's forcing";
    released = true;
  }
  changed.notify_all();
  image.join();
  EXPECT_TRUE(recorded.ok());
  auto meta = decode_checkpoint_metadata(fs.contents(join_path(kDir, "checkpoint.meta")));
  ASSERT_TRUE(meta.ok() && meta->image);
  EXPECT_EQ(meta->image->start, *start);
  log.writer.reset();  // its thread ends before the observer goes
  fs.set_op_observer(nullptr);
}

TEST(WalWriter, AForcingThatFailsInTheBackgroundFailsEveryLaterCall) {
  MemoryFileSystem fs;
  auto log = open_mem(fs, WalDurability::background_batch(3600 * 1000, 2));
  fs.faults().fail_sync_at = fs.syncs() + 1;
  fs.faults().error = EIO;
  const std::vector<WalRecord> acknowledged = {DeleteNode{NodeId(1)}, DeleteNode{NodeId(2)}};
  for (const WalRecord& r : acknowledged) ASSERT_TRUE(log.writer->log(r).ok());
  ASSERT_TRUE(eventually([&] { return log.writer->poisoned().has_value(); }));
  EXPECT_EQ(log.writer->poisoned()->io_error().os_errno, EIO);
  EXPECT_FALSE(log.writer->log(DeleteNode{NodeId(3)}).ok());
  EXPECT_FALSE(log.writer->log_group(std::vector<WalRecord>{TxCommit{TxId(1)}}).ok());
  EXPECT_FALSE(log.writer->sync().ok());
  // What the calls before it acknowledged stays with the operating system.
  EXPECT_EQ(fs.contents(path_of(0)), frames(acknowledged));
}

TEST(WalWriter, CommitGroupsReachTheOperatingSystemInEveryMode) {
  for (auto mode : {WalDurability::batch(3600 * 1000, 1000), WalDurability::commit_sync(),
                    WalDurability::flush_only()}) {
    MemoryFileSystem fs;
    auto log = open_mem(fs, mode);
    const std::vector<WalRecord> group{CreateNode{NodeId(1), {"A"}}, SetNodeProperty{NodeId(1), "k", Value::int64(1)},
                                       TxCommit{TxId(1)}};
    ASSERT_TRUE(log.writer->log_group(group).ok());
    EXPECT_EQ(fs.contents(path_of(0)), frames(group));
    // A lone data record in Batch mode may stay in the buffer; a lone commit may not.
    ASSERT_TRUE(log.writer->log(TxCommit{TxId(2)}).ok());
    EXPECT_EQ(fs.contents(path_of(0)), frames(group) + frames({TxCommit{TxId(2)}}));
  }
}

// Frames encoded beforehand go in as a group: after what waits in the write
// buffer, handed to the operating system before returning, counted as records.
TEST(WalWriter, EncodedFramesAreAppendedAsAGroup) {
  const std::vector<WalRecord> group{CreateNode{NodeId(1), {"A"}}, SetNodeProperty{NodeId(1), "k", Value::int64(1)},
                                     TxCommit{TxId(1)}};
  const std::string encoded = frames(group);
  for (auto mode : {WalDurability::batch(3600 * 1000, 1000), WalDurability::commit_sync(),
                    WalDurability::flush_only()}) {
    MemoryFileSystem fs;
    auto log = open_mem(fs, mode);
    ASSERT_TRUE(log.writer->log(DeleteNode{NodeId(7)}).ok());  // may wait in the buffer
    ASSERT_TRUE(log.writer->log_frames(encoded, group.size()).ok());
    EXPECT_EQ(fs.contents(path_of(0)), frames({DeleteNode{NodeId(7)}}) + encoded);
    ASSERT_TRUE(log.writer->log_frames(encoded, group.size()).ok());
    EXPECT_EQ(fs.contents(path_of(0)), frames({DeleteNode{NodeId(7)}}) + encoded + encoded);
    if (mode.mode == WalDurability::Mode::CommitSync) {
      EXPECT_EQ(fs.durable_contents(path_of(0)), fs.contents(path_of(0)));
    } else if (mode.mode == WalDurability::Mode::FlushOnly) {
      EXPECT_EQ(log.writer->records_since_sync(), 1 + 2 * group.size());
    }
  }
  // A failed write leaves nothing of the group and poisons the writer.
  for (bool partial : {false, true}) {
    MemoryFileSystem fs;
    auto log = open_mem(fs, WalDurability::flush_only());
    ASSERT_TRUE(log.writer->log_frames(encoded, group.size()).ok());
    fs.faults().partial_write = partial;
    fs.faults().fail_write_at = fs.writes() + 1;
    EXPECT_FALSE(log.writer->log_frames(encoded, group.size()).ok());
    fs.faults() = {};
    EXPECT_EQ(fs.contents(path_of(0)), encoded);
    EXPECT_FALSE(log.writer->log_frames(encoded, group.size()).ok());
    EXPECT_FALSE(log.writer->log(TxCommit{TxId(2)}).ok());
  }
}

TEST(WalWriter, LogFilesSortBySequence) {
  MemoryFileSystem fs;
  for (const char* name : {"wal_00000010.log", "wal_00000009.log", "wal_00000002.log", "notes.txt", "foo.log"}) {
    fs.set_contents(join_path(kDir, name), "");
  }
  auto log = open_mem(fs);
  std::vector<std::string> names;
  for (const auto& p : log.writer->log_files()) names.push_back(p.substr(std::string(kDir).size() + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"wal_00000002.log", "wal_00000009.log", "wal_00000010.log"}));
  EXPECT_EQ(log.writer->current_sequence(), 10u);
  fs.faults().fail_list = EACCES;
  EXPECT_TRUE(log.writer->log_files().empty());
}

TEST(WalWriter, OneOpenerAtATime) {
  MemoryFileSystem fs;
  auto first = open_mem(fs);
  auto second = WalManager::open(kDir, WalOptions{.file_system = &fs});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), Error::Kind::Io);
  first.writer.reset();
  EXPECT_TRUE(WalManager::open(kDir, WalOptions{.file_system = &fs}).ok());

  // The same on the real file system, where the lock is a flock.
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_wal_lock_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    auto a = WalManager::open(dir.string());
    ASSERT_TRUE(a.ok()) << a.error().to_string();
    auto b = WalManager::open(dir.string());
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().to_string(), "I/O error: the log directory is in use by another opener");
  }
  EXPECT_TRUE(WalManager::open(dir.string()).ok());
  std::filesystem::remove_all(dir);
}

TEST(WalWriter, PathsAreCheckedAndMadeAbsolute) {
  auto nul = WalManager::open(std::string_view("/tmp/a\0b", 8));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind(), Error::Kind::Io);

  const auto base = std::filesystem::temp_directory_path() / ("velmora_wal_rel_" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "elsewhere");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(base);
  auto log = WalManager::open("db/wal");
  std::filesystem::current_path(base / "elsewhere");
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->writer->dir(), (base / "db/wal").string());
  ASSERT_TRUE(log->writer->checkpoint(TxId(1), common::EpochId(0)).ok());
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(base / "db/wal/checkpoint.meta"));
  EXPECT_FALSE(std::filesystem::exists(base / "elsewhere/db"));
  log->writer.reset();
  std::filesystem::remove_all(base);
}

TEST(WalWriter, ConcurrentGroupsNeverInterleave) {
  MemoryFileSystem fs;
  auto log = open_mem(fs, WalDurability::batch(), 4096);
  constexpr int kThreads = 4;
  constexpr int kGroups = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int g = 0; g < kGroups; ++g) {
        const uint64_t id = uint64_t(t) * 1000 + g;
        const std::vector<WalRecord> group{CreateNode{NodeId(id), {}}, SetNodeProperty{NodeId(id), "t", Value::int64(t)},
                                           TxCommit{TxId(id)}};
        EXPECT_TRUE(log.writer->log_group(group).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  log.writer.reset();
  auto again = open_mem(fs);
  ASSERT_EQ(again.records.size(), size_t{kThreads * kGroups * 3});
  for (size_t i = 0; i < again.records.size(); i += 3) {
    const uint64_t id = std::get<CreateNode>(again.records[i]).id.value;
    EXPECT_EQ(std::get<SetNodeProperty>(again.records[i + 1]).id.value, id);
    EXPECT_EQ(std::get<TxCommit>(again.records[i + 2]).tx_id.value, id);
  }
}

}  // namespace
}  // namespace velmora::wal

namespace velmora::wal {
namespace {

// A forked child shares the opener's log file and holds a copy of its write
// buffer: every append, sync and checkpoint fails there, and dropping the
// writer hands nothing to the file, so that the opener's log holds each of
// its frames once and nothing of the child's.
TEST(WalWriter, AForkedChildNeverWritesTheLog) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_wal_fork_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // Under CommitSync a record without a commit waits in the buffer.
  auto log = WalManager::open(dir.string(), WalOptions{.durability = WalDurability::commit_sync()});
  ASSERT_TRUE(log.ok()) << log.error().to_string();
  const WalRecord node = CreateNode{NodeId(1), {"A"}};
  ASSERT_TRUE(log->writer->log_group(std::vector<WalRecord>{node, TxCommit{TxId(1)}}).ok());
  ASSERT_TRUE(log->writer->log(SetNodeProperty{NodeId(1), "k", Value::int64(1)}).ok());
  const std::string path = (dir / "wal_00000000.log").string();
  auto contents = [&] { return read_all(posix_file_system(), path).value(); };
  const std::string before = contents();
  ASSERT_EQ(before, frames({node, TxCommit{TxId(1)}}));

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // In the child: no gtest assertions, the exit code says what failed.
    const std::string text =
        "Database was opened by process " + std::to_string(::getppid()) + "; after a fork, open it again in this process";
    auto refused = [&](const common::Status& st) {
      return !st.ok() && is_forked_process_error(st.error()) && st.error().to_string() == "I/O error: " + text;
    };
    int failed = 0;
    failed |= refused(log->writer->log(TxCommit{TxId(2)})) ? 0 : 1;
    failed |= refused(log->writer->log_group(std::vector<WalRecord>{node, TxCommit{TxId(2)}})) ? 0 : 2;
    failed |= refused(log->writer->sync()) ? 0 : 4;
    failed |= refused(log->writer->checkpoint(TxId(2), common::EpochId(0))) ? 0 : 8;
    log->writer.reset();  // hands nothing over
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents(), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "checkpoint.meta.tmp"));
  // The opener goes on: its buffered frame reaches the file once.
  ASSERT_TRUE(log->writer->log(TxCommit{TxId(1)}).ok());
  EXPECT_EQ(contents(), frames({node, TxCommit{TxId(1)}, SetNodeProperty{NodeId(1), "k", Value::int64(1)},
                                TxCommit{TxId(1)}}));
  log->writer.reset();
  std::filesystem::remove_all(dir);
}

// Something that is no regular file under a log file's name (a FIFO would
// make a plain open wait for a writer forever, a directory opens for reading)
// is refused by name, at once, by recovery and by the writer alike.
TEST(WalWriter, ALogFileNameHoldingNoRegularFileIsRefusedByName) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_wal_special_" + std::to_string(::getpid()));
  for (const bool fifo : {true, false}) {
    std::filesystem::remove_all(dir);
    {
      auto log = WalManager::open(dir.string(), WalOptions{});
      ASSERT_TRUE(log.ok()) << log.error().to_string();
      ASSERT_TRUE(log->writer->log_group(std::vector<WalRecord>{CreateNode{NodeId(1), {"A"}}, TxCommit{TxId(1)}}).ok());
    }
    const std::string next = (dir / "wal_00000001.log").string();
    if (fifo) {
      ASSERT_EQ(::mkfifo(next.c_str(), 0644), 0);
    } else {
      std::filesystem::create_directory(next);
    }
    const std::string text = "I/O error: \"" + next + "\" is not a regular file";
    auto read = posix_file_system().open_read(next);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().to_string(), text);
    auto append = posix_file_system().open_append(next);
    ASSERT_FALSE(append.ok());
    if (fifo) {
      EXPECT_EQ(append.error().to_string(), text);
    }
    auto log = WalManager::open(dir.string(), WalOptions{});
    ASSERT_FALSE(log.ok());
    EXPECT_EQ(log.error().to_string(), text);
  }
  std::filesystem::remove_all(dir);
}

// A forked child holds no share of a directory lock it inherited: once the
// opener let go of it, the opener and the child can each take it again while
// the child still holds its copy.
TEST(WalWriter, AForkedChildHoldsNoShareOfTheDirectoryLock) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_wal_lock_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto lock = posix_file_system().lock_dir(dir.string());
  ASSERT_TRUE(lock.ok()) << lock.error().to_string();
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char byte = 0;
    (void)!::write(ready[1], "r", 1);  // past the at-fork handlers
    const bool told = ::read(go[0], &byte, 1) == 1;  // the opener let go and took it again, then let go
    const bool locked = posix_file_system().lock_dir(dir.string()).ok();
    ::_exit(told && locked ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_FALSE(posix_file_system().lock_dir(dir.string()).ok());  // held
  lock->reset();
  auto again = posix_file_system().lock_dir(dir.string());
  EXPECT_TRUE(again.ok()) << again.error().to_string();
  if (again.ok()) again->reset();
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::wal

namespace velmora::wal {
namespace {

// Log files made ahead have their blocks set aside so that filling them
// allocates nothing; what is set aside past the end of the file in use is
// given back at close, so a directory holds no more than its files' bytes.
TEST(WalWriter, SpaceSetAsideForAFileMadeAheadIsGivenBackAtClose) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_wal_reserve_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  constexpr uint64_t kMax = 256 * 1024;
  auto log = WalManager::open(dir.string(),
                              WalOptions{.durability = WalDurability::background_batch(), .max_log_size = kMax});
  ASSERT_TRUE(log.ok()) << log.error().to_string();
  const std::string text(1024, 'z');
  auto write = [&](int i) {
    ASSERT_TRUE(log->writer->log(SetNodeProperty{NodeId(i), "k", Value::string(text)}).ok());
  };
  // Past half of a file the next one is asked for; it is made (settle) before
  // the rotation, which then goes on in it. Twice, so that the file in use is
  // one made ahead.
  int i = 0;
  for (uint64_t sequence = log->writer->current_sequence(); log->writer->current_sequence() < sequence + 2;) {
    write(i++);
    if (i % 64 == 0) log->writer->settle();
  }
  for (int n = 0; n < 8; ++n) write(i++);
  log->writer->settle();
  const std::string active = (dir / log_file_name(log->writer->current_sequence())).string();
  auto allocated = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return std::pair<uint64_t, uint64_t>(static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size));
  };
  const auto [held, size] = allocated(active);
  log->writer.reset();
  const auto [after, size_after] = allocated(active);
  EXPECT_EQ(size_after, size);
  if (held < kMax) GTEST_SKIP() << "this file system sets no space aside";
  EXPECT_LE(after, ((size + 4095) / 4096 + 1) * 4096) << "held " << held << " for " << size << " bytes";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::wal
