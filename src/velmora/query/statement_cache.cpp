/*
 * Keeps prepared statements per query text and planning variant in one process-wide table, and
 * decides whether a call's parameters may reuse one. find first checks a small per-thread list of
 * recent hits, which stays valid while the table's generation counter is unchanged, and takes the
 * mutex only on a miss. keep raises that counter on every change and evicts a whole text, or that
 * text's oldest variant, when full. A PreparedCall touches the shared count memo only while
 * holding the statement's in_use lock.
 */
#include "velmora/query/statement_cache.h"

#include <algorithm>
#include <utility>

#include "velmora/common/no_destructor.h"
#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {

using common::Value;
using E = LogicalExpression;

namespace {

// Kinds whose values no step before planning tells apart.
bool alike_by_kind(Value::Kind kind) {
  // Kinds not listed here, such as texts, lists, maps and bytes, must be equal for fits to accept
  // them.
  switch (kind) {
    case Value::Kind::Null:
    case Value::Kind::Bool:
    case Value::Kind::Int64:
    case Value::Kind::Float64:
    case Value::Kind::Timestamp: return true;
    default: return false;
  }
}

}  // namespace

// A statement without parameters fits every call. Otherwise each name must be in the map with the
// same kind. Example: a plan prepared with $n = 5 fits $n = 7 but not $n = 7.0, a different kind.
// On failure `slot_values` may hold a partial list.
bool PreparedStatement::fits(const ParameterMap* params, std::vector<const Value*>& slot_values) const {
  slot_values.clear();
  if (parameters.empty()) return true;
  if (!params) return false;
  slot_values.reserve(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) {
    auto it = params->find(parameters[i]);
    if (it == params->end()) return false;
    const Value& now = it->second;
    const Value& then = values[i];
    if (now.kind() != then.kind()) return false;
    if ((values_exact || !alike_by_kind(now.kind())) && !now.equals(then)) return false;
    slot_values.push_back(&now);
  }
  return true;
}

CountPlanMemo* PreparedCall::memo() const {
  // Without the in_use lock a call gets no memo. The first holder creates it from the plan.
  if (!use.owns_lock()) return nullptr;
  if (!statement->count_memo) statement->count_memo = std::make_unique<CountPlanMemo>(statement->plan.root);
  return statement->count_memo.get();
}

void PreparedCall::fill_slots() const {
  if (values.empty()) return;
  // Slot positions are found once per statement and reused by every later fill.
  if (!statement->targets) statement->targets = parameter_targets(statement->plan.root);
  fill_parameters(*statement->targets, values);
  // The memo gets the same values as the plan, so its results match the filled slots.
  if (CountPlanMemo* m = memo()) m->refill(values);
}

bool names_column_by_parameter(const LogicalOperator& root) {
  // A walk with its own work list: plans may be deep.
  std::vector<const LogicalOperator*> work{&root};
  // Only an expression that is itself a parameter counts; a parameter inside a larger expression
  // does not.
  auto bare = [](const E& e) { return e.is(E::Kind::Parameter); };
  while (!work.empty()) {
    const LogicalOperator& op = *work.back();
    work.pop_back();
    if (const auto* p = std::get_if<ProjectOp>(&op.data)) {
      for (const auto& item : p->projections) {
        if (!item.alias && bare(item.expression)) return true;
      }
    } else if (const auto* r = std::get_if<ReturnOp>(&op.data)) {
      for (const auto& item : r->items) {
        if (!item.alias && bare(item.expression)) return true;
      }
    } else if (const auto* a = std::get_if<AggregateOp>(&op.data)) {
      if (std::any_of(a->group_by.begin(), a->group_by.end(), bare)) return true;
    }
    // Subquery plans are reached through the expressions that hold them.
    std::vector<const E*> expressions;
    // Child operators go onto the work list, and this operator's expressions are walked next, so
    // that operators nested inside expressions are queued as well.
    for_each_part(
        op, [&](const LogicalOperator& child) { work.push_back(&child); },
        [&](const E& e) { expressions.push_back(&e); });
    while (!expressions.empty()) {
      const E& e = *expressions.back();
      expressions.pop_back();
      for_each_part(
          e, [&](const LogicalOperator& child) { work.push_back(&child); },
          [&](const E& part) { expressions.push_back(&part); });
    }
  }
  return false;
}

const StatementCache& StatementCache::process_wide() {
  static const common::NoDestructor<StatementCache> kCache;
  return *kCache;
}

namespace {

// The entries a thread found last, valid while the table's generation is
// the one they were found at.
struct RecentFinds {
  static constexpr size_t kSize = 4;
  struct Found {
    const StatementCache* cache = nullptr;
    uint64_t generation = 0;
    uint32_t variant = 0;
    std::string text;
    std::shared_ptr<PreparedStatement> entry;
  };
  Found found[kSize];
  size_t next = 0;
};

RecentFinds& recent_finds() {
  thread_local RecentFinds recent;
  return recent;
}

}  // namespace

std::shared_ptr<PreparedStatement> StatementCache::find(std::string_view text, uint32_t variant) const {
  // Acquire pairs with the release in keep, so a matching generation means no change since the
  // entry was found.
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  RecentFinds& recent = recent_finds();
  for (const RecentFinds::Found& f : recent.found) {
    // A hit needs the same cache, generation, variant and text, so any keep since then makes every
    // remembered find stale.
    if (f.cache == this && f.generation == generation && f.variant == variant && f.text == text) return f.entry;
  }
  std::shared_ptr<PreparedStatement> entry = find_locked(text, variant);
  // Only hits are remembered. A miss takes the lock again on every call.
  if (entry) {
    // Slots are overwritten in turn: the fifth find replaces the first.
    RecentFinds::Found& f = recent.found[recent.next];
    recent.next = (recent.next + 1) % RecentFinds::kSize;
    f.cache = this;
    f.generation = generation;
    f.variant = variant;
    f.text.assign(text);
    f.entry = entry;
  }
  return entry;
}

std::shared_ptr<PreparedStatement> StatementCache::find_locked(std::string_view text, uint32_t variant) const {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(absl::string_view(text.data(), text.size()));
  if (it == entries_.end()) return nullptr;
  for (const Variant& v : it->second) {
    if (v.variant == variant) return v.entry;
  }
  return nullptr;
}

void StatementCache::keep(std::string_view text, uint32_t variant,
                          std::shared_ptr<PreparedStatement> entry) const {
  if (text.size() > kLongestText) return;
  // Declared before the guard, so a replaced entry is destroyed only after the mutex is released.
  std::shared_ptr<PreparedStatement> dropped;  // let go after the lock
  std::lock_guard guard(mutex_);
  generation_.fetch_add(1, std::memory_order_release);
  auto it = entries_.find(absl::string_view(text.data(), text.size()));
  if (it == entries_.end()) {
    if (entries_.size() >= kCapacity) {
      // Any one: the hash order is as good as a random pick.
      entries_.erase(entries_.begin());
    }
    it = entries_.emplace(std::string(text), std::vector<Variant>{}).first;
  }
  std::vector<Variant>& variants = it->second;
  for (Variant& v : variants) {
    if (v.variant == variant) {
      dropped = std::exchange(v.entry, std::move(entry));
      return;
    }
  }
  // Variants are appended, so the first one in the list is the oldest and is the one dropped.
  if (variants.size() >= kVariants) variants.erase(variants.begin());
  variants.push_back({variant, std::move(entry)});
}

}  // namespace velmora::query
