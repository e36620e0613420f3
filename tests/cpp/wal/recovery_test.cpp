#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "memory_file_system.h"
#include "test_util.h"
#include "velmora/wal/log_files.h"
#include "velmora/wal/recovery.h"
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

std::vector<WalRecord> recover(MemoryFileSystem& fs) {
  auto r = WalRecovery(kDir, fs).recover_internal(std::nullopt);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? r->records : std::vector<WalRecord>{};
}

common::Result<OpenedLog> open_mem(MemoryFileSystem& fs) {
  return WalManager::open(kDir, WalOptions{.file_system = &fs});
}

const WalRecord kNode1 = CreateNode{NodeId(1), {"A"}};
const WalRecord kNode2 = CreateNode{NodeId(2), {}};
const WalRecord kProp = SetNodeProperty{NodeId(1), "k", Value::int64(7)};
const WalRecord kCommit = TxCommit{TxId(1)};
const WalRecord kAbort = TxAbort{TxId(1)};
const WalRecord kCheckpoint = Checkpoint{TxId(1)};
const WalRecord kReserve = ReserveIds{NodeId(5), EdgeId(2)};

TEST(WalRecovery, CommittedRecordsOnly) {
  struct Case {
    std::vector<std::vector<WalRecord>> files;
    std::vector<WalRecord> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{kNode1, kProp, kCommit}}, {kNode1, kProp, kCommit}},
      {{{kNode1, kProp}}, {}},
      {{{kNode1, kAbort, kNode2, kCommit}}, {kNode2, kCommit}},
      {{{kNode1, kCheckpoint, kCommit}}, {kCheckpoint, kCommit}},
      {{{kNode1, kProp}, {kCommit, kNode2}}, {kNode1, kProp, kCommit}},
      // Id counters stand alone: no commit needs to follow them.
      {{{kNode1, kReserve, kProp}}, {kReserve}},
      {{{kNode1, kReserve, kAbort, kNode2, kCommit}}, {kReserve, kNode2, kCommit}},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    ASSERT_TRUE(fs.create_dirs(kDir).ok());
    for (size_t i = 0; i < c.files.size(); ++i) fs.set_contents(path_of(i), frames(c.files[i]));
    EventCapture events;
    EXPECT_EQ(recover(fs), c.expected);
    EXPECT_TRUE(events.events.empty());
  }
  MemoryFileSystem missing;
  EXPECT_TRUE(recover(missing).empty());
}

TEST(WalRecovery, ReadsFilesInSequenceOrder) {
  MemoryFileSystem fs;
  // By name bytes wal_100000000.log would come before wal_99999999.log.
  fs.set_contents(join_path(kDir, "wal_99999999.log"), frames({kNode1}));
  fs.set_contents(join_path(kDir, "wal_100000000.log"), frames({kNode2}));
  fs.set_contents(join_path(kDir, "wal_100000001.log"), frames({kCommit}));
  EXPECT_EQ(recover(fs), (std::vector<WalRecord>{kNode1, kNode2, kCommit}));
  auto opened = open_mem(fs);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->writer->current_sequence(), 100000001u);
}

// Only the names the writer makes are log files: any other file is not read,
// not counted for the newest sequence, and left as it is.
TEST(WalRecovery, StrayFilesAreLeftAlone) {
  const std::string stray = frames({kProp, CreateNode{NodeId(9), {"Y"}}, kCommit});
  const char* const names[] = {"wal_0.log", "wal_1.log", "old.log", "wal_00000000 (copy).log", "wal_00000000.log.log",
                               "wal_000000001.log", "wal_+0000001.log", "wal_99999999.log.bak", "notes.txt"};
  MemoryFileSystem fs;
  fs.set_contents(path_of(0), frames({kNode1, kCommit}));
  for (const char* name : names) fs.set_contents(join_path(kDir, name), stray);
  EventCapture events;
  auto opened = open_mem(fs);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  EXPECT_EQ(opened->records, (std::vector<WalRecord>{kNode1, kCommit}));
  EXPECT_EQ(opened->writer->current_sequence(), 0u);
  EXPECT_TRUE(events.events.empty());
  ASSERT_TRUE(opened->writer->log_group(std::vector<WalRecord>{kNode2, kCommit}).ok());
  opened->writer.reset();
  for (const char* name : names) EXPECT_EQ(fs.contents(join_path(kDir, name)), stray) << name;
  EXPECT_EQ(fs.contents(path_of(0)), frames({kNode1, kCommit, kNode2, kCommit}));
}

TEST(WalRecovery, StrayBytesAtTheEndAreNoDamage) {
  MemoryFileSystem fs;
  const std::string good = frames({kNode1, kCommit});
  fs.set_contents(path_of(0), good + "\x01\x02");
  fs.set_contents(path_of(1), frames({kNode2, kCommit}) + "\x05");
  EventCapture events;
  auto opened = open_mem(fs);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->records.size(), 4u);
  EXPECT_TRUE(events.events.empty());
  // The newest file is cut back before anything is appended to it.
  EXPECT_EQ(fs.durable_contents(path_of(1)), frames({kNode2, kCommit}));
  EXPECT_EQ(fs.contents(path_of(0)), good + "\x01\x02");
}

TEST(WalRecovery, DamageInTheNewestFileEndsTheLog) {
  MemoryFileSystem fs;
  std::string bytes = frames({kNode1, kCommit, kNode2, kProp});
  const size_t valid = frames({kNode1, kCommit, kNode2}).size();
  bytes[bytes.size() - 2] ^= 0x10;  // breaks the checksum of the last frame
  fs.set_contents(path_of(0), bytes);
  EventCapture events;
  auto opened = open_mem(fs);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->records, (std::vector<WalRecord>{kNode1, kCommit}));
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].level, common::DiagnosticLevel::Warn);
  EXPECT_EQ(events.events[0].target, "velmora_adapters::storage::wal::recovery");
  EXPECT_EQ(events.events[0].message,
            "WAL corruption detected in \"/db/wal/wal_00000000.log\": "
            "Storage error: Storage corruption: WAL checksum mismatch");
  // Cut back to the last whole valid frame, then the pending node creation
  // is aborted for good before anything new can commit it.
  EXPECT_EQ(fs.durable_contents(path_of(0)), bytes.substr(0, valid) + frames({TxAbort{common::kSystemTx}}));

  ASSERT_TRUE(opened->writer->log_group(std::vector<WalRecord>{kProp, kCommit}).ok());
  opened->writer.reset();
  auto again = open_mem(fs);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->records, (std::vector<WalRecord>{kNode1, kCommit, kProp, kCommit}));
}

// Files large enough to be decoded ahead on threads: transactions of every
// size, spanning the blocks the threads decode and the two files, aborted,
// left open at the end, and records handed on alone (id counters,
// checkpoints), come out as a plain walk of the records says; so does the
// newest file torn inside a transaction.
TEST(WalRecovery, LargeFilesHandOnTheCommittedRecords) {
  std::mt19937_64 rng(7);
  std::vector<WalRecord> log;
  std::vector<size_t> group_ends;
  uint64_t id = 0;
  auto add_group = [&](size_t n, bool with_reserve) {
    for (size_t k = 0; k < n; ++k, ++id) {
      switch (rng() % 3) {
        case 0: log.push_back(CreateNode{NodeId(id), {"L" + std::to_string(id % 5)}}); break;
        case 1: log.push_back(SetNodeProperty{NodeId(id), "p", Value::string(std::string(20 + id % 40, 'a'))}); break;
        default: log.push_back(CreateEdge{EdgeId(id), NodeId(id), NodeId(id / 2), "E"}); break;
      }
      if (with_reserve && k == n / 2) log.push_back(ReserveIds{NodeId(id), EdgeId(id)});
    }
    const uint64_t end = rng() % 10;
    if (end == 0) log.push_back(TxAbort{TxId(id)});
    else log.push_back(TxCommit{TxId(id)});
    if (end == 1) log.push_back(Checkpoint{TxId(id)});
    group_ends.push_back(log.size());
  };
  for (size_t bytes = 0; bytes < (size_t{21} << 20) / 2;) {
    const uint64_t kind = rng() % 50;
    const size_t from = log.size();
    add_group(kind == 0 ? 40'000 : kind < 10 ? 1 + rng() % 4000 : 1 + rng() % 12, rng() % 4 == 0);
    bytes += frames(std::vector<WalRecord>(log.begin() + from, log.end())).size();
  }
  // The first file ends inside the first transaction of many records after
  // its first 5 MiB.
  size_t first_file_records = 0;
  for (size_t g = 1, bytes = 0; first_file_records == 0; ++g) {
    const std::vector<WalRecord> group(log.begin() + group_ends[g - 1], log.begin() + group_ends[g]);
    bytes += frames(group).size();
    if (bytes > (size_t{5} << 20) && group.size() > 100) first_file_records = group_ends[g - 1] + group.size() / 2;
  }
  log.push_back(CreateNode{NodeId(id), {}});  // left open
  log.push_back(SetNodeProperty{NodeId(id), "p", Value::int64(1)});
  const std::vector<WalRecord> first(log.begin(), log.begin() + first_file_records);
  const std::vector<WalRecord> second(log.begin() + first_file_records, log.end());
  ASSERT_GE(frames(first).size(), size_t{4} << 20);
  ASSERT_GE(frames(second).size(), size_t{4} << 20);

  auto committed = [](const std::vector<WalRecord>& records) {
    std::vector<WalRecord> out, pending;
    for (const auto& r : records) {
      if (std::holds_alternative<TxCommit>(r)) {
        out.insert(out.end(), pending.begin(), pending.end());
        out.push_back(r);
        pending.clear();
      } else if (std::holds_alternative<TxAbort>(r)) {
        pending.clear();
      } else if (std::holds_alternative<Checkpoint>(r)) {
        out.push_back(r);
        pending.clear();
      } else if (std::holds_alternative<ReserveIds>(r)) {
        out.push_back(r);
      } else {
        pending.push_back(r);
      }
    }
    return out;
  };
  {
    MemoryFileSystem fs;
    fs.set_contents(path_of(0), frames(first));
    fs.set_contents(path_of(1), frames(second));
    auto r = WalRecovery(kDir, fs).recover_internal(std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_TRUE(r->records == committed(log));
    EXPECT_EQ(r->discarded_records, 2u);
    EXPECT_FALSE(r->damaged_tail.has_value());
  }
  // Torn in the middle of the newest file's largest transaction.
  size_t torn_group = 0;  // the largest transaction of the newest file
  for (size_t g = 1; g < group_ends.size(); ++g) {
    const size_t n = group_ends[g] - group_ends[g - 1];
    if (group_ends[g - 1] >= first_file_records && (torn_group == 0 || n > group_ends[torn_group] - group_ends[torn_group - 1])) {
      torn_group = g;
    }
  }
  ASSERT_GT(group_ends[torn_group] - group_ends[torn_group - 1], 20'000u);
  const size_t torn_at = (group_ends[torn_group - 1] + group_ends[torn_group]) / 2;
  const std::vector<WalRecord> kept(log.begin() + first_file_records, log.begin() + torn_at);
  MemoryFileSystem fs;
  fs.set_contents(path_of(0), frames(first));
  fs.set_contents(path_of(1), frames(kept) + frames({log[torn_at]}).substr(0, 9));
  EventCapture events;
  auto r = WalRecovery(kDir, fs).recover_internal(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_TRUE(r->records == committed(std::vector<WalRecord>(log.begin(), log.begin() + torn_at)));
  ASSERT_TRUE(r->damaged_tail.has_value());
  EXPECT_EQ(r->damaged_tail->valid_end, frames(kept).size());
}

// A bad frame in the newest file with whole frames after it is no torn tail:
// those frames were written, and may have been acknowledged. The open is
// refused, naming the file, the frame's offset and how many whole frames
// follow it, and changes nothing; cut at that offset the log opens as it
// stood before the damage. So in a file of its own and in the newest file of
// a rotated log.
TEST(WalRecovery, DamageWithWholeFramesAfterItIsRefused) {
  const std::vector<WalRecord> log = {kNode1, kCommit, kNode2, kProp, kCommit, kNode1, kCommit};
  std::vector<size_t> ends;
  for (size_t i = 1; i <= log.size(); ++i) ends.push_back(frames({log.begin(), log.begin() + i}).size());
  const std::string good = frames(log);
  const size_t s = ends[1], e = ends[2];  // the frame of kNode2
  auto with_length = [&](uint32_t n) {
    std::string out = good;
    out.replace(s, 4, std::string(reinterpret_cast<const char*>(&n), 4));
    return out;
  };
  struct Damage {
    const char* name;
    std::string bytes;
    const char* text;
  };
  std::string flipped = good;
  flipped[s + 5] ^= 0x01;
  const Damage damages[] = {
      {"a payload bit flipped", flipped, "Storage error: Storage corruption: WAL checksum mismatch"},
      {"its length grown", with_length(static_cast<uint32_t>(e - s - 7)),
       "Storage error: Storage corruption: WAL checksum mismatch"},
      {"a length beyond the file", with_length(0xFFFFFF00u), "I/O error: unexpected end of file"},
      {"undecodable, its checksum right",
       good.substr(0, s) + testing::raw_frame("\x0D" + good.substr(s + 5, e - s - 9)) + good.substr(e),
       "Serialization error: invalid value: integer `13`, expected variant index 0 <= i < 13"},
      {"zeroed", good.substr(0, s) + std::string(e - s, '\0') + good.substr(e), "Serialization error: "},
      {"cut short", good.substr(0, s + 6) + good.substr(e), "Storage error: Storage corruption: WAL checksum mismatch"},
  };
  const std::string older = frames({kNode2, kCommit});
  for (bool rotated : {false, true}) {
    const std::string head = rotated ? frames({PreviousLogFile{0, older.size()}}) : "";
    const uint64_t newest = rotated ? 1 : 0;
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(d.name) + (rotated ? ", rotated" : ""));
      MemoryFileSystem fs;
      if (rotated) fs.set_contents(path_of(0), older);
      fs.set_contents(path_of(newest), head + d.bytes);
      const auto files = fs.files();
      auto opened = open_mem(fs);
      ASSERT_FALSE(opened.ok());
      const std::string at = std::to_string(head.size() + s);
      const std::string message = opened.error().to_string();
      EXPECT_TRUE(message.starts_with("Storage error: Storage corruption: WAL corruption detected in \"" +
                                      path_of(newest) + "\": the frame at byte " + at + " is damaged (" + d.text))
          << message;
      EXPECT_TRUE(message.ends_with(") and 4 whole frames follow it; to open the log as it stood before the damage, "
                                    "cut the file to " + at + " bytes"))
          << message;
      EXPECT_EQ(fs.files(), files);  // no checkpoint.meta either
      EXPECT_EQ(fs.contents(path_of(newest)), head + d.bytes);
      fs.set_contents(path_of(newest), (head + d.bytes).substr(0, head.size() + s));
      auto cut = open_mem(fs);
      ASSERT_TRUE(cut.ok()) << cut.error().to_string();
      const std::vector<WalRecord> before =
          rotated ? std::vector<WalRecord>{kNode2, kCommit, kNode1, kCommit} : std::vector<WalRecord>{kNode1, kCommit};
      EXPECT_EQ(cut->records, before);
    }
  }
}

// Whatever the bytes after a damaged frame say, the search reads only inside
// the file and stops at its bound: here every position holds a length that
// fits the file, so that checking each would read the file again and again.
TEST(WalRecovery, TheSearchAfterDamageIsBounded) {
  const std::string good = frames({kNode1, kCommit});
  MemoryFileSystem fs;
  fs.set_contents(path_of(0), good + std::string(20 << 20, '\x01'));
  auto opened = open_mem(fs);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().to_string(),
            "Storage error: Storage corruption: WAL corruption detected in \"/db/wal/wal_00000000.log\": the frame "
            "at byte 23 is damaged (Storage error: Storage corruption: WAL checksum mismatch) and the 20971520 bytes "
            "after it are too many to search for whole frames; to open the log as it stood before the damage, cut "
            "the file to 23 bytes");
}

// A process killed while writing a large value leaves its frame cut short.
// Read at every offset, the value's random bytes hold many lengths that fit
// the file; each such candidate is checked at a small cost whatever length it
// claims, so the search ends and the tail is cut, as any torn tail is.
TEST(WalRecovery, ALargeFrameCutShortIsATornTail) {
  std::mt19937_64 rng(29);
  std::vector<uint8_t> photo(24 << 20);
  for (auto& b : photo) b = static_cast<uint8_t>(rng());
  const std::string good = frames({kNode1, kCommit});
  const std::string big = frames({SetNodeProperty{NodeId(1), "photo", Value::bytes(photo)}});
  for (const size_t cut : {big.size() / 2, big.size() - 5}) {
    MemoryFileSystem fs;
    fs.set_contents(path_of(0), good + big.substr(0, cut));
    auto opened = open_mem(fs);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    EXPECT_EQ(opened->records, (std::vector<WalRecord>{kNode1, kCommit}));
    EXPECT_EQ(fs.durable_contents(path_of(0)), good);
  }
}

// Damage in an older file is never a torn tail: the later files follow it.
// The error names the frame's offset, what follows it and how to open the log
// as it stood before it; done so, the log opens to the frames before it.
TEST(WalRecovery, DamageInAnOlderFileFailsTheOpenAndChangesNothing) {
  const std::string good = frames({kNode1, kCommit, kNode2, kCommit});
  const size_t at = frames({kNode1, kCommit}).size();
  struct Case {
    const char* name;
    std::string older;
    size_t offset;  // of the damaged frame
    size_t later_files;
    const char* follows;
  };
  std::string flipped = good;
  flipped[at + 5] ^= 0x01;
  const Case cases[] = {
      {"two frames after it, one later file", flipped, at, 1, "1 whole frame follows it, and the log goes on in "
                                                          "\"wal_00000001.log\""},
      {"cut inside its last frame, two later files", good.substr(0, good.size() - 3), at + frames({kNode2}).size(), 2,
       "no whole frame follows it in the file, and the log goes on in \"wal_00000001.log\" and 1 later files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.set_contents(path_of(0), c.older);
    for (uint64_t k = 1; k <= c.later_files; ++k) fs.set_contents(path_of(k), frames({kProp}));
    const auto files = fs.files();
    EventCapture events;
    auto opened = open_mem(fs);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind(), Error::Kind::Storage);
    const std::string offset = std::to_string(c.offset);
    const std::string message = opened.error().to_string();
    EXPECT_TRUE(message.starts_with("Storage error: Storage corruption: WAL corruption detected in "
                                    "\"/db/wal/wal_00000000.log\": the frame at byte " + offset + " is damaged ("))
        << message;
    EXPECT_TRUE(message.ends_with(std::string(") and ") + c.follows +
                                  "; to open the log as it stood before the damage, cut the file to " + offset +
                                  " bytes and move the later log files out of the folder"))
        << message;
    EXPECT_EQ(fs.contents(path_of(0)), c.older);
    EXPECT_EQ(fs.files(), files);
    // As the message says: cut, the later files moved away, it opens.
    fs.set_contents(path_of(0), c.older.substr(0, c.offset));
    for (uint64_t k = 1; k <= c.later_files; ++k) fs.remove(path_of(k));
    auto cut = open_mem(fs);
    ASSERT_TRUE(cut.ok()) << cut.error().to_string();
    EXPECT_EQ(cut->records, (std::vector<WalRecord>{kNode1, kCommit}));
  }
}

TEST(WalRecovery, HostileTails) {
  struct Case {
    const char* name;
    std::string tail;
    const char* message;
  };
  const Case cases[] = {
      {"zero-filled", std::string(8, '\0'), "Serialization error: "},
      {"huge length", std::string("\xFF\xFF\xFF\xFF", 4) + std::string(92, 'x'), "I/O error: unexpected end of file"},
      {"lost checksum", frames({kNode2}).substr(0, 6), "I/O error: unexpected end of file"},
      {"unknown kind", testing::raw_frame("\x0D\x03"), "variant index 0 <= i < 13"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    const std::string good = frames({kNode1, kCommit});
    fs.set_contents(path_of(0), good + c.tail);
    EventCapture events;
    auto opened = open_mem(fs);
    ASSERT_TRUE(opened.ok()) << c.name;
    EXPECT_EQ(opened->records, (std::vector<WalRecord>{kNode1, kCommit})) << c.name;
    ASSERT_EQ(events.events.size(), 1u) << c.name;
    EXPECT_NE(events.events[0].message.find(c.message), std::string::npos) << events.events[0].message;
    EXPECT_EQ(fs.durable_contents(path_of(0)), good) << c.name;
  }
}

TEST(WalRecovery, UnreadableDirectoryNeverOpensEmpty) {
  struct Case {
    const char* name;
    void (*inject)(MemoryFileSystem::Faults&);
  };
  const Case cases[] = {
      {"list", [](MemoryFileSystem::Faults& f) { f.fail_list = EACCES; }},
      {"stat", [](MemoryFileSystem::Faults& f) { f.fail_stat = EIO; }},
      {"open", [](MemoryFileSystem::Faults& f) { f.fail_open_read = EACCES; }},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    fs.set_contents(path_of(0), frames({kNode1, kCommit}));
    c.inject(fs.faults());
    auto opened = open_mem(fs);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error().kind(), Error::Kind::Io) << c.name;
  }
}

// A record naming a node or edge id at or above 2^63 (no store hands one out)
// fails the open as corruption, wherever it lies: nothing is cut off quietly.
TEST(WalRecovery, IdsBeyondTheRangeAreCorruption) {
  const uint64_t big = common::kEntityIdLimit;
  const NodeId far_node(big + 1);
  struct Case {
    WalRecord record;
    std::string names;
  };
  const Case cases[] = {
      {CreateNode{far_node, {"A"}}, "CreateNode record names node id 9223372036854775809"},
      {DeleteNode{NodeId(big)}, "DeleteNode record names node id 9223372036854775808"},
      {CreateEdge{EdgeId(big), NodeId(1), NodeId(2), "T"}, "CreateEdge record names edge id 9223372036854775808"},
      {CreateEdge{EdgeId(1), NodeId(2), far_node, "T"}, "CreateEdge record names node id 9223372036854775809"},
      {DeleteEdge{EdgeId(big + 7)}, "DeleteEdge record names edge id 9223372036854775815"},
      {SetNodeProperty{far_node, "k", Value::int64(1)}, "SetNodeProperty record names node id 9223372036854775809"},
      {SetEdgeProperty{EdgeId(big), "k", Value::int64(1)}, "SetEdgeProperty record names edge id 9223372036854775808"},
      {RemoveNodeProperty{far_node, "k"}, "RemoveNodeProperty record names node id 9223372036854775809"},
      {RemoveEdgeProperty{EdgeId(big), "k"}, "RemoveEdgeProperty record names edge id 9223372036854775808"},
  };
  for (const auto& c : cases) {
    // Committed in an older file, committed in the newest, or left without a commit at the very end.
    for (int where = 0; where < 3; ++where) {
      SCOPED_TRACE(c.names + " / " + std::to_string(where));
      MemoryFileSystem fs;
      const std::vector<WalRecord> bad = where == 2 ? std::vector<WalRecord>{kNode1, kCommit, c.record}
                                                    : std::vector<WalRecord>{kNode1, c.record, kCommit};
      fs.set_contents(path_of(0), frames(bad));
      if (where == 0) fs.set_contents(path_of(1), frames({kNode2, kCommit}));
      const std::string before = fs.contents(path_of(0));
      auto opened = open_mem(fs);
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().kind(), Error::Kind::Storage);
      EXPECT_EQ(opened.error().to_string(),
                "Storage error: Storage corruption: WAL corruption detected in \"/db/wal/wal_00000000.log\": " +
                    c.names + ", outside the identifier range (below 9223372036854775808)");
      EXPECT_EQ(fs.contents(path_of(0)), before);
    }
  }
  // The last id of the range is an id like any other.
  MemoryFileSystem fs;
  const std::vector<WalRecord> last = {CreateNode{NodeId(big - 1), {}},
                                       CreateEdge{EdgeId(big - 1), NodeId(big - 1), NodeId(big - 1), "T"}, kCommit};
  fs.set_contents(path_of(0), frames(last));
  EXPECT_EQ(recover(fs), last);
}

// Files that begin with a PreviousLogFile record must follow the file it
// names, of the length it names; files without one (logs written before the
// record existed) are read as they are.
TEST(WalRecovery, TheChainOfFilesMustBeWhole) {
  const std::string a = frames({kNode1, kCommit});
  const std::string b = frames({kNode2, kCommit});
  const auto link = [](uint64_t seq, const std::string& before) {
    return frames({PreviousLogFile{seq, before.size()}});
  };
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, std::string>> files;
    std::optional<CheckpointMetadata> meta;
    const char* error;  // the text after "WAL corruption detected in ", or nullptr: all is read
  };
  const CheckpointMetadata old_meta{common::EpochId(0), 2, 0, TxId(1)};
  const CheckpointMetadata meta_of_2{common::EpochId(0), 2, 0, TxId(1), a.size()};
  const Case cases[] = {
      {"whole", {{0, a}, {1, link(0, a) + b}, {2, link(1, link(0, a) + b) + a}}, meta_of_2, nullptr},
      {"without links", {{0, a}, {2, b}, {7, a}}, old_meta, nullptr},
      {"a link that is not the first frame is no link", {{0, a}, {1, b + link(5, a)}}, std::nullopt, nullptr},
      {"an older file that grew",
       {{0, a + b}, {1, link(0, a) + b}},
       std::nullopt,
       "\"/db/wal/wal_00000000.log\": holds 44 bytes of whole frames where 23 were written; \"wal_00000001.log\" "
       "continues after them"},
      {"a file between that the link skips",
       {{0, a}, {1, b}, {2, link(0, a) + a}},
       std::nullopt,
       "\"/db/wal/wal_00000001.log\": not part of the log; \"wal_00000002.log\" continues \"wal_00000000.log\""},
      {"the first file gone", {{1, link(0, a) + b}}, std::nullopt,
       "\"/db/wal/wal_00000000.log\": missing; \"wal_00000001.log\" continues the log after its 23 bytes"},
      {"the metadata's file gone", {{0, a}}, meta_of_2,
       "\"/db/wal/wal_00000002.log\": missing; checkpoint.meta recorded 23 bytes of it"},
      {"the metadata's file cut short", {{0, a}, {2, b.substr(0, 10)}}, meta_of_2,
       "\"/db/wal/wal_00000002.log\": holds 0 bytes of whole frames where checkpoint.meta recorded 23"},
      {"files without links up to the metadata's", {{0, a}, {1, b}, {2, a}}, meta_of_2, nullptr},
      {"an emptied newest file after a linked one", {{0, a}, {1, link(0, a) + b}, {2, ""}}, std::nullopt, nullptr},
      // Another log's file under the next name.
      {"a file without a link after a linked one",
       {{0, a}, {1, link(0, a) + b}, {2, a}},
       std::nullopt,
       "\"/db/wal/wal_00000002.log\": not part of the log: it does not continue \"wal_00000001.log\" (it does not "
       "begin with a record of the file before it)"},
      {"a file without a link after the metadata's",
       {{0, a}, {1, b}},
       CheckpointMetadata{common::EpochId(0), 0, 0, TxId(1), a.size()},
       "\"/db/wal/wal_00000001.log\": not part of the log: it does not continue \"wal_00000000.log\" (it does not "
       "begin with a record of the file before it)"},
      {"a gap", {{0, a}, {1, link(0, a) + b}, {3, link(2, a) + b}}, std::nullopt,
       "\"/db/wal/wal_00000002.log\": missing; \"wal_00000003.log\" continues the log after its 23 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    for (const auto& [seq, bytes] : c.files) fs.set_contents(path_of(seq), bytes);
    auto r = WalRecovery(kDir, fs).recover_internal(c.meta);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              std::string("Storage error: Storage corruption: WAL corruption detected in ") + c.error);
  }
}

// A power loss in a rotation that the writer had not finished (it names
// the new file in checkpoint.meta once the old one is whole on the disk):
// the old file may end short of where the new one's link says, or torn,
// while the new file holds some of its frames, or none (made ahead, empty).
// The log then ends where the old file ends and the files after it are left
// out; once the metadata names a later file, the same files are damage.
TEST(WalRecovery, ARotationCutShortByAPowerLossEndsTheLogInTheOldFile) {
  const std::string a = frames({kNode1, kCommit});
  const std::string b = frames({kNode2, kCommit});
  const std::string torn = a + b.substr(0, 10);
  const auto link = [](uint64_t seq, const std::string& before) {
    return frames({PreviousLogFile{seq, before.size()}});
  };
  const CheckpointMetadata meta_of_0{common::EpochId(0), 0, 0, TxId(1), a.size()};
  const std::string new_file = link(0, a + b) + b;
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, std::string>> files;
    std::optional<CheckpointMetadata> meta;
    std::vector<uint64_t> dropped;  // the sequences left out
    bool torn_tail;                 // file 0 is cut back to `a`
    const char* error;              // the text after "WAL corruption detected in ", or nullptr
  };
  const Case cases[] = {
      {"an empty file made ahead after a torn file", {{0, torn}, {1, ""}}, meta_of_0, {}, true, nullptr},
      {"the old file short of the link", {{0, a}, {1, new_file}}, meta_of_0, {1}, false, nullptr},
      {"the old file torn", {{0, torn}, {1, new_file}}, meta_of_0, {1}, true, nullptr},
      {"the new file's link torn too", {{0, torn}, {1, new_file.substr(0, 5)}}, meta_of_0, {1}, true, nullptr},
      {"two files after it",
       {{0, a}, {1, new_file}, {2, link(1, new_file) + a}},
       meta_of_0,
       {1, 2},
       false,
       nullptr},
      {"the metadata names the new file",
       {{0, a}, {1, new_file}},
       CheckpointMetadata{common::EpochId(0), 1, 0, TxId(1), new_file.size()},
       {},
       false,
       "\"/db/wal/wal_00000000.log\": holds 23 bytes of whole frames where 44 were written; \"wal_00000001.log\" "
       "continues after them"},
      {"metadata without lengths",
       {{0, a}, {1, new_file}},
       CheckpointMetadata{common::EpochId(0), 0, 0, TxId(1)},
       {},
       false,
       "\"/db/wal/wal_00000000.log\": holds 23 bytes of whole frames where 44 were written; \"wal_00000001.log\" "
       "continues after them"},
      {"a torn file that the next one continues before the tear",
       {{0, torn}, {1, link(0, a) + b}},
       meta_of_0,
       {},
       false,
       "\"/db/wal/wal_00000000.log\": the frame at byte 23 is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    for (const auto& [seq, bytes] : c.files) fs.set_contents(path_of(seq), bytes);
    auto r = WalRecovery(kDir, fs).recover_internal(c.meta);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().to_string().starts_with(
          std::string("Storage error: Storage corruption: WAL corruption detected in ") + c.error))
          << r.error().to_string();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->records, (std::vector<WalRecord>{kNode1, kCommit}));
    std::vector<std::string> dropped;
    for (const auto& d : r->dropped) dropped.push_back(d.path);
    std::vector<std::string> expected;
    for (uint64_t seq : c.dropped) expected.push_back(path_of(seq));
    EXPECT_EQ(dropped, expected);
    EXPECT_EQ(r->damaged_tail.has_value(), c.torn_tail);
    if (c.torn_tail) {
      EXPECT_EQ(r->damaged_tail->valid_end, a.size());
    }
    if (!c.dropped.empty()) {
      EXPECT_EQ(r->highest_sequence, 0u);
    }
  }
  // Opening sets the new file aside in a folder of its own, with the old
  // file as it stood, cuts the old one back and goes on in it; later
  // openings leave the folder as it is and never read it.
  MemoryFileSystem fs;
  fs.set_contents(path_of(0), torn);
  fs.set_contents(path_of(1), new_file);
  fs.set_contents(join_path(kDir, "checkpoint.meta"), encode_checkpoint_metadata(meta_of_0));
  {
    auto opened = open_mem(fs);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    EXPECT_EQ(opened->records, (std::vector<WalRecord>{kNode1, kCommit}));
    ASSERT_EQ(opened->notes.size(), 2u);
    const std::string& note = opened->notes[0].message;
    const std::string aside = "/db/wal/set_aside_";
    ASSERT_TRUE(note.starts_with("Set the log file \"/db/wal/wal_00000001.log\" (" +
                                 std::to_string(new_file.size()) + " bytes) aside in \"" + aside))
        << note;
    const std::string folder = note.substr(note.find(aside), note.find("\": it goes on") - note.find(aside));
    EXPECT_FALSE(fs.exists(path_of(1)));
    EXPECT_FALSE(fs.durable_entry(path_of(1)));
    EXPECT_EQ(fs.contents(folder + "/wal_00000001.log"), new_file);
    EXPECT_EQ(fs.contents(folder + "/wal_00000000.log"), torn);
    EXPECT_TRUE(fs.durable_entry(folder + "/wal_00000001.log"));
    EXPECT_TRUE(fs.durable_entry(folder + "/wal_00000000.log"));
    EXPECT_TRUE(opened->notes[1].message.starts_with("Cut 10 bytes off the end of the log file")) << opened->notes[1].message;
    EXPECT_EQ(fs.contents(path_of(0)), a);
    ASSERT_TRUE(opened->writer->log_group(std::vector<WalRecord>{kNode2, kCommit}).ok());
    opened->writer.reset();
    auto again = open_mem(fs);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(fs.contents(folder + "/wal_00000001.log"), new_file);
    EXPECT_EQ(fs.contents(folder + "/wal_00000000.log"), torn);
  }
  EXPECT_EQ(recover(fs), (std::vector<WalRecord>{kNode1, kCommit, kNode2, kCommit}));
}

// The first open of a log records the active file's length in the
// metadata, so that a file put in place later under the next name (here the
// first file of another log) is refused even when the database never closed;
// logs written before links and that record still open, and go on.
TEST(WalRecovery, AnotherLogsFileUnderTheNextName) {
  const std::string meta_path = join_path(kDir, "checkpoint.meta");
  const std::string other = frames({CreateNode{NodeId(0), {"Y"}}, kCommit});
  struct Case {
    const char* name;
    std::vector<std::string> files;  // before the first open
    std::optional<std::string> meta;
  };
  const Case cases[] = {
      {"a new directory", {}, std::nullopt},
      {"a log of unlinked files", {frames({kNode1, kCommit}), frames({kNode2, kCommit})}, std::nullopt},
      {"a log with four-number metadata", {frames({kNode1, kCommit})}, std::string("\x00\x00\x05\x01", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    for (size_t i = 0; i < c.files.size(); ++i) fs.set_contents(path_of(i), c.files[i]);
    if (c.meta) fs.set_contents(meta_path, *c.meta);
    {
      auto opened = open_mem(fs);
      ASSERT_TRUE(opened.ok()) << opened.error().to_string();
      EXPECT_EQ(opened->records.size(), 2 * c.files.size());
      ASSERT_TRUE(opened->writer->log_group(std::vector<WalRecord>{kProp, kCommit}).ok());
    }  // never closed
    auto meta = WalRecovery(kDir, fs).read_checkpoint_metadata();
    ASSERT_TRUE(meta.ok() && meta->has_value());
    EXPECT_TRUE((*meta)->log_length.has_value());
    const uint64_t next = c.files.empty() ? 1 : c.files.size();
    fs.set_contents(path_of(next), other);
    const auto before = fs.files();
    std::vector<std::string> contents;
    for (const auto& f : before) contents.push_back(fs.contents(f));
    auto refused = open_mem(fs);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(),
              "Storage error: Storage corruption: WAL corruption detected in \"" + path_of(next) +
                  "\": not part of the log: it does not continue \"" + log_file_name(next - 1) +
                  "\" (it does not begin with a record of the file before it)");
    EXPECT_EQ(fs.files(), before);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(fs.contents(before[i]), contents[i]) << before[i];
  }
}

TEST(WalRecovery, CheckpointMetadataFile) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.create_dirs(kDir).ok());
  WalRecovery recovery(kDir, fs);
  EXPECT_EQ(*recovery.read_checkpoint_metadata(), std::nullopt);
  fs.set_contents(join_path(kDir, "checkpoint.meta"), std::string("\x07\x03\x00", 3));
  auto bad = recovery.read_checkpoint_metadata();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::Serialization);
  {
    // The log alone holds the graph: the open goes on, says which file was
    // damaged, and writes it anew.
    fs.set_contents(path_of(0), frames({kNode1, kCommit}));
    EventCapture events;
    auto opened = open_mem(fs);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    EXPECT_EQ(opened->records, (std::vector<WalRecord>{kNode1, kCommit}));
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].message,
              "Damaged checkpoint metadata in \"/db/wal/checkpoint.meta\": Serialization error: unexpected end of "
              "payload; recovering from the log alone and writing it anew");
    auto rewritten = recovery.read_checkpoint_metadata();
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ((*rewritten)->log_length, frames({kNode1, kCommit}).size());
  }
  fs.set_contents(join_path(kDir, "checkpoint.meta"), std::string("\x07\x03\x00\x02trailing", 12));
  auto good = recovery.read_checkpoint_metadata();
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->value(), (CheckpointMetadata{common::EpochId(7), 3, 0, TxId(2)}));
}

}  // namespace
}  // namespace velmora::wal

namespace velmora::wal {
namespace {

// Recovery from a start position over a rotated log: files below it are not
// read (here: garbage left over), the start file is read from its offset,
// and the first file read must continue the log from exactly there.
TEST(WalRecovery, StartPosition) {
  const WalRecord n1 = CreateNode{NodeId(1), {"A"}};
  const WalRecord n2 = CreateNode{NodeId(2), {}};
  const WalRecord n3 = CreateNode{NodeId(3), {}};
  const WalRecord commit = TxCommit{TxId(1)};
  const std::string f0 = frames({n1, commit});
  const std::string f1_head = frames({PreviousLogFile{0, f0.size()}, n2, commit});
  const std::string f1 = f1_head + frames({n3, commit});
  const std::string f2 = frames({PreviousLogFile{1, f1.size()}, n1, commit});
  const std::string garbage("\x05\x00\x00\x00garbage", 11);
  using Files = std::vector<std::pair<uint64_t, std::string>>;
  struct Case {
    const char* name;
    Files files;
    LogPosition start;
    std::vector<WalRecord> expected;
    const char* error;  // after "WAL corruption detected in ", or nullptr
  };
  const Case cases[] = {
      {"inside the start file", {{0, garbage}, {1, f1}, {2, f2}}, {1, f1_head.size()}, {n3, commit, n1, commit}, nullptr},
      {"at its end", {{1, f1}, {2, f2}}, {1, f1.size()}, {n1, commit}, nullptr},
      {"at its beginning: its link names the file before", {{1, f1}, {2, f2}}, {1, 0},
       {n2, commit, n3, commit, n1, commit}, nullptr},
      {"the start file removed, the next one continues it", {{0, f0}, {2, f2}}, {1, f1.size()}, {n1, commit}, nullptr},
      {"nothing after the start", {{0, f0}}, {3, 0}, {}, nullptr},
      {"the start file shorter than the offset", {{1, f1_head}, {2, f2}}, {1, f1.size()}, {},
       "\"/db/wal/wal_00000001.log\": holds 32 bytes where recovery starts at byte 53"},
      {"the start file removed, the next one continues another length", {{2, f2}}, {1, f1_head.size()}, {},
       "\"/db/wal/wal_00000002.log\": continues \"wal_00000001.log\" after its 53 bytes, not the log from byte 32 "
       "of \"wal_00000001.log\" where recovery starts"},
      {"the start file removed, the next one without a link", {{3, f0}}, {1, 10}, {},
       "\"/db/wal/wal_00000001.log\": missing; recovery starts at byte 10 of it and \"wal_00000003.log\" does not "
       "continue the log from there"},
      {"the start file missing, nothing after it", {{0, f0}}, {1, 10}, {},
       "\"/db/wal/wal_00000001.log\": missing; recovery starts at byte 10 of it"},
      {"a link at the start file naming another file", {{1, f2}}, {1, 0}, {},
       "\"/db/wal/wal_00000001.log\": continues \"wal_00000001.log\" after its 53 bytes, not the log from byte 0 of "
       "\"wal_00000001.log\" where recovery starts"},
      {"damage after the start in an older file", {{1, f1_head + garbage}, {2, f2}}, {1, 0}, {},
       "\"/db/wal/wal_00000001.log\": the frame at byte 32 is damaged (I/O error: unexpected end of file) and no "
       "whole frame follows it in the file, and the log goes on in \"wal_00000002.log\"; to open the log as it stood "
       "before the damage, cut the file to 32 bytes and move the later log files out of the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    ASSERT_TRUE(fs.create_dirs(kDir).ok());
    for (const auto& [seq, bytes] : c.files) fs.set_contents(path_of(seq), bytes);
    auto r = WalRecovery(kDir, fs).recover_internal(std::nullopt, c.start);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(r->records, c.expected);
      EXPECT_EQ(r->highest_sequence, std::max(c.files.back().first, c.start.sequence));
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              std::string("Storage error: Storage corruption: WAL corruption detected in ") + c.error);
  }
  // The operating system's files are read from the offset too.
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_wal_start_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& [seq, bytes] : cases[0].files) {
    std::ofstream(dir / log_file_name(seq), std::ios::binary) << bytes;
  }
  auto r = WalRecovery(dir.string()).recover_internal(std::nullopt, cases[0].start);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->records, cases[0].expected);
}

TEST(WalRecovery, StartPositionBoundsTheOtherChecks) {
  const std::string f1 = frames({kNode1, kCommit});
  const std::string f2 = frames({PreviousLogFile{1, f1.size()}, kNode2, kCommit});
  MemoryFileSystem fs;
  fs.set_contents(path_of(2), f2);
  const LogPosition start{1, f1.size()};
  WalRecovery recovery(kDir, fs);
  // Metadata about a file below the start position is not checked...
  ASSERT_TRUE(recovery.recover_internal(CheckpointMetadata{common::EpochId(0), 0, 0, TxId(1), 999}, start).ok());
  // ...metadata about a file after it is.
  auto r = recovery.recover_internal(CheckpointMetadata{common::EpochId(0), 2, 0, TxId(1), 999}, start);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("holds 32 bytes of whole frames where checkpoint.meta recorded 999"),
            std::string::npos);
  // An emptied newest file is linked to the file before it, or to the start
  // position when that file is absent and nothing of it was covered.
  fs.set_contents(path_of(2), "");
  fs.set_contents(path_of(1), f1);
  for (const LogPosition& at : {start, LogPosition{1, 0}}) {
    if (at.offset == 0) fs.remove(path_of(1));
    auto empty = recovery.recover_internal(std::nullopt, at);
    ASSERT_TRUE(empty.ok()) << empty.error().to_string();
    ASSERT_TRUE(empty->before_newest.has_value());
    EXPECT_EQ(empty->before_newest->sequence, 1u);
    EXPECT_EQ(empty->before_newest->length, at.offset);
  }
  // Covered bytes of a file that is gone, and nothing continues it.
  auto gone = recovery.recover_internal(std::nullopt, start);
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().to_string().find("missing; recovery starts at byte 23 of it"), std::string::npos);
}

}  // namespace
}  // namespace velmora::wal
