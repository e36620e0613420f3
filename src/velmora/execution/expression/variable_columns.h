#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/inlined_vector.h"

namespace velmora::execution {

// For each variable name, the position of its column in the chunks an
// expression is evaluated on. A name given twice finds its later column.
// Rows carry a handful of named columns, so a short list searched from its
// end is cheaper to make and to read than a hash map.
class VariableColumns {
 public:
  using Entry = std::pair<std::string, size_t>;
  using const_iterator = const Entry*;

  VariableColumns() = default;
  VariableColumns(std::initializer_list<Entry> entries) : entries_(entries) {}

  void reserve(size_t n) { entries_.reserve(n); }
  void add(std::string name, size_t column) { entries_.emplace_back(std::move(name), column); }

  // The entry of `name` (its latest), or end().
  const_iterator find(std::string_view name) const {
    for (size_t i = entries_.size(); i-- > 0;) {
      if (entries_[i].first == name) return &entries_[i];
    }
    return end();
  }
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  absl::InlinedVector<Entry, 6> entries_;
};

}  // namespace velmora::execution
