// Decoding an image on several threads hands a sink exactly what decoding it
// on one does, in the same order, and stops at the same first fault: for an
// image of many small pieces of every kind, intact, with a byte changed
// anywhere, cut anywhere, and with a sink that refuses a piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "velmora/engine/graph_image_format.h"

namespace velmora::engine {
namespace {

using common::Status;
using common::Value;

// Writes each call down; refuses the call numbered `refuse`, if any.
class Recorder final : public core::ImageSink {
 public:
  // With no `refuse`, every call succeeds.
  explicit Recorder(std::optional<size_t> refuse = std::nullopt) : refuse_(refuse) {}

  // Records the epoch, the node count and the numbers of labels and edge types, not their names.
  Status summary(core::ImageSummary s) override {
    std::string line = "summary " + std::to_string(s.epoch.value) + " " + std::to_string(s.node_count) + " " +
                       std::to_string(s.labels.size()) + " " + std::to_string(s.edge_types.size());
    return note(line);
  }
  Status nodes(core::ImageNodes& n) override {
    std::string line = "nodes";
    // Each node prints as id/label end, and the label indices of the whole piece follow.
    for (size_t i = 0; i < n.size(); ++i) line += " " + std::to_string(n.ids[i]) + "/" + std::to_string(n.label_ends[i]);
    for (uint32_t l : n.labels) line += " l" + std::to_string(l);
    n.clear();  // a sink may take the columns
    return note(line);
  }
  Status edges(core::ImageEdges& e) override {
    std::string line = "edges";
    for (size_t i = 0; i < e.size(); ++i) {
      line += " " + std::to_string(e.ids[i]) + ":" + std::to_string(e.src[i]) + ">" + std::to_string(e.dst[i]) + "t" +
              std::to_string(e.types[i]);
    }
    return note(line);
  }
  Status lists(core::ImageLists& l) override {
    std::string line = l.incoming ? "in" : "out";
    // Keys print with their end offsets into the edge columns, then each edge with its other end
    // and its type.
    for (size_t i = 0; i < l.size(); ++i) line += " " + std::to_string(l.keys[i]) + "@" + std::to_string(l.ends[i]);
    for (size_t i = 0; i < l.edges.size(); ++i) {
      line += " " + std::to_string(l.edges[i]) + "-" + std::to_string(l.others[i]) + "t" + std::to_string(l.types[i]);
    }
    return note(line);
  }
  Status values(core::ImageValues& v) override {
    std::string line = std::string(v.of_edges ? "edge" : "node") + " values " + v.key;
    for (size_t i = 0; i < v.size(); ++i) line += " " + std::to_string(v.ids[i]) + "=" + v.values[i].debug_string();
    // Emptied after reading, as the node columns are, the way a sink that takes them would leave
    // them.
    v.ids.clear();
    v.values.clear();
    return note(line);
  }

  std::vector<std::string> calls;

 private:
  Status note(std::string line) {
    calls.push_back(std::move(line));
    // `refuse` is zero-based and the refused call is still recorded; example: refuse 0 refuses
    // summary, the first call, since calls.size() is 1 once it is recorded.
    if (refuse_ && calls.size() == *refuse_ + 1) return common::Error::internal("refused");
    return {};
  }
  std::optional<size_t> refuse_;
};

// An image of many small pieces: more sections than the decoders hold in hand.
std::string many_pieces() {
  std::string bytes;
  // The writer appends each chunk to `bytes` and never fails.
  ImageEncoder out([&](std::string_view b) {
    bytes.append(b);
    return Status();
  });
  core::ImageSummary summary;
  summary.epoch = common::EpochId(9);
  summary.next_node_id = 1000;
  summary.next_edge_id = 1000;
  summary.node_count = 200;
  summary.edge_count = 200;
  for (const char* l : {"A", "B", "C"}) summary.labels.emplace_back(l);
  summary.label_used = {1, 1, 0};
  for (const char* t : {"R", "S"}) summary.edge_types.emplace_back(t);
  EXPECT_TRUE(out.summary(summary).ok());
  // A fixed seed gives the same image on every run, so the byte offsets the test changes are
  // stable.
  std::mt19937_64 rng(7);
  for (uint64_t p = 0; p < 40; ++p) {
    core::ImageNodes n;
    for (uint64_t i = 0; i < 5; ++i) {
      // Piece p holds ids p*20, p*20+3, ..., p*20+12, so ids rise across pieces, with gaps.
      n.ids.push_back(p * 20 + i * 3);
      // Label 0 and label 1 are each added with odds one half, independently; label_ends holds the
      // running count.
      if (rng() % 2) n.labels.push_back(0);
      if (rng() % 2) n.labels.push_back(1);
      n.label_ends.push_back(static_cast<uint32_t>(n.labels.size()));
    }
    EXPECT_TRUE(out.nodes(n).ok());
  }
  for (uint64_t p = 0; p < 40; ++p) {
    core::ImageEdges e;
    for (uint64_t i = 0; i < 5; ++i) {
      e.ids.push_back(p * 10 + i);
      e.src.push_back(rng() % 800);
      e.dst.push_back(rng() % 800);
      e.types.push_back(static_cast<uint32_t>(rng() % 2));
    }
    EXPECT_TRUE(out.edges(e).ok());
  }
  for (bool incoming : {false, true}) {
    for (uint64_t p = 0; p < 20; ++p) {
      core::ImageLists l;
      l.incoming = incoming;
      for (uint64_t k = 0; k < 3; ++k) {
        // Key k of a piece gets k+1 edges, so ends reads 1, 3, 6 within each piece.
        l.keys.push_back(p * 30 + k * 7);
        for (uint64_t j = 0; j <= k; ++j) {
          l.edges.push_back(p * 40 + k * 5 + j);
          l.others.push_back(rng() % 800);
          l.types.push_back(static_cast<uint32_t>(rng() % 2));
        }
        l.ends.push_back(l.edges.size());
      }
      EXPECT_TRUE(out.lists(l).ok());
    }
  }
  // Four value sets, the last mixing kinds in one column; they include an empty string, non-ASCII
  // text and extreme numbers.
  const std::vector<std::vector<Value>> forms = {
      {Value::int64(-5), Value::int64(1) , Value::int64(INT64_MAX)},
      {Value::float64(0.5), Value::float64(-2), Value::float64(1e300)},
      {Value::string("x"), Value::string(""), Value::string("ünï")},
      {Value::int64(3), Value::string("mixed"), Value::boolean(true)}};
  for (uint64_t p = 0; p < 32; ++p) {
    core::ImageValues v;
    // Pieces 0 to 15 hold node values and 16 to 31 edge values; within each half, p%16/4 gives
    // keys k0 to k3.
    v.of_edges = p >= 16;
    v.key = "k" + std::to_string(p % 16 / 4);  // each key in four pieces
    const auto& values = forms[p % 4];
    for (size_t i = 0; i < values.size(); ++i) {
      // Ids are 0-2, 50-52, 100-102 or 150-152, depending on the value set.
      v.ids.push_back((p % 4) * 50 + i);
      v.values.push_back(values[i]);
    }
    EXPECT_TRUE(out.values(v).ok());
  }
  EXPECT_TRUE(out.finish().ok());
  return bytes;
}

// What decoding `bytes` with `decoders` threads hands on, and how it ends.
std::vector<std::string> decode(const std::string& bytes, unsigned decoders,
                                std::optional<size_t> refuse = std::nullopt) {
  Recorder sink(refuse);
  size_t at = 0;
  // Small, uneven reads, as a file may give.
  auto read = [&](std::span<char> out) -> common::Result<size_t> {
    // At most 97 bytes per read, fewer near the end, and zero once everything has been read.
    const size_t n = std::min({out.size(), bytes.size() - at, size_t{97}});
    std::copy_n(bytes.data() + at, n, out.data());
    at += n;
    return n;
  };
  const Status st = decode_image(read, bytes.size(), sink, decoders);
  // The last entry is "ok" or the error text, so comparing two lists also compares how decoding
  // ended.
  sink.calls.push_back(st.ok() ? "ok" : st.error().to_string());
  return sink.calls;
}

TEST(ImageDecoding, ThreadsHandOnWhatOneThreadDoes) {
  const std::string bytes = many_pieces();
  // The decode with 0 decoders is the reference for every other count.
  const auto whole = decode(bytes, 0);
  ASSERT_EQ(whole.back(), "ok");
  // 154 entries: the summary, 40 node, 40 edge and 40 list pieces (20 out, 20 in), 32 value pieces
  // and "ok".
  ASSERT_EQ(whole.size(), 1 + 40 + 40 + 40 + 32 + 1u);

  auto alike = [&](const std::string& variant, const std::string& what, std::optional<size_t> refuse = std::nullopt) {
    SCOPED_TRACE(what);
    // Each variant's result must match across 0, 1 and 3 decoders; the return value is how the
    // reference decode ended.
    const auto one = decode(variant, 0, refuse);
    for (unsigned decoders : {1u, 3u}) EXPECT_EQ(decode(variant, decoders, refuse), one) << decoders << " decoders";
    return one.back();
  };
  for (unsigned decoders : {1u, 3u, 8u}) EXPECT_EQ(decode(bytes, decoders), whole);
  for (size_t i = 0; i < bytes.size(); i += 17) {
    std::string changed = bytes;
    // Every 17th byte is flipped, in its low bit when the offset is a multiple of 3 and in its
    // high bit otherwise; each change must end in an error.
    changed[i] = static_cast<char>(changed[i] ^ (i % 3 == 0 ? 0x01 : 0x80));
    EXPECT_NE(alike(changed, "byte " + std::to_string(i)), "ok");
  }
  for (size_t n = 0; n < bytes.size(); n += 23) {
    // Cuts every 23 bytes, starting from an empty image; none may decode as whole.
    EXPECT_NE(alike(bytes.substr(0, n), "cut at " + std::to_string(n)), "ok");
  }
  // A trailing extra byte must be refused too.
  EXPECT_NE(alike(bytes + "x", "a byte more"), "ok");
  // Calls are the summary (0), node pieces (1-40), edge pieces (41-80), list pieces (81-120) and
  // value pieces (121-152), so these refuse the summary, the first node piece, an edge piece, a
  // list piece, a value piece and the very last piece.
  for (size_t refuse : {0u, 1u, 45u, 100u, 140u, 152u}) {
    EXPECT_NE(alike(bytes, "refusing call " + std::to_string(refuse), refuse), "ok");
  }
}

// Pieces whose every column could be empty: ids 0, 1, 2, ... with no labels,
// self-loops of node 0 of type 0, zeros. They read back as written.
TEST(ImageDecoding, PiecesOfIdsFromZeroReadBack) {
  // Each column is written as a single piece of 300 entries.
  constexpr uint64_t kCount = 300;
  std::string bytes;
  ImageEncoder out([&](std::string_view b) {
    bytes.append(b);
    return Status();
  });
  // Epoch, labels and edge types stay at their defaults, which the first line reads back as
  // "summary 0 300 0 0".
  core::ImageSummary summary;
  summary.next_node_id = kCount;
  summary.next_edge_id = kCount;
  summary.node_count = kCount;
  summary.edge_count = kCount;
  ASSERT_TRUE(out.summary(summary).ok());
  core::ImageNodes n;
  core::ImageEdges e;
  core::ImageValues v;
  v.key = "k";
  for (uint64_t i = 0; i < kCount; ++i) {
    n.ids.push_back(i);
    n.label_ends.push_back(0);
    e.ids.push_back(i);
    e.src.push_back(0);
    e.dst.push_back(0);
    e.types.push_back(0);
    v.ids.push_back(i);
    v.values.push_back(Value::int64(0));
  }
  ASSERT_TRUE(out.nodes(n).ok());
  ASSERT_TRUE(out.edges(e).ok());
  ASSERT_TRUE(out.values(v).ok());
  ASSERT_TRUE(out.finish().ok());
  const auto calls = decode(bytes, 0);
  // The summary, one nodes piece, one edges piece, one values piece and "ok".
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "summary 0 " + std::to_string(kCount) + " 0 0");
  EXPECT_EQ(calls[1].substr(0, 20), "nodes 0/0 1/0 2/0 3/");
  // Each node entry holds one '/', each edge one ':' and each value one '=', so the counts show
  // that all 300 came back.
  EXPECT_EQ(std::count(calls[1].begin(), calls[1].end(), '/'), static_cast<long>(kCount));
  EXPECT_EQ(std::count(calls[2].begin(), calls[2].end(), ':'), static_cast<long>(kCount));
  EXPECT_EQ(std::count(calls[3].begin(), calls[3].end(), '='), static_cast<long>(kCount));
  EXPECT_EQ(calls[4], "ok");
}

}  // namespace
}  // namespace velmora::engine
