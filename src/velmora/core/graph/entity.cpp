/*
 * Looks up properties and labels on node and edge snapshots. Both property getters share one
 * binary search over key-sorted entries, while labels, which have no order, are scanned one by
 * one.
 */
#include "velmora/core/graph/entity.h"

#include <algorithm>

namespace velmora::core {

const common::Value* find_property(const std::vector<common::MapEntry>& properties,
                                   std::string_view key) {
  auto it = std::lower_bound(properties.begin(), properties.end(), key,
                             [](const common::MapEntry& e, std::string_view k) { return e.key.view() < k; });
  // lower_bound finds the first key not below `key`, so the key must still match exactly; an empty
  // list gives nullptr.
  if (it == properties.end() || it->key.view() != key) return nullptr;
  return &it->value;
}

const common::Value* Node::get_property(std::string_view key) const {
  return find_property(properties, key);
}

bool Node::has_label(std::string_view label) const {
  // Labels have no defined order, so this linear scan stands in for a binary search.
  return std::any_of(labels.begin(), labels.end(),
                     [&](const common::SharedString& l) { return l.view() == label; });
}

const common::Value* Edge::get_property(std::string_view key) const {
  return find_property(properties, key);
}

}  // namespace velmora::core
