// The frames a change list is logged as, encoded straight from the changes,
// against the frames of the records made from the same changes.
#include "velmora/engine/change_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/wal/frame.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::Value;
namespace change = execution::change;

// Fixed epoch and transaction carried by every created change in the cases below.
constexpr common::EpochId kEpoch{0};
constexpr common::TxId kTx{1};

// Reference output: the changes are turned into WAL records, and each record is framed in order.
// EXPECT rather than ASSERT lets the helper still return its string when a step fails.
std::string frames_of_records(std::span<const execution::Change> changes) {
  std::vector<wal::WalRecord> records;
  EXPECT_TRUE(append_change_records(changes, records));
  std::string out;
  for (const wal::WalRecord& r : records) EXPECT_TRUE(wal::append_frame(r, out).ok());
  return out;
}

// Wraps int64 1 in one list per level of depth: depth 3 gives [[[1]]]. One level past
// kMaxValueDepth makes the too-deep case.
Value nested(int depth) {
  Value v = Value::int64(1);
  for (int i = 0; i < depth; ++i) v = Value::list({v});
  return v;
}

// The cases cover a non-ASCII label, an empty node, ids beyond 32 bits, negative zero, each value
// kind, removals with a null old value, and deletions of edges before their node.
TEST(ChangeLog, FramesEncodedFromChangesAreTheRecordsFrames) {
  const uint8_t raw[] = {0, 1, 255};
  const std::vector<std::vector<execution::Change>> cases = {
      {change::NodeCreated{NodeId(7), {"Person", "Émile"}, {{"name", Value::string("Ann")}, {"age", Value::int64(-3)}}, kEpoch, kTx}},
      {change::NodeCreated{NodeId(300), {}, {}, kEpoch, kTx}},
      {change::EdgeCreated{EdgeId(70000), NodeId(1), NodeId(1ull << 40), "KNOWS", {{"w", Value::float64(-0.0)}}, kEpoch,
                           kTx}},
      {change::PropertyWritten{false, 5, "k", Value::null(), std::nullopt},
       change::PropertyWritten{true, 6, "b", Value::bytes(raw), Value::int64(1)},
       change::PropertyWritten{false, 5, "t", Value::timestamp(common::Timestamp(-1)), std::nullopt},
       change::PropertyWritten{true, 9, "l", Value::list({Value::boolean(true), Value::string("x")}), std::nullopt},
       change::PropertyWritten{false, 9, "m", Value::map({{common::PropertyKey("z"), Value::int64(1)},
                                                          {common::PropertyKey("a"), nested(3)}}),
                               std::nullopt}},
      {change::PropertyRemoved{false, 3, "gone", Value::int64(1)}, change::PropertyRemoved{true, 4, "w", Value()}},
      {change::EdgeDeleted{EdgeId(2), {}, {}}, change::EdgeDeleted{EdgeId(3), {}, {}},
       change::NodeDeleted{NodeId(1), {}, {}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EncodedChanges encoded;
    encode_changes(cases[i], encoded);
    // Frames are compared only when the encoder claims it handled every change.
    ASSERT_TRUE(encoded.complete);
    EXPECT_EQ(encoded.frames, frames_of_records(cases[i]));
    // The count must match the number of records the same changes produce, which need not equal
    // the number of changes.
    EXPECT_EQ(encoded.count, [&] {
      std::vector<wal::WalRecord> records;
      (void)append_change_records(cases[i], records);
      return records.size();
    }());
  }
}

// What has no record, or a record the log would refuse, leaves the frames as
// they were and marks them incomplete (the caller then goes the way of records,
// which says why).
TEST(ChangeLog, WhatCannotBeEncodedLeavesTheFramesIncomplete) {
  const std::vector<std::vector<execution::Change>> cases = {
      {change::NodeCreated{NodeId(1), {"A"}, {}, kEpoch, kTx}, change::LabelAdded{NodeId(1), "B"}},
      {change::NodeCreated{NodeId(1), {"A"}, {{std::string("\xff"), Value::int64(1)}}, kEpoch, kTx}},
      {change::NodeCreated{NodeId(NodeId::kInvalid), {"A"}, {}, kEpoch, kTx}},
      {change::PropertyWritten{false, 5, "deep", nested(common::kMaxValueDepth + 1), std::nullopt}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EncodedChanges encoded;
    // encoded already holds frames from an earlier call. The checks then show that a failed call
    // neither appends to them nor clears them, and leaves the count alone.
    const std::vector<execution::Change> first = {change::NodeDeleted{NodeId(9), {}, {}}};
    encode_changes(first, encoded);
    const EncodedChanges before = encoded;
    encode_changes(cases[i], encoded);
    EXPECT_FALSE(encoded.complete);
    EXPECT_EQ(encoded.frames, before.frames);
    EXPECT_EQ(encoded.count, before.count);
  }
}

}  // namespace
}  // namespace velmora::engine
