#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "absl/functional/function_ref.h"
#include "velmora/common/ids.h"
#include "velmora/core/graph/node_range.h"

namespace velmora::execution {

// The nodes of one scan, shared by the copies of a pipeline that run on
// several threads: listed once per run, by the first copy to ask, then
// handed out a slice (a morsel) at a time, each to one copy. A label of many
// nodes is listed as ranges of ids instead, each taker listing the nodes of
// the ranges it takes.
class NodeMorsels {
 public:
  // What the first take of a run lists: the nodes, or ranges of the ids of
  // the nodes of label `label_id`, of about morsel_size() nodes each.
  struct Listing {
    std::vector<common::NodeId> ids;
    std::vector<core::NodeRange> ranges;
    uint32_t label_id = 0;
  };
  // Nodes listed, or a range of the label's ids to list; empty at the end.
  struct Morsel {
    std::span<const common::NodeId> ids;
    const core::NodeRange* range = nullptr;
    uint32_t label_id = 0;
    // Where the morsel stands in the scan's order: morsels taken later in a
    // run stand after those taken before.
    size_t position = 0;
    bool empty() const noexcept { return ids.empty() && !range; }
  };

  // `morsel_size`: nodes per morsel; 0 chooses it from the number of nodes
  // and of `takers` (the copies that share them).
  NodeMorsels(size_t morsel_size, size_t takers) : morsel_size_(morsel_size), takers_(takers) {}
  NodeMorsels(const NodeMorsels&) = delete;
  NodeMorsels& operator=(const NodeMorsels&) = delete;

  // The next morsel, from what `list` lists on the run's first call; an
  // empty one once every node went out or the run was abandoned.
  Morsel take(absl::FunctionRef<Listing()> list);
  // The nodes per morsel of a scan of `nodes` nodes.
  size_t morsel_size(size_t nodes) const noexcept;
  // Hands out nothing more in this run (a copy failed: the others end early).
  void abandon() noexcept { position_.store(SIZE_MAX / 2, std::memory_order_relaxed); }
  // Ready for another run, whose first take lists the nodes again. Not
  // while any copy takes. Until `split` is called, one thread takes the
  // morsels; it is called from a take of that thread (and then no more in
  // the run) once the morsels taken so far show the rest to take at least
  // `split_after` on that one thread; 0: at the first take.
  void restart(std::function<void()> split, std::chrono::nanoseconds split_after);
  // Whether the run's `split` was called.
  bool split() const noexcept { return split_done_.load(std::memory_order_acquire); }
  // Called by `list` (of take) when it listed nodes without testing which
  // are visible: each taker then keeps the visible ones of its morsels.
  void leave_visibility() noexcept { visibility_left_ = true; }
  // Whether the run's nodes were listed so; read after a take.
  bool visibility_left() const noexcept { return visibility_left_; }
  // Whether the run listed its nodes and every one went out.
  bool drained() const noexcept {
    return ready_.load(std::memory_order_acquire) && position_.load(std::memory_order_relaxed) >= units_;
  }

 private:
  const size_t morsel_size_;
  const size_t takers_;
  std::mutex mutex_;
  bool listed_ = false;  // under mutex_; what follows up to `position_` is fixed once set
  std::atomic<bool> ready_{false};
  Listing listing_;
  size_t units_ = 0;  // nodes listed, or ranges
  size_t size_ = 0;   // units per morsel
  bool visibility_left_ = false;  // set by `list`, fixed once ready_
  std::atomic<size_t> position_{0};
  // The run's pacing: until `split_` was called, only its thread takes.
  std::function<void()> split_;
  std::chrono::nanoseconds split_after_{0};
  std::chrono::steady_clock::time_point first_take_;
  std::atomic<bool> split_done_{true};

  void pace(size_t first);
};

}  // namespace velmora::execution
