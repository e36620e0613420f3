#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/wal/record.h"

namespace velmora::engine {

// Whether the log has a record kind for the change (label changes have none).
bool has_record_kind(const execution::Change& change);

// Appends the redo records of `changes` to `out`, in order: CreateNode /
// CreateEdge followed by one property record per property set at creation,
// DeleteNode / DeleteEdge, SetNodeProperty / SetEdgeProperty,
// RemoveNodeProperty / RemoveEdgeProperty. False, with
// `out` unchanged, when a change has no record kind.
bool append_change_records(std::span<const execution::Change> changes, std::vector<wal::WalRecord>& out);
// The same, moving the labels and written values out of the changes instead
// of copying them. What undo_changes needs (ids, keys, removals, previous
// values) stays, so the changes can still be undone afterwards.
bool take_change_records(std::span<execution::Change> changes, std::vector<wal::WalRecord>& out);
// A commit group with inline room for a direct call's records.
using RecordGroup = absl::InlinedVector<wal::WalRecord, 6>;
bool take_change_records(std::span<execution::Change> changes, RecordGroup& out);

// A transaction's redo records as log frames, encoded as its statements end
// so that its commit only appends bytes.
struct EncodedChanges {
  std::string frames;
  uint64_t count = 0;     // frames in `frames`
  bool complete = true;   // false once a change could not be encoded
};

// Appends the frames of the redo records of `changes` to `out`. A change that
// cannot be encoded leaves `out.frames` as it was and marks `out` incomplete;
// an exception leaves `out` as it was.
void encode_changes(std::span<const execution::Change> changes, EncodedChanges& out);

}  // namespace velmora::engine
