#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/query/graph_figures.h"

namespace velmora::query {

// One figure a plan's estimates read, with the value it had.
struct ReadFigure {
  enum class Kind : uint8_t { Nodes, NodesWithLabel, Edges, EdgesWithType, ListsIncoming };
  Kind kind;
  std::string name;  // the label or edge type; empty for the others
  double value;
};

// Passes every figure through from `inner` and notes what was read.
class RecordedFigures final : public GraphFigures {
 public:
  explicit RecordedFigures(const GraphFigures& inner) : inner_(inner) {}

  double nodes() const override;
  double nodes_with_label(std::string_view label) const override;
  double edges() const override;
  double edges_with_type(std::string_view type) const override;
  bool lists_incoming() const override;

  std::vector<ReadFigure> take() && { return std::move(read_); }

 private:
  double note(ReadFigure::Kind kind, std::string_view name, double value) const;

  const GraphFigures& inner_;
  mutable std::vector<ReadFigure> read_;
};

// Whether a count read as `then` is about the same `now`: within a factor of
// two, or within a few while both are small.
bool figure_holds(double then, double now);

// Whether estimates made from `read` would still come out about the same
// from `now`: every count within a factor of two of what was read (small
// counts within a few), and incoming edges listed as before.
bool figures_hold(std::span<const ReadFigure> read, const GraphFigures& now);

}  // namespace velmora::query
