// Frames decoded ahead on threads read exactly as one reader reads them:
// the same records, the same end of the whole frames and the same error at a
// damaged frame or a torn end, whatever the block size and the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_file_system.h"
#include "test_util.h"
#include "velmora/wal/encoding.h"
#include "velmora/wal/frame_reader.h"
#include "velmora/wal/frame_reader_ahead.h"

namespace velmora::wal::testing {
namespace {

using common::Value;

// Each record as its frame, with the end of the whole frames after it.
std::string shown(const WalRecord& record, uint64_t end) {
  std::string frame;
  EXPECT_TRUE(append_frame(record, frame).ok());
  return frame + " @" + std::to_string(end);
}

// What reading the file from `start` hands on: each record, or the error,
// with the end of the whole frames after each step.
std::vector<std::string> read_all(FrameReader& reader) {
  std::vector<std::string> out;
  for (WalRecord record;;) {
    auto next = reader.read_record_into(record);
    if (!next.ok()) {
      out.push_back("error " + next.error().to_string() + " @" + std::to_string(reader.valid_end()));
      return out;
    }
    if (!*next) {
      out.push_back("end @" + std::to_string(reader.valid_end()));
      return out;
    }
    out.push_back(shown(record, reader.valid_end()));
  }
}

// The same through the records handed on in place, each looked at only
// once the reader may reuse them: they must be as they were handed on.
std::vector<std::string> read_all(FrameReaderAhead& reader) {
  std::vector<std::string> out;
  std::vector<std::pair<const WalRecord*, uint64_t>> held;
  auto show_held = [&] {
    for (const auto& [record, end] : held) out.push_back(shown(*record, end));
    held.clear();
  };
  for (WalRecord slot;;) {
    auto next = reader.next(slot);
    if (!next.ok()) {
      show_held();
      out.push_back("error " + next.error().to_string() + " @" + std::to_string(reader.valid_end()));
      return out;
    }
    if (*next == nullptr) {
      show_held();
      out.push_back("end @" + std::to_string(reader.valid_end()));
      return out;
    }
    if (*next == &slot) {
      show_held();
      out.push_back(shown(slot, reader.valid_end()));
    } else {
      held.emplace_back(*next, reader.valid_end());
    }
    if (reader.next_reuses()) show_held();
  }
}

// A frame around `payload`, its checksum right.
std::string framed(std::string_view payload) {
  std::string out;
  put_u32le(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  put_u32le(out, frame_checksum(payload));
  return out;
}

std::vector<std::string> read_file(const std::string& bytes, uint64_t start, unsigned decoders, size_t block) {
  MemoryFileSystem fs;
  fs.set_contents("/log", bytes);
  auto file = fs.open_read("/log");
  EXPECT_TRUE(file.ok());
  EXPECT_TRUE((*file)->seek(start).ok());
  if (decoders == 0) {
    FrameReader reader(**file, bytes.size(), start);
    return read_all(reader);
  }
  FrameReaderAhead reader(**file, bytes.size(), start, decoders, block);
  return read_all(reader);
}

TEST(FrameReaderAhead, ReadsEveryLogAsOneReaderDoes) {
  // Every kind the fast decoder takes, values it leaves to the general one,
  // and frames longer than the blocks.
  std::vector<WalRecord> records;
  for (uint64_t i = 0; i < 40; ++i) {
    records.push_back(CreateNode{NodeId(i), {"P", "Q"}});
    records.push_back(SetNodeProperty{NodeId(i), "name", Value::string(std::string(i * 7 % 90, 'a' + i % 26))});
    records.push_back(CreateEdge{EdgeId(i), NodeId(i), NodeId(i / 2), "R"});
    if (i % 5 == 0) records.push_back(SetEdgeProperty{EdgeId(i), "w", Value::list({Value::int64(1), Value::null()})});
    if (i % 7 == 0) records.push_back(SetNodeProperty{NodeId(i), "blob", Value::string(std::string(700, 'z'))});
    if (i % 9 == 0) records.push_back(DeleteEdge{EdgeId(i)});
    records.push_back(TxCommit{TxId(i)});
  }
  const std::string log = frames(records);
  ASSERT_FALSE(log.empty());
  // The frame ends, to damage a frame in the middle and near the end.
  std::vector<size_t> ends;
  for (size_t at = 0; at + 4 <= log.size();) {
    at += get_u32le(log.data() + at) + kFrameOverhead;
    ends.push_back(at);
  }
  const size_t middle = ends[ends.size() / 2], late = ends[ends.size() - 3];
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x10);
    return s;
  };
  const std::vector<std::pair<std::string, std::string>> logs = {
      {"whole", log},
      {"empty", ""},
      {"a payload byte flipped", flip(log, middle + 5)},
      {"a checksum flipped near the end", flip(log, ends[ends.size() - 2] - 1)},
      {"a length beyond the file", log.substr(0, middle) + unhex("00 FF FF FF") + log.substr(middle + 4)},
      {"a length grown", flip(log, late)},
      {"undecodable, its checksum right", log.substr(0, middle) + framed("\xEE") + log.substr(middle)},
      {"the last frame cut short", log.substr(0, log.size() - 3)},
      {"two stray bytes", log + "ab"},
      {"a zero-filled tail", log + std::string(100, '\0')},
      {"cut inside a long frame", log.substr(0, ends[ends.size() / 3] + 300)},
  };
  for (const auto& [name, bytes] : logs) {
    for (const uint64_t start : {uint64_t{0}, uint64_t{ends[10]}}) {
      if (start > bytes.size()) continue;
      const auto expected = read_file(bytes, start, 0, 0);
      for (const unsigned decoders : {1u, 3u}) {
        for (const size_t block : {size_t{50}, size_t{256}, size_t{4096}, FrameReaderAhead::kBlock}) {
          SCOPED_TRACE(name + ", from " + std::to_string(start) + ", " + std::to_string(decoders) +
                       " decoders, blocks of " + std::to_string(block));
          EXPECT_EQ(read_file(bytes, start, decoders, block), expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::wal::testing
