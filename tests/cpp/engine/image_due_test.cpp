// When the log's thread starts a graph image: once the log since the newest
// image has grown to a sixth of that image (8 MiB at least, or a log file
// when smaller), so that an open after a crash replays a tail that costs
// about what loading the image does, however large the graph grows.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test_support.h"
#include "velmora/wal/log_files.h"

namespace velmora::engine {
namespace {

using common::Value;
using namespace testing;
using wal::testing::MemoryFileSystem;

// The newest image's sequence and length, and the bytes of the log files
// from it on (what an open replays after loading it).
struct Tail {
  uint64_t image_sequence = 0;
  uint64_t image_bytes = 0;
  uint64_t log_bytes = 0;
};

Tail tail_of(const MemoryFileSystem& fs) {
  Tail out;
  for (const std::string& f : fs.files()) {
    const std::string name = f.substr(f.rfind('/') + 1);
    if (auto seq = wal::image_sequence_from_name(name); seq && *seq >= out.image_sequence) {
      out.image_sequence = *seq;
      out.image_bytes = fs.contents(f).size();
    }
  }
  for (const std::string& f : fs.files()) {
    const std::string name = f.substr(f.rfind('/') + 1);
    if (auto seq = wal::log_file_sequence(name); seq && *seq >= out.image_sequence) {
      out.log_bytes += fs.contents(f).size();
    }
  }
  return out;
}

TEST(ImageDue, TheTailAfterTheNewestImageStaysBelowASixthOfIt) {
  MemoryFileSystem fs;
  Config config = persistent_config("/db", &fs);
  constexpr uint64_t kLogFile = 64 << 10;
  config.max_log_size = kLogFile;
  auto db = open_or_die(config);
  const std::vector<std::string> labels{"N"};
  const std::string text(200, 'x');
  uint64_t largest_image = 0;
  for (int i = 0; i < 24000; ++i) {
    ASSERT_TRUE(db->create_node_with_props(labels, {{"i", Value::int64(i)}, {"s", Value::string(text)}}).ok());
    if (i % 50 != 49) continue;
    // What is due starts now and is waited for: the tail left is what the
    // next image waits for, plus the last 50 creations.
    db->wait_for_image();
    const Tail tail = tail_of(fs);
    largest_image = std::max(largest_image, tail.image_bytes);
    const uint64_t due = std::max(kLogFile, tail.image_bytes / 6);
    ASSERT_LE(tail.log_bytes, due + 50 * 300) << "after " << i + 1 << " nodes, image of " << tail.image_bytes;
  }
  // The rule met images of many times a log file.
  EXPECT_GT(largest_image, 12 * kLogFile);
}

}  // namespace
}  // namespace velmora::engine
