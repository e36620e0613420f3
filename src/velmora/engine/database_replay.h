#pragma once

#include <cstdint>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/wal/record.h"

namespace velmora::engine {

// Applies the durable records of a log to a store while a database opens, at
// the store's epoch under the system transaction, and keeps the highest
// entity ids the records name so that later creations never reuse one.
class LogReplay {
 public:
  explicit LogReplay(core::LpgStore& store) : store_(store) {}

  void apply(wal::WalRecord&& record);
  // Raises the store's id counters above every node and edge id created or
  // deleted by the records, and to the counters ReserveIds records name (end
  // points and property ids do not count: they may name ids no entity ever had).
  void finish();

 private:
  void saw_node(common::NodeId id) noexcept;
  void saw_edge(common::EdgeId id) noexcept;

  core::LpgStore& store_;
  uint64_t next_node_ = 0;  // one above the highest node id named
  uint64_t next_edge_ = 0;
};

}  // namespace velmora::engine
