#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"

namespace velmora::query {

// What a name of a plan under construction holds, as far as translation
// knows: a node or an edge a pattern matched (also when passed on by WITH
// under its own name or another), or anything else.
enum class NameKind : uint8_t { Node, Edge, Value };

// The names a plan under construction produces, in the order first bound,
// each with the kind it was first bound as. Small scopes are searched in
// order; a hash map joins in once they grow.
class TranslationScope {
 public:
  bool contains(const std::string& name) const { return find(name) != kAbsent; }
  // The kind of a bound name (Value for one not bound).
  NameKind kind(const std::string& name) const {
    const size_t at = find(name);
    return at == kAbsent ? NameKind::Value : kinds_[at];
  }
  void add(const std::string& name, NameKind kind = NameKind::Value) {
    if (contains(name)) return;
    order_.push_back(name);
    kinds_.push_back(kind);
    if (order_.size() == kLinear + 1) {
      for (size_t i = 0; i < order_.size(); ++i) index_.emplace(order_[i], i);
    } else if (order_.size() > kLinear + 1) {
      index_.emplace(name, order_.size() - 1);
    }
  }
  void add_all(const TranslationScope& other) {
    for (size_t i = 0; i < other.order_.size(); ++i) add(other.order_[i], other.kinds_[i]);
  }
  const auto& names() const noexcept { return order_; }

 private:
  static constexpr size_t kLinear = 16;
  static constexpr size_t kAbsent = SIZE_MAX;

  size_t find(const std::string& name) const {
    if (order_.size() <= kLinear) {
      for (size_t i = 0; i < order_.size(); ++i) {
        if (order_[i] == name) return i;
      }
      return kAbsent;
    }
    auto it = index_.find(name);
    return it == index_.end() ? kAbsent : it->second;
  }

  absl::InlinedVector<std::string, 4> order_;
  absl::InlinedVector<NameKind, 4> kinds_;
  absl::flat_hash_map<std::string, size_t> index_;
};

}  // namespace velmora::query
