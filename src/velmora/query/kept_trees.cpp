/*
 * Keeps operator trees of prepared statements between calls, so a later call can reuse one instead
 * of planning anew. Each statement's entry has a fixed set of atomic slots, reached through a
 * table under a reader-writer lock: take and give_back read the table under the shared lock and
 * move trees in and out of slots by atomic exchange. Only a statement new to the table takes the
 * exclusive lock, evicting the least recently used entry when full.
 */
#include "velmora/query/kept_trees.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "velmora/core/graph/change_sequence.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/query/statement_cache.h"

namespace velmora::query {

std::optional<FiguresMark> FiguresMark::of(const core::LpgStore& store) noexcept {
  FiguresMark mark;
  mark.units = store.change_sequence().started();
  if (!core::ChangeSequence::settled(mark.units)) return std::nullopt;
  mark.graph_changes = store.graph_change_count();
  return mark;
}

// Slots count from one: slot 3 is checked against values[2], and a slot past the call's values
// means no fit.
bool KeptTree::fits(std::span<const common::Value* const> values) const {
  for (const auto& [slot, value] : fixed) {
    if (slot > values.size()) return false;
    const common::Value& now = *values[slot - 1];
    if (now.kind() != value.kind() || !now.equals(value)) return false;
  }
  return true;
}

KeptTrees::Entry::~Entry() {
  for (Slot& slot : slots) std::unique_ptr<KeptTree>(slot.tree.exchange(nullptr));
}

size_t KeptTrees::first_slot() noexcept {
  // Threads spread over a plan's slots in the order they first come here.
  // Constant-initialised (0: none yet, else the slot plus one): no guard of
  // its initialisation to test at each call.
  static std::atomic<size_t> next{0};
  thread_local size_t mine = 0;
  // With four slots per plan, the first five threads arriving start at slots 0, 1, 2, 3, 0; zero
  // in `mine` means not yet chosen.
  if (mine == 0) [[unlikely]] mine = next.fetch_add(1, std::memory_order_relaxed) % kTreesPerPlan + 1;
  return mine - 1;
}

KeptTrees::Entry* KeptTrees::find_shared(const PreparedStatement* statement) const {
  auto it = entries_.find(statement);
  return it == entries_.end() ? nullptr : it->second.get();
}

void KeptTrees::note_use(Entry& entry) const noexcept {
  const uint64_t now = clock_.load(std::memory_order_relaxed);
  if (entry.last_use.load(std::memory_order_relaxed) != now) entry.last_use.store(now, std::memory_order_relaxed);
}

std::unique_ptr<KeptTree> KeptTrees::take(const PreparedStatement& statement) {
  std::shared_lock lock(lock_);
  Entry* entry = find_shared(&statement);
  if (!entry) return nullptr;
  note_use(*entry);
  const size_t first = first_slot();
  for (size_t k = 0; k < kTreesPerPlan; ++k) {
    Slot& slot = entry->slots[(first + k) % kTreesPerPlan];
    // A relaxed load skips empty slots without writing; the exchange may still find the slot
    // emptied by another thread, and the search then goes on.
    if (slot.tree.load(std::memory_order_relaxed) == nullptr) continue;
    if (KeptTree* tree = slot.tree.exchange(nullptr, std::memory_order_acquire)) return std::unique_ptr<KeptTree>(tree);
  }
  return nullptr;
}

void KeptTrees::give_back(const std::shared_ptr<PreparedStatement>& statement, std::unique_ptr<KeptTree> tree) {
  // Put into a free slot of its plan; a tree finding none is dropped.
  auto place = [&](Entry& entry) {
    note_use(entry);
    const size_t first = first_slot();
    for (size_t k = 0; k < kTreesPerPlan; ++k) {
      Slot& slot = entry.slots[(first + k) % kTreesPerPlan];
      KeptTree* expected = nullptr;
      // The tree is released only once the compare-exchange has stored it, so one finding every
      // slot full stays owned by `tree`.
      if (slot.tree.load(std::memory_order_relaxed) == nullptr &&
          slot.tree.compare_exchange_strong(expected, tree.get(), std::memory_order_release)) {
        (void)tree.release();
        return;
      }
    }
  };
  {
    std::shared_lock lock(lock_);
    if (Entry* entry = find_shared(statement.get())) {
      place(*entry);
      return;  // `tree`, when not placed, goes after the lock
    }
  }
  std::unique_ptr<Entry> dropped;  // destroyed after the lock
  std::unique_lock lock(lock_);
  // Another thread may have added the entry between the two locks; it is then reused.
  auto it = entries_.find(statement.get());
  if (it == entries_.end()) {
    if (entries_.size() >= kCapacity) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second->last_use.load(std::memory_order_relaxed) < b.second->last_use.load(std::memory_order_relaxed);
      });
      dropped = std::move(oldest->second);
      entries_.erase(oldest);
    }
    // Moving the clock first lets place stamp the new entry newer than every entry already kept.
    clock_.fetch_add(1, std::memory_order_relaxed);
    it = entries_.emplace(statement.get(), std::make_unique<Entry>(statement)).first;
  }
  place(*it->second);
}

size_t KeptTrees::plans() const {
  std::shared_lock lock(lock_);
  return entries_.size();
}

}  // namespace velmora::query
