/*
 * Shared helpers for the store tests. Two of them sort labels and node ids so that results can be
 * compared without regard to order. One turns (node, edge) id pairs into raw integers for
 * comparison with the model. The last builds a store, with or without the backward adjacency
 * index.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::core::testing {

inline constexpr common::TxId kSys = common::kSystemTx;

inline std::vector<std::string> sorted_labels(const Node& n) {
  std::vector<std::string> out;
  for (const auto& l : n.labels) out.push_back(l.str());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<uint64_t> sorted_ids(const std::vector<NodeId>& ids) {
  std::vector<uint64_t> out;
  for (NodeId id : ids) out.push_back(id.value);
  std::sort(out.begin(), out.end());
  return out;
}

// Unlike the sorted helpers, this keeps the input order, so adjacency order is compared as well.
inline std::vector<std::pair<uint64_t, uint64_t>> pairs(
    const std::vector<std::pair<NodeId, EdgeId>>& in) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (auto [n, e] : in) out.emplace_back(n.value, e.value);
  return out;
}

// A store with or without the incoming-edge index.
inline std::shared_ptr<LpgStore> make_store(bool backward = true) {
  LpgStoreConfig config;
  // Without this index, incoming edges have no list of their own at the target node.
  config.backward_adjacency = backward;
  return LpgStore::with_config(config);
}

}  // namespace velmora::core::testing
