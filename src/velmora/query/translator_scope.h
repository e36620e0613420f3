#pragma once

#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"

namespace velmora::query {

// The names a plan under construction produces, in the order first bound.
// Small scopes are searched in order; a hash set joins in once they grow.
class TranslationScope {
 public:
  bool contains(const std::string& name) const {
    if (order_.size() <= kLinear) {
      for (const auto& n : order_) {
        if (n == name) return true;
      }
      return false;
    }
    return set_.contains(name);
  }
  void add(const std::string& name) {
    if (contains(name)) return;
    order_.push_back(name);
    if (order_.size() == kLinear + 1) {
      set_.insert(order_.begin(), order_.end());
    } else if (order_.size() > kLinear + 1) {
      set_.insert(name);
    }
  }
  void add_all(const TranslationScope& other) {
    for (const auto& name : other.order_) add(name);
  }
  const auto& names() const noexcept { return order_; }

 private:
  static constexpr size_t kLinear = 16;

  absl::InlinedVector<std::string, 4> order_;
  absl::flat_hash_set<std::string> set_;
};

}  // namespace velmora::query
