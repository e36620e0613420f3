#pragma once

#include "velmora/common/ids.h"

namespace velmora::common {

// What one reader reads: the graph as committed at `epoch`, plus what
// transaction `tx` changed itself (nothing of its own for the system
// transaction, whose changes are read by their epochs only).
struct ReadView {
  EpochId epoch;
  TxId tx;
  friend bool operator==(const ReadView&, const ReadView&) = default;
};

// Whether a change stamped `stamp` by `writer` (a commit epoch, or the
// writer's pending epoch until it commits) is part of what `view` reads.
constexpr bool change_visible(EpochId stamp, TxId writer, const ReadView& view) noexcept {
  return (writer == view.tx && writer != kSystemTx) || stamp <= view.epoch;
}

}  // namespace velmora::common
