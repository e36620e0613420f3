#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::core {
class LpgStore;
}

namespace velmora::query {

// The exact counts a plan's estimates start from: how many nodes there are
// (with a label), how many edges (of a type), and whether incoming edges can
// be listed at all.
class GraphFigures {
 public:
  virtual ~GraphFigures() = default;
  virtual double nodes() const = 0;
  virtual double nodes_with_label(std::string_view label) const = 0;
  virtual double edges() const = 0;
  virtual double edges_with_type(std::string_view type) const = 0;
  // False for a store that keeps outgoing adjacency only: there an edge is
  // walked from its source or not at all.
  virtual bool lists_incoming() const = 0;
};

// The figures of a store, each looked up once per planner (a query names a
// few labels and types).
class StoreFigures final : public GraphFigures {
 public:
  explicit StoreFigures(const core::LpgStore& store) : store_(store) {}

  double nodes() const override;
  double nodes_with_label(std::string_view label) const override;
  double edges() const override;
  double edges_with_type(std::string_view type) const override;
  bool lists_incoming() const override;

 private:
  using Cache = std::vector<std::pair<std::string, double>>;

  const core::LpgStore& store_;
  mutable Cache labels_;
  mutable Cache types_;
  mutable double nodes_ = -1;
  mutable double edges_ = -1;
};

}  // namespace velmora::query
