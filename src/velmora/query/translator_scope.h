#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"

namespace velmora::query {

// The names a plan under construction produces, in the order first bound.
class TranslationScope {
 public:
  bool contains(const std::string& name) const { return set_.contains(name); }
  void add(const std::string& name) {
    if (set_.insert(name).second) order_.push_back(name);
  }
  void add_all(const TranslationScope& other) {
    for (const auto& name : other.order_) add(name);
  }
  const std::vector<std::string>& names() const noexcept { return order_; }
  void clear() {
    order_.clear();
    set_.clear();
  }

 private:
  std::vector<std::string> order_;
  absl::flat_hash_set<std::string> set_;
};

}  // namespace velmora::query
