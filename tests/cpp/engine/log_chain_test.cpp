// Recovery knows that the chain of log files is whole: each file of a rotated
// log, deleted, emptied or cut short, is refused with an error naming it,
// while the log as written opens to the graph it held.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_test_support.h"
#include "graph_model.h"
#include "velmora/common/text.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/log_files.h"
#include "velmora/wal/record_codec.h"

namespace velmora::engine {
namespace {

using common::NodeId;
using common::Value;
using namespace testing;
using wal::testing::MemoryFileSystem;

// Without graph images: the log alone holds the graph, in every file.
Config small_files(MemoryFileSystem& fs) {
  Config config = persistent_config("/db", &fs);
  config.max_log_size = 700;
  config.graph_images = false;
  return config;
}

// The offsets just after each whole frame of a log file.
std::vector<size_t> frame_ends(const std::string& bytes) {
  std::vector<size_t> out;
  for (size_t at = 0; bytes.size() - at >= wal::kFrameOverhead;) {
    const size_t n = wal::get_u32le(bytes.data() + at);
    if (bytes.size() - at < n + wal::kFrameOverhead) break;
    at += n + wal::kFrameOverhead;
    out.push_back(at);
  }
  return out;
}

// The log files that hold bytes (not the next one, made ahead and empty).
std::vector<std::string> log_files(const MemoryFileSystem& fs) {
  std::vector<std::string> out;
  for (const std::string& f : fs.files()) {
    if (f.starts_with("/db/wal/wal_") && !fs.contents(f).empty()) out.push_back(f);
  }
  return out;
}

enum class Damage { Delete, Empty, CutAtFrame, CutInFrame };
constexpr Damage kDamages[] = {Damage::Delete, Damage::Empty, Damage::CutAtFrame, Damage::CutInFrame};
const char* kDamageNames[] = {"deleted", "emptied", "cut at a frame boundary", "cut inside a frame"};

void damage(MemoryFileSystem& fs, const std::string& path, Damage d) {
  const std::string bytes = fs.contents(path);
  const std::vector<size_t> ends = frame_ends(bytes);
  ASSERT_GE(ends.size(), 2u) << path;
  ASSERT_EQ(ends.back(), bytes.size()) << path;
  const size_t middle = ends[(ends.size() - 1) / 2];
  switch (d) {
    case Damage::Delete: fs.remove(path); break;
    case Damage::Empty: fs.set_contents(path, ""); break;
    case Damage::CutAtFrame: fs.set_contents(path, bytes.substr(0, middle)); break;
    case Damage::CutInFrame: fs.set_contents(path, bytes.substr(0, middle + 5)); break;
  }
}

// A graph written by direct calls across several log files; with `close` the
// database is closed, else the files are taken as a killed process left them.
std::unique_ptr<MemoryFileSystem> written_log(bool close, std::string& graph) {
  MemoryFileSystem fs;
  auto db = open_or_die(small_files(fs));
  for (int i = 0; i < 24; ++i) {
    const NodeId n = *db->create_node_with_props(std::vector<std::string>{"P"},
                                                 {{"name", Value::string(std::string(30, char('a' + i)))}});
    if (i > 0) {
      EXPECT_TRUE(db->create_edge(NodeId(n.value - 1), n, "NEXT").ok());
    }
  }
  graph = canonical(*db);
  if (close) {
    EXPECT_TRUE(db->close().ok());
  } else {
    // Killed once the log's thread has finished the last rotation: until
    // then a cut in the file before the newest reads as a power loss that
    // met the rotation (the metadata does not name the newest file yet).
    const std::string newest = log_files(fs).back();
    for (int i = 0; i < 1000; ++i) {
      auto meta = wal::decode_checkpoint_metadata(fs.contents("/db/wal/checkpoint.meta"));
      if (meta.ok() && wal::join_path("/db/wal", wal::log_file_name(meta->log_sequence)) == newest) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return fs.copy();
}

TEST(LogChain, EveryDamageOfEveryFileIsRefusedByName) {
  for (bool close : {true, false}) {
    std::string graph;
    const auto written = written_log(close, graph);
    const std::vector<std::string> files = log_files(*written);
    ASSERT_GE(files.size(), 4u);
    {
      auto copy = written->copy();
      EXPECT_EQ(canonical(*open_or_die(small_files(*copy))), graph);
    }
    for (size_t f = 0; f < files.size(); ++f) {
      const bool newest = f + 1 == files.size();
      for (Damage d : kDamages) {
        SCOPED_TRACE(std::string(close ? "closed" : "killed") + ", " + files[f] + " " + kDamageNames[int(d)]);
        auto copy = written->copy();
        damage(*copy, files[f], d);
        auto opened = VelmoraDB::with_config(small_files(*copy));
        // After a kill the newest file may lose its unsynced end: a cut there
        // reads as that.
        if (newest && !close && (d == Damage::CutAtFrame || d == Damage::CutInFrame)) {
          EXPECT_TRUE(opened.ok()) << opened.error().to_string();
          continue;
        }
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().kind(), common::Error::Kind::Storage);
        EXPECT_TRUE(opened.error().to_string().starts_with(
            "Storage error: Storage corruption: WAL corruption detected in " + common::quote(files[f]) + ": "))
            << opened.error().to_string();
      }
    }
  }
}

// A log whose newest file holds only the start of a rotation is linked on
// reopening, so that the older file stays checked.
TEST(LogChain, AnEmptyNewestFileIsLinkedOnReopening) {
  std::string graph;
  auto fs = written_log(true, graph);
  const std::vector<std::string> files = log_files(*fs);
  const std::string newest = files.back();
  const std::string next = wal::join_path("/db/wal", wal::log_file_name(files.size()));
  fs->set_contents(next, "");  // a rotation that stopped after creating the file
  fs->remove("/db/wal/checkpoint.meta");
  {
    auto db = open_or_die(small_files(*fs));
    EXPECT_EQ(canonical(*db), graph);
  }
  EXPECT_FALSE(fs->contents(next).empty());
  fs->set_contents(newest, fs->contents(newest).substr(0, frame_ends(fs->contents(newest))[1]));
  auto opened = VelmoraDB::with_config(small_files(*fs));
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().to_string().find(common::quote(newest)), std::string::npos) << opened.error().to_string();
}

// A directory as writers before the chain records left it: no file begins
// with a PreviousLogFile record, and "checkpoint.meta" holds only its four
// varints or is missing. It opens to its graph, and the log goes on from it
// (the files rotated from then on are checked), closed or killed.
TEST(LogChain, ADirectoryWrittenWithoutChainRecordsOpensAndGoesOn) {
  for (const bool with_metadata : {true, false}) {
    SCOPED_TRACE(with_metadata ? "four-varint metadata" : "no metadata");
    std::string graph;
    auto fs = written_log(true, graph);
    const std::vector<std::string> files = log_files(*fs);
    ASSERT_GE(files.size(), 3u);
    for (size_t f = 1; f < files.size(); ++f) {
      const std::string bytes = fs->contents(files[f]);
      const size_t first = frame_ends(bytes).front();
      auto link = wal::decode_record(std::string_view(bytes).substr(4, first - wal::kFrameOverhead));
      ASSERT_TRUE(link.ok() && std::holds_alternative<wal::PreviousLogFile>(*link)) << files[f];
      fs->set_contents(files[f], bytes.substr(first));
    }
    const std::string meta = "/db/wal/checkpoint.meta";
    if (with_metadata) {
      auto old = wal::decode_checkpoint_metadata(fs->contents(meta));
      ASSERT_TRUE(old.ok());
      old->log_length.reset();
      fs->set_contents(meta, wal::encode_checkpoint_metadata(*old));
    } else {
      fs->remove(meta);
    }

    auto db = open_or_die(small_files(*fs));
    ASSERT_EQ(canonical(*db), graph);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(db->create_node_with_props(std::vector<std::string>{"Q"}, {{"s", Value::string(std::string(60, 'q'))}})
                      .ok());
    }
    ASSERT_GE(log_files(*fs).size(), files.size() + 2);  // rotated on
    graph = canonical(*db);
    EXPECT_EQ(canonical(*open_or_die(small_files(*fs->copy()))), graph);  // killed
    ASSERT_TRUE(db->close().ok());
    db.reset();
    EXPECT_EQ(canonical(*open_or_die(small_files(*fs))), graph);
  }
}

// The log alone holds the graph: a damaged "checkpoint.meta" never stops an
// open. Damage that shows is reported naming the file, which is written anew.
TEST(LogChain, EverySingleByteOverwriteOfTheCheckpointMetadataOpens) {
  const std::string path = "/db/wal/checkpoint.meta";
  std::string graph;
  const auto written = written_log(true, graph);
  const std::string meta = written->contents(path);
  size_t noticed = 0;
  size_t tries = 0;
  for (size_t i = 0; i < meta.size(); ++i) {
    for (uint8_t byte : {0x00, 0x01, 0x7F, 0xFB, 0xFD, 0xFE, 0xFF}) {
      if (uint8_t(meta[i]) == byte) continue;
      SCOPED_TRACE("byte " + std::to_string(i) + " = " + std::to_string(byte));
      ++tries;
      auto copy = written->copy();
      std::string damaged = meta;
      damaged[i] = char(byte);
      copy->set_contents(path, damaged);
      Events events;
      auto db = VelmoraDB::with_config(small_files(*copy));
      ASSERT_TRUE(db.ok()) << db.error().to_string();
      EXPECT_EQ(canonical(**db), graph);
      if (events.list.empty()) continue;
      ++noticed;
      ASSERT_EQ(events.list.size(), 1u);
      EXPECT_TRUE(events.list[0].message.starts_with("Damaged checkpoint metadata in \"" + path + "\": "))
          << events.list[0].message;
      auto rewritten = wal::decode_checkpoint_metadata(copy->contents(path));
      ASSERT_TRUE(rewritten.ok());
      EXPECT_TRUE(rewritten->log_length);
    }
  }
  EXPECT_GT(noticed, tries / 2);
}

}  // namespace
}  // namespace velmora::engine
