#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "absl/functional/function_ref.h"
#include "velmora/common/ids.h"

namespace velmora::execution {

// The nodes of one scan, shared by the copies of a pipeline that run on
// several threads: listed once per run, by the first copy to ask, then
// handed out a slice (a morsel) at a time, each to one copy.
class NodeMorsels {
 public:
  // `morsel_size`: nodes per morsel; 0 chooses it from the number of nodes
  // and of `takers` (the copies that share them).
  NodeMorsels(size_t morsel_size, size_t takers) : morsel_size_(morsel_size), takers_(takers) {}
  NodeMorsels(const NodeMorsels&) = delete;
  NodeMorsels& operator=(const NodeMorsels&) = delete;

  // The next morsel, the nodes listed by `list` on the run's first call; an
  // empty one once every node went out or the run was abandoned.
  std::span<const common::NodeId> take(absl::FunctionRef<std::vector<common::NodeId>()> list);
  // Hands out nothing more in this run (a copy failed: the others end early).
  void abandon() noexcept { position_.store(SIZE_MAX / 2, std::memory_order_relaxed); }
  // Ready for another run, whose first take lists the nodes again. Not
  // while any copy takes.
  void restart();

 private:
  const size_t morsel_size_;
  const size_t takers_;
  std::mutex mutex_;
  bool listed_ = false;  // under mutex_; `ids_` and `size_` are fixed once set
  std::atomic<bool> ready_{false};
  std::vector<common::NodeId> ids_;
  size_t size_ = 0;
  std::atomic<size_t> position_{0};
};

}  // namespace velmora::execution
