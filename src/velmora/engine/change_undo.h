#pragma once

#include <span>

#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::engine {

// Reverts `changes` in reverse order through the store's undo primitives:
// creations are discarded one record at a time (other work of the same
// transaction stays), deletions are restored with their labels, properties and
// adjacency entries, property writes get their old value back (or are removed
// when there was none), removed properties are put back and label changes
// are reverted. Property columns that
// only the reverted writes ever filled are dropped again, so the store's
// property-key count is what it was before the changes.
void undo_changes(core::LpgStore& store, std::span<const execution::Change> changes);

}  // namespace velmora::engine
