#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/logical_type.h"
#include "velmora/common/rw_lock.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/query/plan_options.h"
#include "velmora/query/recorded_figures.h"
#include "velmora/query/run_gate.h"

namespace velmora::core {
class LpgStore;
}

namespace velmora::query {

struct PreparedStatement;

// Where the store stood as a kept plan's figures were read: its count of
// creations and deletions (core::LpgStore::graph_change_count) and its count
// of write units (core::ChangeSequence). Where every change is a write unit
// (a database's store: labels too), every figure a plan reads is the same as
// then while both stay the same with no unit under way.
struct FiguresMark {
  uint64_t graph_changes = 0;
  uint64_t units = 0;

  // None while a write unit is under way: what is read then may change.
  static std::optional<FiguresMark> of(const core::LpgStore& store) noexcept;
  bool operator==(const FiguresMark&) const = default;
};

// An operator tree planned for one call of a kept plan, kept to serve later
// calls of it once bound to them (Operator::rearm).
struct KeptTree {
  execution::OperatorPtr root;
  std::vector<std::string> columns;
  std::vector<common::LogicalType> types;
  // The graph figures its planning read: it serves while they hold.
  std::vector<ReadFigure> figures;
  // The parameter slots it holds by value, with those values: it serves only
  // calls with the same ones.
  std::vector<std::pair<uint32_t, common::Value>> fixed;
  // The threads it was planned for (its copies): a call that may split over
  // another number plans anew.
  size_t threads = 1;
  // For a tree that runs copies on several threads (see KeptTrees::keeps):
  // the settings they were planned under, which a call that may split must
  // plan under to use it.
  std::optional<SplitSettings> split;
  // The store's change counts when a call last found its figures, and its
  // plan's, to hold (see FiguresMark); none until then.
  std::optional<FiguresMark> figures_held_at;

  // Whether a call with `values` (values[slot - 1]) may use it.
  bool fits(std::span<const common::Value* const> values) const;
};

// The operator trees of kept plans (see StatementCache) over one store,
// between calls: a call of a kept plan takes a tree of it when one is free,
// so that calls of one statement at the same time each have their own, and
// gives it back afterwards. Bounded: a few trees per plan, kCapacity plans
// (the least recently used goes first). Trees hold the store: the owner of
// the store owns this, never the process-wide cache.
//
// Calls from many threads pass nothing between them here while the kept
// plans stay the same: the table is read under a shared lock whose readers
// share no cache line, and a plan's trees lie in slots on lines of their
// own, each thread looking first in a slot of its own.
class KeptTrees {
 public:
  static constexpr size_t kCapacity = 256;
  static constexpr size_t kTreesPerPlan = 4;

  // Trees of runs that took `longest_run` or longer are not kept: such a run
  // gains little from a kept tree, and its operators may hold large buffers.
  // Trees that run copies on several threads are kept however long their
  // runs: planning the copies is a large part of a short whole-graph call.
  // Such a tree lets go of its states before it is kept (Operator::reset).
  explicit KeptTrees(std::chrono::nanoseconds longest_run = RunLength::kShort) : longest_run_(longest_run) {}
  KeptTrees(const KeptTrees&) = delete;
  KeptTrees& operator=(const KeptTrees&) = delete;

  // A free tree of `statement`, now the caller's; none when none is free.
  std::unique_ptr<KeptTree> take(const PreparedStatement& statement);
  // Keeps `tree` of `statement` for later calls, unless enough are kept.
  void give_back(const std::shared_ptr<PreparedStatement>& statement, std::unique_ptr<KeptTree> tree);
  // Plans with trees kept (for tests).
  size_t plans() const;
  std::chrono::nanoseconds longest_run() const noexcept { return longest_run_; }
  // Whether a tree whose run took `took` is worth keeping (`split`: it runs copies).
  bool keeps(std::chrono::nanoseconds took, bool split) const noexcept { return took < longest_run_ || split; }

 private:
  struct alignas(64) Slot {
    std::atomic<KeptTree*> tree{nullptr};  // owned while here
  };
  struct Entry {
    explicit Entry(std::shared_ptr<PreparedStatement> s) : statement(std::move(s)) {}
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    std::shared_ptr<PreparedStatement> statement;  // keeps the key's address unused by another
    Slot slots[kTreesPerPlan];
    // The table's clock when last used: written only when it moved.
    std::atomic<uint64_t> last_use{0};
  };

  static size_t first_slot() noexcept;
  Entry* find_shared(const PreparedStatement* statement) const;
  void note_use(Entry& entry) const noexcept;

  const std::chrono::nanoseconds longest_run_;
  mutable common::RwLock lock_{common::kForkOrderKeptTrees};
  absl::flat_hash_map<const PreparedStatement*, std::unique_ptr<Entry>> entries_;
  // Moves when a plan comes in: uses since then all look alike.
  std::atomic<uint64_t> clock_{0};
};

}  // namespace velmora::query
