/*
 * Folds one hop's edges into per-row counts and sums instead of handing out a row per edge.
 * next_chunk pulls child chunks and passes each to sum_chunk. sum_chunk collects the non-null
 * source nodes and evaluates every factor over the whole chunk once. It then walks the store in
 * batches of up to kNodesPerWalk sources, reading each summed edge property alongside the edges.
 * Per adjacency run, Partial keeps each sum exactly, and rows whose integer total leaves 64 bits
 * are split. The filter is built on the first next_chunk after construction, rearm or reset.
 */
#include "velmora/execution/operator/expand/expand_sum_operator.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include "velmora/execution/operator/aggregate/aggregate_state.h"

namespace velmora::execution {

namespace {

using Number = ExpandSumOperator::Number;

// The sources walked at once: bounds the edges held for one walk.
constexpr size_t kNodesPerWalk = 256;

// A null pointer and any value that is neither Int64 nor Float64 give None, which Partial::add
// skips.
Number number_of(const common::Value* v) {
  if (!v) return {};
  if (v->is(common::Value::Kind::Int64)) return {Number::Kind::Int, v->as_int64(), 0};
  if (v->is(common::Value::Kind::Float64)) return {Number::Kind::Float, 0, v->as_float64()};
  return {};
}

double as_double(const Number& n) { return n.kind == Number::Kind::Int ? static_cast<double>(n.i) : n.f; }

// What a row's `a * b` holds, as a number: none for a non-number and for an
// integer product that overflows, which sets `overflow`.
Number product(const Number& a, const Number& b, bool& overflow) {
  if (a.kind == Number::Kind::None || b.kind == Number::Kind::None) return {};
  if (a.kind == Number::Kind::Int && b.kind == Number::Kind::Int) {
    int64_t r = 0;
    // The product reaches r only when it fits int64; on overflow the flag is set for the caller to
    // report, and this edge adds nothing.
    if (__builtin_mul_overflow(a.i, b.i, &r)) {
      overflow = true;
      return {};
    }
    return {Number::Kind::Int, r, 0};
  }
  return {Number::Kind::Float, 0, as_double(a) * as_double(b)};
}

// A sum as SUM keeps it: the integers exact, the floats apart.
struct Partial {
  __int128 ints = 0;
  double floats = 0;
  bool is_float = false;
  bool any = false;

  // Range check of the 128-bit total: INT64_MAX + 1 fails, so the row is split before push_to
  // would have to hand out such a total.
  static bool fits(__int128 r) {
    return r >= std::numeric_limits<int64_t>::min() && r <= std::numeric_limits<int64_t>::max();
  }
  // Whether the sum's integers fit 64 bits.
  bool fits() const { return fits(ints); }
  // Whether adding n keeps the integers within 64 bits.
  bool fits_with(const Number& n) const { return n.kind != Number::Kind::Int || fits(ints + n.i); }
  // any records that at least one number was added; a run of only nulls or non-numbers leaves it
  // false, and push_to then writes Null.
  void add(const Number& n) {
    if (n.kind == Number::Kind::None) return;
    any = true;
    if (n.kind == Number::Kind::Int) {
      ints += n.i;
    } else {
      floats += n.f;
      is_float = true;
    }
  }
  // As a SumOfSums takes it in.
  void push_to(ValueVector& out) const {
    if (!any) out.push_null();
    else out.push_value(partial_sum_value(ints, is_float ? std::optional<double>(floats) : std::nullopt));
  }
};

}  // namespace

ExpandSumOperator::ExpandSumOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, HopCount hop,
                                     std::vector<HopSum> sums, const VariableColumns& columns,
                                     std::optional<common::TxId> tx, common::EpochId epoch)
    : child_(std::move(child)),
      store_(std::move(store)),
      hop_(std::move(hop)),
      sums_(std::move(sums)),
      tx_(tx),
      epoch_(epoch) {
  // Only debug builds check this; make_filter handles neither edge-type alternatives nor source
  // labels.
  assert(hop_.edge_types.empty() && hop_.source_labels.empty());
  for (auto& sum : sums_) {
    auto& factor = factors_.emplace_back();
    // The evaluator takes the factor out of its HopSum, and the moved-from optional is cleared;
    // factors_ stays aligned with sums_, empty where a sum has no factor.
    if (sum.factor) factor.emplace(std::move(*sum.factor), columns, GraphReader(store_, epoch_, tx_));
    sum.factor.reset();
  }
  // Each key is walked once, however many sums read it.
  for (const auto& sum : sums_) {
    auto it = std::find(keys_.begin(), keys_.end(), sum.property);
    // The index is taken before the push, so a new key gets keys_.size(), its position once
    // pushed: properties w, x, w give keys_ [w, x] and key_of_sum_ [0, 1, 0].
    key_of_sum_.push_back(static_cast<size_t>(it - keys_.begin()));
    if (it == keys_.end()) keys_.push_back(sum.property);
  }
  key_views_.assign(keys_.begin(), keys_.end());
  walked_values_.resize(keys_.size());
  // walked_values_ is sized before the pointers are taken, so they stay valid; the walk fills one
  // column per key, one cell per kept edge.
  for (auto& column : walked_values_) walked_columns_.push_back(&column);
  types_ = child_->output_types();
  types_.emplace_back(common::LogicalType::Kind::Int64);
  for (size_t s = 0; s < sums_.size(); ++s) types_.push_back(common::LogicalType::any());
}

void ExpandSumOperator::make_filter() {
  filter_.reset();
  // Marked as made even on an early return: an unknown label or type leaves filter_ empty until
  // rearm or reset asks again.
  filter_made_ = true;
  core::AdjacencyFilter filter;
  filter.epoch = epoch_;
  filter.tx = tx_ ? *tx_ : common::kSystemTx;
  for (const auto& label : hop_.target_labels) {
    auto id = store_->find_label_id(label);
    if (!id) return;
    filter.other_labels.push_back(*id);
  }
  if (hop_.edge_type) {
    filter.type_id = store_->find_edge_type_id(*hop_.edge_type);
    if (!filter.type_id) return;
  }
  filter.edge_keys = key_views_;
  filter_ = std::move(filter);
}

OperatorResult<std::optional<DataChunk>> ExpandSumOperator::sum_chunk(const DataChunk& chunk) {
  const size_t source = hop_.source_column;
  if (source >= chunk.columns.size())
    return OperatorError::column_not_found("Column " + std::to_string(source) + " not found");
  const ValueVector& column = chunk.columns[source];
  if (column.kind() != VectorKind::NodeId) return OperatorError::execution("Expected node ID in source column");
  // With no filter no edge can match: the chunk gives nothing and next_chunk moves on to the
  // child's next chunk.
  if (!filter_) return std::optional<DataChunk>();

  const std::vector<uint32_t> rows = chunk.rows();
  const auto ids = column.values<common::NodeId>();
  const bool nulls = column.has_nulls();
  nodes_.clear();
  node_positions_.clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint32_t r = rows[i];
    // node_positions_ records positions in rows, not physical rows, because factor_values_ is
    // indexed that way.
    if (r >= ids.size() || (nulls && column.is_null(r))) continue;  // no node: counts 0
    nodes_.push_back(ids[r]);
    node_positions_.push_back(static_cast<uint32_t>(i));
  }
  if (nodes_.empty()) return std::optional<DataChunk>();
  factor_values_.resize(sums_.size());
  // A factor that overflows ends the statement only on a row that has edges
  // to sum (the rows without make no rows of the product): such rows are
  // looked at again one by one.
  std::vector<uint8_t> factor_overflowed(sums_.size(), 0);
  for (size_t s = 0; s < sums_.size(); ++s) {
    if (!factors_[s]) continue;
    factors_[s]->evaluate(chunk, rows, factor_values_[s]);
    // A fault from the batch evaluation is only noted here; it ends the statement further on only
    // for a row that has edges.
    factor_overflowed[s] = factors_[s]->take_fault().has_value();
  }
  bool overflow = false;

  DataChunk out = DataChunk::with_capacity(types_, nodes_.size());
  const size_t width = chunk.columns.size();
  std::vector<RowRun> out_rows;
  std::vector<Partial> partials(sums_.size());
  run_factors_.resize(sums_.size());
  for (size_t first = 0; first < nodes_.size(); first += kNodesPerWalk) {
    const std::span<const common::NodeId> batch(nodes_.data() + first, std::min(kNodesPerWalk, nodes_.size() - first));
    runs_.clear();
    others_.clear();
    edges_.clear();
    for (auto& column : walked_values_) column.clear();
    store_->filtered_edges_into(batch, hop_.direction, *filter_,
                                core::AdjacentColumns{runs_, others_, edges_, walked_columns_});
    // A walk with no kept edges adds no output rows.
    if (edges_.empty()) continue;
    size_t at = 0;  // first edge of the run
    for (const core::AdjacentRun& run : runs_) {
      // run.index is the source's place within this batch, so first is added to reach nodes_ and
      // node_positions_.
      const uint32_t position = node_positions_[first + run.index];
      const uint32_t row = rows[position];
      // Per sum, the factor of this row.
      for (size_t s = 0; s < sums_.size(); ++s) {
        if (!factors_[s]) continue;
        const auto& f = factor_values_[s][position];
        // An empty factor for a sum that faulted is evaluated again for this row alone, so the
        // error surfaces only where edges exist.
        if (!f && factor_overflowed[s]) {
          (void)factors_[s]->evaluate(chunk, row);
          if (auto fault = factors_[s]->take_fault()) return OperatorError::engine(std::move(*fault));
        }
        // An empty or non-numeric factor gives None, so every product for this row is None and
        // adds nothing.
        run_factors_[s] = number_of(f ? &*f : nullptr);
      }
      // Each edge's value as a row per edge would hold it.
      auto value = [&](size_t s, size_t e) {
        const auto& cell = walked_values_[key_of_sum_[s]][e];
        const Number q = number_of(cell ? &*cell : nullptr);
        if (!factors_[s]) return q;
        // The operand order follows factor_left, so the product matches the expression as written.
        return sums_[s].factor_left ? product(run_factors_[s], q, overflow) : product(q, run_factors_[s], overflow);
      };
      auto flush = [&](uint32_t edges) {
        // Each output row points at one input row; a split row gives several RowRuns on the same
        // input row.
        out_rows.push_back(RowRun{row, 1});
        out.columns[width].push_int64(edges);
        for (size_t s = 0; s < sums_.size(); ++s) {
          partials[s].push_to(out.columns[width + 1 + s]);
          partials[s] = Partial{};
        }
        ++out.count;
      };
      // First the run's edges are summed at once; only when some sum leaves int64 is the run
      // summed again edge by edge.
      bool fits = true;
      for (size_t s = 0; s < sums_.size(); ++s) {
        for (size_t e = at; e < at + run.count; ++e) partials[s].add(value(s, e));
        fits = fits && partials[s].fits();
      }
      if (fits) {
        flush(run.count);
        at += run.count;
        continue;
      }
      // An integer sum beyond 64 bits: rows of as many edges as keep each
      // sum within them.
      for (auto& partial : partials) partial = Partial{};
      // Example: edges valued INT64_MAX and 1. The first fits from zero and is added; the second
      // would pass INT64_MAX, so a row of count 1 is flushed. The second then starts a new row,
      // also of count 1.
      uint32_t taken = 0;
      for (size_t e = at; e < at + run.count; ++e) {
        bool room = true;
        for (size_t s = 0; s < sums_.size() && room; ++s) room = partials[s].fits_with(value(s, e));
        if (!room) {
          flush(taken);  // taken > 0: a single value fits
          taken = 0;
        }
        for (size_t s = 0; s < sums_.size(); ++s) partials[s].add(value(s, e));
        ++taken;
      }
      if (taken > 0) flush(taken);
      at += run.count;
    }
  }
  // An integer product that overflowed anywhere in the chunk ends the statement once the whole
  // chunk is walked.
  if (overflow) return OperatorError::engine(integer_overflow("*"));
  if (out.count == 0) return std::optional<DataChunk>();
  // The input columns are filled last, all at once from out_rows, after the count and sum columns
  // are complete.
  for (size_t c = 0; c < width; ++c) out.columns[c].append_row_runs(chunk.columns[c], out_rows);
  return std::optional<DataChunk>(std::move(out));
}

ChunkResult ExpandSumOperator::next_chunk() {
  if (!filter_made_) make_filter();
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
    if (!input) return end_of_stream();
    VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> out, sum_chunk(*input));
    // A chunk whose rows gave nothing is skipped, not returned empty; the loop ends only with
    // output or the child's end of stream.
    if (out) return out;
  }
}

bool ExpandSumOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  tx_ = run.tx;
  epoch_ = run.epoch;
  for (auto& factor : factors_) {
    if (factor) factor->rearm(run);
  }
  filter_made_ = false;  // made again: a type or label may have come since
  return true;
}

void ExpandSumOperator::reset() {
  child_->reset();
  // The filter is rebuilt on the next call; sum_chunk clears its own scratch.
  filter_made_ = false;
}

}  // namespace velmora::execution
