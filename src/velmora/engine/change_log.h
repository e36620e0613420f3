#pragma once

#include <span>
#include <vector>

#include "velmora/core/execution/change_recorder.h"
#include "velmora/wal/record.h"

namespace velmora::engine {

// Whether the log has a record kind for the change (label changes have none).
bool has_record_kind(const core::Change& change);

// Appends the redo records of `changes` to `out`, in order: CreateNode /
// CreateEdge followed by one property record per property set at creation,
// DeleteNode / DeleteEdge, SetNodeProperty / SetEdgeProperty. False, with
// `out` unchanged, when a change has no record kind.
bool append_change_records(std::span<const core::Change> changes, std::vector<wal::WalRecord>& out);

}  // namespace velmora::engine
