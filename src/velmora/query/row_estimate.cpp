/*
 * Estimates a plan's row count by recursing from the root through node scans, single-hop
 * expansions, filters and projections. Counts are multiplied along the chain. Labels found on
 * scans and in label tests of filters are gathered per variable into RowEstimate::labels, and
 * nodes_of caps a variable's node count by its rarest label. Any other operator, or an expansion
 * of other than one hop, makes the whole estimate empty.
 */
#include "velmora/query/row_estimate.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "velmora/query/conjuncts.h"

namespace velmora::query {

namespace {

class Estimator {
 public:
  explicit Estimator(RowEstimate& out) : out_(out) {}

  // The rows of `op`; none when it holds an operator this does not estimate.
  std::optional<double> rows(const LogicalOperator& op) {
    if (const auto* s = std::get_if<NodeScanOp>(&op.data)) {
      // A scan without input starts from one row. With an input, every input row pairs with every
      // node the variable may hold, giving a cross product.
      double before = 1;
      if (s->input) {
        auto input = rows(*s->input);
        if (!input) return std::nullopt;
        before = *input;
      }
      // The label is added before nodes_of is read, so the scan's own label already narrows its
      // count.
      if (s->label) add_label(s->variable, *s->label);
      return before * out_.nodes_of(s->variable);
    }
    if (const auto* e = std::get_if<ExpandOp>(&op.data)) {
      if (!e->input || e->min_hops != 1 || e->max_hops != 1) return std::nullopt;
      auto input = rows(*e->input);
      if (!input) return std::nullopt;
      const GraphFigures& f = *out_.figures;
      const double edges = e->edge_type ? f.edges_with_type(*e->edge_type) : f.edges();
      // Average degree example: 300 edges of the type and 100 start nodes give 3 per input row, or
      // 6 for Both. The max with 1 keeps an empty graph from dividing by zero.
      double degree = edges / std::max(1.0, out_.nodes_of(e->from_variable));
      if (e->direction == ExpandDirection::Both) degree *= 2;
      return *input * degree;
    }
    if (const auto* f = std::get_if<FilterOp>(&op.data)) {
      if (!f->input) return std::nullopt;
      auto input = rows(*f->input);
      // Labels are noted after the input is counted, so they narrow later scans and expansions of
      // the variable but not the rows already counted here; an empty input estimate passes through
      // unchanged.
      for (const LogicalExpression* part : conjuncts_of(f->predicate)) {
        if (auto label = pattern_label(*part)) add_label(label->variable, label->label);
      }
      return input;
    }
    if (const auto* p = std::get_if<ProjectOp>(&op.data)) {
      if (!p->input) return std::nullopt;
      return rows(*p->input);
    }
    return std::nullopt;
  }

 private:
  void add_label(const std::string& name, const std::string& label) {
    for (auto& [n, labels] : out_.labels) {
      if (n != name) continue;
      // A label is kept once per name, so repeated tests of the same label add nothing.
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
      return;
    }
    out_.labels.emplace_back(name, std::vector<std::string>{label});
  }

  RowEstimate& out_;
};

}  // namespace

double RowEstimate::nodes_of(const std::string& name) const {
  // The count starts from every node and drops to the smallest count among the variable's known
  // labels.
  double n = figures->nodes();
  for (const auto& [named, known] : labels) {
    if (named != name) continue;
    for (const auto& label : known) n = std::min(n, figures->nodes_with_label(label));
  }
  return n;
}

std::optional<RowEstimate> estimate_rows(const LogicalOperator& plan, const GraphFigures& figures) {
  RowEstimate out;
  out.figures = &figures;
  auto rows = Estimator(out).rows(plan);
  if (!rows) return std::nullopt;
  out.rows = *rows;
  return out;
}

}  // namespace velmora::query
