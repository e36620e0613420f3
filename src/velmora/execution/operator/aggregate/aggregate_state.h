#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/common/value.h"

namespace velmora::execution {

// The aggregate functions.
enum class AggregateKind : uint8_t {
  Count = 0,      // rows, nulls included
  CountNonNull,   // non-null values
  Sum,
  Avg,
  Min,
  Max,
  First,
  Last,
  Collect,
  SumOfCounts,    // adds up counts made upstream (an Int64 column); Int64, 0 for no rows
  // A SUM whose result is a part of a larger group's sum: handed on, exactly,
  // to a SumOfSums (see AggregateState::partial_sum) instead of read.
  PartialSum,
  // Adds up sums made upstream: Int64s, Float64s and the values of
  // AggregateState::partial_sum, with the result of a SUM of all their rows.
  SumOfSums,
};

// A sum's integers (exact) and the sum of its floats (none when no float
// came) as one value that a SumOfSums state takes in exactly: Int64 for an
// integer total that fits, Float64 for floats alone, else a List [high 64
// bits, low 64 bits of the integer total, the floats' sum or Null].
common::Value partial_sum_value(__int128 ints, std::optional<double> floats);

// The running state of one aggregate: values are folded in with update and the
// result read with finalize.
//
// A SUM adds its integers exactly (in 128 bits) and its floats apart from
// them: the result is the Int64 total while no float came, else the total
// converted to a float plus the floats' sum. So the integers' part does not
// depend on the order rows come in, and a sum made of parts (one per node,
// say) equals the sum of all the rows. MIN and MAX follow ORDER BY's order
// (sort_compare): the first and the last value a sort gives, where a tie
// keeps the value that came first.
class AggregateState {
 public:
  enum class Variant : uint8_t {
    Count, CountDistinct, SumInt, SumIntDistinct, SumFloat, SumFloatDistinct, Avg, AvgDistinct,
    Min, Max, First, Last, Collect, CollectDistinct,
    AvgFloat,  // an Avg whose first value was a float
  };

  AggregateState(AggregateKind kind, bool distinct);
  AggregateState(AggregateState&&) noexcept;
  AggregateState& operator=(AggregateState&&) noexcept;
  ~AggregateState();

  Variant variant() const noexcept { return variant_; }

  // Folds one input in. An absent value (a row counted without reading a
  // cell) is a different input from Null: only Count counts it.
  void update(std::optional<common::Value> value);
  // The same as update, for a value that came at `position` in the order of
  // the scan that drives the rows (see ScanOperator::morsel_position): MIN
  // and MAX keep it beside the value they hold, and a merge keeps, of held
  // values that tie, the one that came first, as one state reading every
  // row in that order would.
  void update_at(common::Value value, size_t position);
  // The same as update without a value.
  void update_absent() noexcept {
    if (variant_ == Variant::Count) ++f_.count;
  }
  // The same as update with an Int64 / a Float64, without building a value.
  void update_int64(int64_t v) {
    switch (variant_) {
      case Variant::Count: ++f_.count; return;
      case Variant::SumInt: int_sum_ += v; return;
      case Variant::SumFloat: {
        int64_t r;
        if (__builtin_add_overflow(f_.count, v, &r)) carry_ints(v);
        else f_.count = r;
        return;
      }
      case Variant::Avg: {
        int64_t r;
        if (__builtin_add_overflow(avg_.ints, v, &r)) carry_ints(v);
        else avg_.ints = r;
        ++avg_.count;
        return;
      }
      default: update(common::Value::int64(v)); return;
    }
  }
  void update_float64(double v) {
    switch (variant_) {
      case Variant::Count: ++f_.count; return;
      case Variant::SumFloat: f_.sum += v; return;
      case Variant::AvgFloat: f_.sum += v; ++f_.count; return;
      default: update(common::Value::float64(v)); return;
    }
  }

  // Folds in `value` as if it came `times` times (times > 0): a row that
  // stands for that many rows. Counts and sums take it `times` times (a sum
  // as value * times), averages likewise, collections repeat it; DISTINCT
  // forms, minima, maxima, firsts and lasts take it once, as they would.
  void update_times(std::optional<common::Value> value, int64_t times);

  // Whether states of this aggregate that read parts of the rows can be
  // folded into one with merge: not for DISTINCT forms (their seen values
  // are kept as keys only), FIRST and LAST (they depend on which rows came first).
  bool mergeable() const noexcept;
  // Folds in `other`, a state of the same aggregate that read other rows:
  // afterwards this state stands for the rows of both (a collection holds
  // this state's values, then the other's; a minimum or maximum that ties
  // keeps the one that came first, see update_at). Only for mergeable states.
  void merge(AggregateState&& other);

  // The result so far; the state is not changed. Fails only for an integer
  // SUM whose total does not fit in 64 bits, and for a count of rows that
  // stand for more than that many rows.
  common::Result<common::Value> finalize() const;

  // A SUM's total so far as partial_sum_value gives it (another aggregate's
  // result as finalize gives it). Never fails.
  common::Value partial_sum() const;

 private:
  // What only some variants need, kept out of line so that the common
  // states stay small (grouping holds one state per group and aggregate).
  struct Extra;
  bool insert_seen(const common::Value& v);
  // Adds n rows to a Count (n > 0 stands for rows that stand for several,
  // see update_times), which can pass the largest Int64: it then holds
  // kCountPastInt64, which finalize reports.
  void add_count(int64_t n) noexcept;
  static constexpr int64_t kCountPastInt64 = std::numeric_limits<int64_t>::min();
  // Adds integers to a sum of either kind.
  void add_ints(__int128 v);
  // Adds a float to a sum, making it a float sum (keeping its integers).
  void add_float(double v);
  // Integers a float sum's 64-bit count cannot take: kept in extra_.
  void carry_ints(__int128 v);
  // The integers of a float sum.
  __int128 float_sum_ints() const noexcept;
  // Folds in a value of partial_sum's list form.
  void add_partial(const common::Value& v);
  // Adds to an average `times` values whose integers (floats) sum to v.
  void add_avg_ints(__int128 v, int64_t times);
  void add_avg_float(double v, int64_t times);
  void add_avg(const common::Value& v, int64_t times);

  // A float sum and a count (Count, CountDistinct, AvgFloat, AvgDistinct:
  // their integers are kept in extra_); for SumFloat and SumFloatDistinct the
  // floats' sum and the integers' (what does not fit 64 bits is carried in
  // extra_).
  struct FloatSum {
    double sum;
    int64_t count;
  };
  // An average's integers while their sum fits 64 bits (what does not is
  // carried in extra_, with its floats' sum) and its count (Avg). Averages
  // add integers exactly, as sums do, and divide at the end.
  struct IntAvg {
    int64_t ints;
    int64_t count;
  };
  // 32 bytes in all, so that the states of many groups stay close together.
  union {
    // Integer sums (SumInt, SumIntDistinct) are kept exact in 128 bits: 2^64
    // additions of 64-bit values cannot overflow it, so only the final total
    // needs a range check.
    __int128 int_sum_;
    FloatSum f_;
    IntAvg avg_;
  };
  std::unique_ptr<Extra> extra_;  // held or collected values, DISTINCT sets, a float sum's large integers
  Variant variant_;
  bool sums_partials_ = false;    // SumOfSums: takes partial_sum's lists
};

}  // namespace velmora::execution
