/*
 * Answers the planner's count questions from the store, asking the store at most once for each
 * figure: the totals sit in fields that start below zero, and the counts per label or type in
 * short lists of name and count.
 */
#include "velmora/query/graph_figures.h"

#include "velmora/core/graph/lpg_store.h"

namespace velmora::query {

namespace {

// Returns the count already kept for `name`, or asks `lookup` once and appends the answer; a
// search from the front of the list.
template <class Cache, class Lookup>
double cached(Cache& cache, std::string_view name, Lookup lookup) {
  for (const auto& [n, v] : cache) {
    if (n == name) return v;
  }
  const double v = static_cast<double>(lookup(name));
  cache.emplace_back(std::string(name), v);
  return v;
}

}  // namespace

double StoreFigures::nodes() const {
  // A negative value marks a total not yet read; later calls return the stored one.
  if (nodes_ < 0) nodes_ = static_cast<double>(store_.node_count());
  return nodes_;
}

double StoreFigures::nodes_with_label(std::string_view label) const {
  return cached(labels_, label, [&](std::string_view l) { return store_.node_count_with_label(l); });
}

double StoreFigures::edges() const {
  if (edges_ < 0) edges_ = static_cast<double>(store_.edge_count());
  return edges_;
}

double StoreFigures::edges_with_type(std::string_view type) const {
  return cached(types_, type, [&](std::string_view t) { return store_.edge_count_with_type(t); });
}

bool StoreFigures::lists_incoming() const { return store_.has_backward_adjacency(); }

}  // namespace velmora::query
