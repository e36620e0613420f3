/*
 * Records which graph figures a plan's estimates read, and later checks whether those figures
 * still hold. RecordedFigures forwards every call to the wrapped GraphFigures and notes each
 * distinct kind and name once, with the value returned then; take() hands that list over.
 * figures_hold re-reads each noted figure from current figures: counts pass within a factor of two
 * once four is added to both, and the incoming-lists flag must match exactly.
 */
#include "velmora/query/recorded_figures.h"

#include <algorithm>

namespace velmora::query {

// Only the first read of a kind and name is noted. A later read returns its own fresh value but
// leaves the first noted value in place.
double RecordedFigures::note(ReadFigure::Kind kind, std::string_view name, double value) const {
  for (const ReadFigure& f : read_) {
    if (f.kind == kind && f.name == name) return value;
  }
  read_.push_back({kind, std::string(name), value});
  return value;
}

double RecordedFigures::nodes() const { return note(ReadFigure::Kind::Nodes, {}, inner_.nodes()); }

double RecordedFigures::nodes_with_label(std::string_view label) const {
  return note(ReadFigure::Kind::NodesWithLabel, label, inner_.nodes_with_label(label));
}

double RecordedFigures::edges() const { return note(ReadFigure::Kind::Edges, {}, inner_.edges()); }

double RecordedFigures::edges_with_type(std::string_view type) const {
  return note(ReadFigure::Kind::EdgesWithType, type, inner_.edges_with_type(type));
}

bool RecordedFigures::lists_incoming() const {
  return note(ReadFigure::Kind::ListsIncoming, {}, inner_.lists_incoming() ? 1 : 0) != 0;
}

bool figure_holds(double then, double now) {
  // The counts of an empty or nearly empty graph move by large factors
  // while it fills: those compare with a little slack.
  const double a = then + 4;
  // Example: then 0 and now 4 give 4 and 8, exactly a factor of two, so the figure holds; then 100
  // and now 250 give 104 and 254, and 254 > 208, so it fails.
  const double b = now + 4;
  return std::max(a, b) <= 2 * std::min(a, b);
}

namespace {

double current(const ReadFigure& f, const GraphFigures& now) {
  switch (f.kind) {
    case ReadFigure::Kind::Nodes: return now.nodes();
    case ReadFigure::Kind::NodesWithLabel: return now.nodes_with_label(f.name);
    case ReadFigure::Kind::Edges: return now.edges();
    case ReadFigure::Kind::EdgesWithType: return now.edges_with_type(f.name);
    case ReadFigure::Kind::ListsIncoming: return now.lists_incoming() ? 1 : 0;
  }
  return 0;
}

}  // namespace

bool figures_hold(std::span<const ReadFigure> read, const GraphFigures& now) {
  for (const ReadFigure& f : read) {
    const double v = current(f, now);
    if (f.kind == ReadFigure::Kind::ListsIncoming) {
      // The flag was noted as 1 or 0, so any change fails, with no slack.
      if (v != f.value) return false;
      continue;
    }
    if (!figure_holds(f.value, v)) return false;
  }
  return true;
}

}  // namespace velmora::query
