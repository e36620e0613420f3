#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/fork_guard.h"
#include "velmora/common/value.h"
#include "velmora/query/count_plan_memo.h"
#include "velmora/query/kept_trees.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/parameters.h"
#include "velmora/query/recorded_figures.h"
#include "velmora/query/run_gate.h"

namespace velmora::query {

// A statement taken through translation, substitution, binding, push-down,
// conjunct placement and pattern ordering: what the planner starts from.
// None of those steps reads the graph's contents, only the figures its
// estimates came from, and the values of parameters only by their kind
// (a number is a number) or, for texts, lists, maps and bytes (a text may
// name a label), as a whole; so another call of the same text whose values
// are alike gets the same plan with its own values put in.
struct PreparedStatement {
  // The values in the plan's parameter slots are those of the call that
  // holds `in_use` (or that prepared it); nobody else reads or writes them.
  LogicalPlan plan;
  // Whether the plan changes the graph (writes_graph), found once prepared.
  bool writes = false;
  std::mutex in_use;
  // The parameters substitution met, in slot order, with the values of the
  // call that prepared the plan.
  std::vector<std::string> parameters;
  std::vector<common::Value> values;
  // Every value must be equal, not only alike: a bare parameter names a
  // result column by its value.
  bool values_exact = false;
  std::vector<ReadFigure> figures;
  // What planning found for the plan, kept for the next call; made by the
  // first call that holds `in_use`.
  std::unique_ptr<CountPlanMemo> count_memo;
  // Where the slots of `plan` are, found by the first call that fills them.
  std::optional<ParameterTargets> targets;
  // How long its last run took (the run of its operators, planned or kept).
  RunLength run_length;
  // Set once a plan of it met no scan whose nodes copies could share: later
  // calls plan it for the calling thread alone, without trying copies.
  std::atomic<bool> never_splits{false};

  // Whether a call with `params` (none for a call without) gets this plan;
  // on success `slot_values` holds the call's value of each slot.
  bool fits(const ParameterMap* params, std::vector<const common::Value*>& slot_values) const;
};

// A statement ready for planning, for one call. A plan with parameter slots
// is the call's alone while it holds `use`; `values` (when not empty) go into
// its slots before planning. The values belong to the caller's map.
struct PreparedCall {
  std::shared_ptr<PreparedStatement> statement;
  std::unique_lock<std::mutex> use;
  std::vector<const common::Value*> values;
  // Whether `statement` is kept in the cache (its trees are worth keeping).
  bool kept = false;
  // A kept operator tree of `statement` this call runs instead of planning
  // (it fits the call's values and the graph's figures); the run hands it
  // back to the caller's KeptTrees.
  mutable std::unique_ptr<KeptTree> tree;
  // The threads the statement may split over, read once by a call that may
  // split (0: not read).
  mutable size_t threads = 0;

  LogicalOperator& root() const noexcept { return statement->plan.root; }
  bool writes() const noexcept { return statement->writes; }
  // The memo of planning results, for a call that holds the plan; else null.
  CountPlanMemo* memo() const;
  // Puts `values` into the slots of the plan and of its memo (a call that
  // holds the plan).
  void fill_slots() const;
};

// Whether a bare parameter stands where its value would name a column (an
// item without alias, a grouping key), which makes the column's name depend
// on the value. Read before substitution.
bool names_column_by_parameter(const LogicalOperator& root);

// The prepared statements of recent texts, shared by every session of the
// process. Bounded: texts longer than kLongestText are not kept, and when
// kCapacity texts are kept one is let go before another is added. What an
// entry says never changes once kept; the values in its plan's slots change
// only under its `in_use`. Each thread remembers the entries it found last
// and finds them again without the table's lock while the table has not
// changed since (a program calling a few texts in a loop from several
// threads does not pass one lock between them at every call).
class StatementCache {
 public:
  static constexpr size_t kCapacity = 256;
  static constexpr size_t kLongestText = 8192;
  // Variants of one text kept at once (planning switches, with or without parameters).
  static constexpr size_t kVariants = 4;

  static const StatementCache& process_wide();

  // The entry of `text` prepared under `variant` (the planning switches), or null.
  std::shared_ptr<PreparedStatement> find(std::string_view text, uint32_t variant) const;
  // Keeping changes no answer, only what later calls cost: a const operation.
  void keep(std::string_view text, uint32_t variant, std::shared_ptr<PreparedStatement> entry) const;

 private:
  struct Variant {
    uint32_t variant;
    std::shared_ptr<PreparedStatement> entry;
  };

  std::shared_ptr<PreparedStatement> find_locked(std::string_view text, uint32_t variant) const;

  mutable common::ForkGuardedMutex<std::mutex> mutex_{common::kForkOrderStatementCache};
  mutable absl::flat_hash_map<std::string, std::vector<Variant>> entries_;
  // Raised by every change of entries_ (under mutex_).
  mutable std::atomic<uint64_t> generation_{0};
};

}  // namespace velmora::query
