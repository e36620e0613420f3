#pragma once

#include <compare>
#include <cstdint>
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
};

// The ordering MIN and MAX use: booleans (false first), numbers (an Int64
// against a Float64 as two floats; NaN unordered; 0.0 equals -0.0), texts byte
// by byte, timestamps by their microseconds. Every other pair is unordered.
std::partial_ordering aggregate_compare(const common::Value& a, const common::Value& b) noexcept;

// The running state of one aggregate: values are folded in with update and the
// result read with finalize.
class AggregateState {
 public:
  enum class Variant : uint8_t {
    Count, CountDistinct, SumInt, SumIntDistinct, SumFloat, SumFloatDistinct, Avg, AvgDistinct,
    Min, Max, First, Last, Collect, CollectDistinct,
  };

  AggregateState(AggregateKind kind, bool distinct);
  AggregateState(AggregateState&&) noexcept;
  AggregateState& operator=(AggregateState&&) noexcept;
  ~AggregateState();

  Variant variant() const noexcept { return variant_; }

  // Folds one input in. An absent value (a row counted without reading a
  // cell) is a different input from Null: only Count counts it.
  void update(std::optional<common::Value> value);
  // The same as update without a value.
  void update_absent() noexcept {
    if (variant_ == Variant::Count) ++f_.count;
  }
  // The same as update with an Int64 / a Float64, without building a value.
  void update_int64(int64_t v) {
    switch (variant_) {
      case Variant::Count: ++f_.count; return;
      case Variant::SumInt: int_sum_ += v; return;
      case Variant::SumFloat: f_.sum += static_cast<double>(v); return;
      case Variant::Avg: f_.sum += static_cast<double>(v); ++f_.count; return;
      default: update(common::Value::int64(v)); return;
    }
  }
  void update_float64(double v) {
    switch (variant_) {
      case Variant::Count: ++f_.count; return;
      case Variant::SumFloat: f_.sum += v; return;
      case Variant::Avg: f_.sum += v; ++f_.count; return;
      default: update(common::Value::float64(v)); return;
    }
  }

  // Folds in `value` as if it came `times` times (times > 0): a row that
  // stands for that many rows. Counts and sums take it `times` times (a sum
  // as value * times), averages likewise, collections repeat it; DISTINCT
  // forms, minima, maxima, firsts and lasts take it once, as they would.
  void update_times(std::optional<common::Value> value, int64_t times);

  // The result so far; the state is not changed. Fails only for an integer
  // SUM whose total does not fit in 64 bits.
  common::Result<common::Value> finalize() const;

 private:
  // What only some variants need, kept out of line so that the common
  // states stay small (grouping holds one state per group and aggregate).
  struct Extra;
  bool insert_seen(const common::Value& v);

  // A float sum and a count (Count, SumFloat, Avg and their DISTINCT forms).
  struct FloatSum {
    double sum;
    int64_t count;
  };
  // 32 bytes in all, so that the states of many groups stay close together.
  union {
    // Integer sums (SumInt, SumIntDistinct) are kept exact in 128 bits: 2^64
    // additions of 64-bit values cannot overflow it, so only the final total
    // needs a range check.
    __int128 int_sum_;
    FloatSum f_;
  };
  std::unique_ptr<Extra> extra_;  // held or collected values, DISTINCT sets
  Variant variant_;
};

}  // namespace velmora::execution
