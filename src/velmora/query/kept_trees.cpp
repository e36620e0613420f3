#include "velmora/query/kept_trees.h"

#include <algorithm>

#include "velmora/query/statement_cache.h"

namespace velmora::query {

bool KeptTree::fits(std::span<const common::Value* const> values) const {
  for (const auto& [slot, value] : fixed) {
    if (slot > values.size()) return false;
    const common::Value& now = *values[slot - 1];
    if (now.kind() != value.kind() || !now.equals(value)) return false;
  }
  return true;
}

std::unique_ptr<KeptTree> KeptTrees::take(const PreparedStatement& statement) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(&statement);
  if (it == entries_.end() || it->second.free.empty()) return nullptr;
  it->second.last_use = ++clock_;
  std::unique_ptr<KeptTree> tree = std::move(it->second.free.back());
  it->second.free.pop_back();
  return tree;
}

void KeptTrees::give_back(const std::shared_ptr<PreparedStatement>& statement, std::unique_ptr<KeptTree> tree) {
  std::unique_ptr<KeptTree> dropped;  // destroyed after the lock
  std::shared_ptr<PreparedStatement> dropped_statement;
  std::vector<std::unique_ptr<KeptTree>> dropped_trees;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(statement.get());
  if (it == entries_.end()) {
    if (entries_.size() >= kCapacity) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.last_use < b.second.last_use;
      });
      dropped_statement = std::move(oldest->second.statement);
      dropped_trees = std::move(oldest->second.free);
      entries_.erase(oldest);
    }
    it = entries_.emplace(statement.get(), Entry{statement, {}, 0}).first;
  }
  Entry& entry = it->second;
  entry.last_use = ++clock_;
  if (entry.free.size() >= kTreesPerPlan) {
    dropped = std::move(tree);
    return;
  }
  entry.free.push_back(std::move(tree));
}

size_t KeptTrees::plans() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace velmora::query
