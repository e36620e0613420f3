/*
 * Accumulates one aggregate's result over a stream of values, with one state per aggregate (and
 * per group). The constructor picks a Variant from the kind and the DISTINCT flag. Counts, integer
 * sums and averages live in small inline sums, while held values, collected lists, DISTINCT sets
 * and integer parts past 64 bits go to a heap Extra. Values arrive through update, update_at or
 * update_times; copies built on parts of the input are combined with merge where mergeable()
 * allows, and finalize gives the result. A state may change variant on the way: an integer sum
 * becomes a float sum at its first float, and an average that sees a float first keeps its floats
 * in place.
 */
#include "velmora/execution/operator/aggregate/aggregate_state.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "velmora/execution/expression/value_ops.h"
#include "velmora/execution/operator/sort/sort_order.h"
#include "velmora/execution/vector/key_index.h"
#include "velmora/execution/vector/value_key.h"

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;

// Heap part of a state. The constructor allocates it for every variant but Count, SumInt, SumFloat
// and Avg; for those, carry_ints or add_avg_float allocate it only when needed.
struct AggregateState::Extra {
  std::optional<Value> held;   // Min, Max, First, Last
  size_t held_at = 0;          // Min, Max: where `held` came (see update_at)
  std::vector<Value> values;   // Collect, CollectDistinct
  KeyIndex seen;               // DISTINCT variants
  // Reused buffer that insert_seen encodes each value into before looking it up in `seen`.
  ValueKey scratch;
  __int128 ints = 0;           // SumFloat, SumFloatDistinct: integers beyond their count's 64 bits;
                               // averages: their integers (Avg: beyond its 64 bits)
  double floats = 0;           // Avg: its floats' sum
};

namespace {

AggregateState::Variant variant_for(AggregateKind kind, bool distinct) {
  using V = AggregateState::Variant;
  switch (kind) {
    case AggregateKind::Count:
    // COUNT of rows and COUNT of a column share one variant; update counts every call to a Count
    // state, whether or not it has a value.
    case AggregateKind::CountNonNull: return distinct ? V::CountDistinct : V::Count;
    case AggregateKind::Sum: return distinct ? V::SumIntDistinct : V::SumInt;
    case AggregateKind::PartialSum:
    // These partial forms feed a plain integer sum. Only SumOfSums sets sums_partials_, which lets
    // update read partial_sum's list form.
    case AggregateKind::SumOfSums: return V::SumInt;
    case AggregateKind::Avg: return distinct ? V::AvgDistinct : V::Avg;
    case AggregateKind::Min: return V::Min;
    case AggregateKind::Max: return V::Max;
    case AggregateKind::First: return V::First;
    case AggregateKind::Last: return V::Last;
    case AggregateKind::Collect: return distinct ? V::CollectDistinct : V::Collect;
    case AggregateKind::SumOfCounts: return V::SumInt;
  }
  // Reached only for a value outside the enumerators.
  return V::Count;
}

}  // namespace

AggregateState::AggregateState(AggregateKind kind, bool distinct)
    : variant_(variant_for(kind, distinct)), sums_partials_(kind == AggregateKind::SumOfSums) {
  // Only the storage the variant uses is zeroed; Count and CountDistinct keep their count in
  // f_.count.
  if (variant_ == Variant::SumInt || variant_ == Variant::SumIntDistinct) int_sum_ = 0;
  else if (variant_ == Variant::Avg) avg_ = IntAvg{0, 0};
  else f_ = FloatSum{0.0, 0};
  switch (variant_) {
    case Variant::Count:
    case Variant::SumInt:
    case Variant::SumFloat:
    case Variant::Avg: break;
    // These variants need held values, lists or a seen set. Their update and merge paths
    // dereference extra_ without checking it, so it is allocated here.
    default: extra_ = std::make_unique<Extra>(); break;
  }
}

AggregateState::AggregateState(AggregateState&& other) noexcept
    : extra_(std::move(other.extra_)), variant_(other.variant_), sums_partials_(other.sums_partials_) {
  // The inline sums are copied as raw bytes, since only the variant tells which of them the
  // storage holds.
  std::memcpy(static_cast<void*>(&int_sum_), static_cast<const void*>(&other.int_sum_), sizeof(int_sum_));
}

AggregateState& AggregateState::operator=(AggregateState&& other) noexcept {
  // The sums' storage, whichever of them is in use.
  std::memcpy(static_cast<void*>(&int_sum_), static_cast<const void*>(&other.int_sum_), sizeof(int_sum_));
  extra_ = std::move(other.extra_);
  variant_ = other.variant_;
  sums_partials_ = other.sums_partials_;
  return *this;
}

// Each group holds one state per aggregate, so the layout is held to 32 bytes at compile time.
static_assert(sizeof(AggregateState) <= 32);
AggregateState::~AggregateState() = default;

// Encodes `v` as a key and reports whether it is new to the DISTINCT set; callers skip values seen
// before.
bool AggregateState::insert_seen(const Value& v) {
  extra_->scratch.clear();
  extra_->scratch.add_value(v);
  return extra_->seen.insert(extra_->scratch).inserted;
}

// Integer sums add exactly in 128 bits. A float sum keeps its integers in f_.count while they fit
// in Int64 and spills the rest to extra_->ints. Example: with f_.count at INT64_MAX − 1, adding v
// = 5 overflows, so the 5 goes to extra_->ints and f_.count is unchanged.
void AggregateState::add_ints(__int128 v) {
  if (variant_ == Variant::SumInt || variant_ == Variant::SumIntDistinct) {
    int_sum_ += v;
    return;
  }
  int64_t r;
  if (v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max() &&
      !__builtin_add_overflow(f_.count, static_cast<int64_t>(v), &r)) {
    f_.count = r;
  } else {
    carry_ints(v);
  }
}

void AggregateState::carry_ints(__int128 v) {
  if (!extra_) extra_ = std::make_unique<Extra>();
  extra_->ints += v;
}

// The exact integer part of a float sum: the in-place 64-bit part plus what carry_ints spilled.
__int128 AggregateState::float_sum_ints() const noexcept {
  return static_cast<__int128>(f_.count) + (extra_ ? extra_->ints : 0);
}

// The first float turns an integer sum into a float sum. The integer total is read before f_
// overwrites its storage, then re-added through add_ints, which spills past 64 bits, so no integer
// precision is lost.
void AggregateState::add_float(double v) {
  if (variant_ == Variant::SumInt || variant_ == Variant::SumIntDistinct) {
    const __int128 ints = int_sum_;
    variant_ = variant_ == Variant::SumInt ? Variant::SumFloat : Variant::SumFloatDistinct;
    f_ = FloatSum{0.0, 0};
    add_ints(ints);
  }
  f_.sum += v;
}

namespace {

// The 128-bit integer total of partial_sum's list form from its two halves.
__int128 join_halves(int64_t high, int64_t low) {
  // Example: high −1 and low −1 give −1; high 1 and low 0 give 2^64.
  return static_cast<__int128>(
      (static_cast<unsigned __int128>(static_cast<uint64_t>(high)) << 64) | static_cast<uint64_t>(low));
}

}  // namespace

// Int64 when there are no floats and the integers fit, Float64 when there are floats and no
// integers, and otherwise a list of the integers' high and low halves plus the floats (null if
// none). Example: 2^64 without floats gives [1, 0, null]; 3 with floats 0.5 gives [0, 3, 0.5].
Value partial_sum_value(__int128 ints, std::optional<double> floats) {
  const bool fits = ints >= std::numeric_limits<int64_t>::min() && ints <= std::numeric_limits<int64_t>::max();
  if (!floats && fits) return Value::int64(static_cast<int64_t>(ints));
  if (floats && ints == 0) return Value::float64(*floats);
  const auto bits = static_cast<unsigned __int128>(ints);
  return Value::list({Value::int64(static_cast<int64_t>(static_cast<uint64_t>(bits >> 64))),
                      Value::int64(static_cast<int64_t>(static_cast<uint64_t>(bits))),
                      floats ? Value::float64(*floats) : Value::null()});
}

void AggregateState::add_partial(const Value& v) {
  const auto& items = v.as_list();
  // A list that is not three items with Int64 halves adds nothing.
  if (items.size() != 3 || !items[0].is(Kind::Int64) || !items[1].is(Kind::Int64)) return;
  add_ints(join_halves(items[0].as_int64(), items[1].as_int64()));
  if (items[2].is(Kind::Float64)) add_float(items[2].as_float64());
}

// Non-sum variants return their final result instead, and a failing result, such as an overflowed
// COUNT, becomes null.
Value AggregateState::partial_sum() const {
  const bool floats = variant_ == Variant::SumFloat || variant_ == Variant::SumFloatDistinct;
  if (!floats && variant_ != Variant::SumInt && variant_ != Variant::SumIntDistinct) {
    auto result = finalize();
    return result.ok() ? std::move(result).value() : Value::null();
  }
  if (floats) return partial_sum_value(float_sum_ints(), f_.sum);
  return partial_sum_value(int_sum_, std::nullopt);
}

// `v` is already the value times `times`. Avg keeps its integers in avg_.ints while they fit and
// spills the rest to extra_->ints. AvgFloat and AvgDistinct keep all their integers in
// extra_->ints and their count in f_.count.
void AggregateState::add_avg_ints(__int128 v, int64_t times) {
  if (variant_ != Variant::Avg) {
    carry_ints(v);
    f_.count += times;
    return;
  }
  int64_t r;
  if (v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max() &&
      !__builtin_add_overflow(avg_.ints, static_cast<int64_t>(v), &r)) {
    avg_.ints = r;
  } else {
    carry_ints(v);
  }
  avg_.count += times;
}

// A `times` of 0 adds the value without counting rows, which merge relies on.
void AggregateState::add_avg_float(double v, int64_t times) {
  if (variant_ != Variant::Avg) {
    f_.sum += v;
    f_.count += times;
    return;
  }
  // An Avg that has already counted integers keeps its floats in extra_->floats instead.
  if (avg_.count == 0) {  // floats first: they are kept in place
    variant_ = Variant::AvgFloat;
    f_ = FloatSum{v, times};
    return;
  }
  if (!extra_) extra_ = std::make_unique<Extra>();
  extra_->floats += v;
  avg_.count += times;
}

void AggregateState::add_avg(const Value& v, int64_t times) {
  // Integers are multiplied in 128 bits, so a value times its weight stays exact. Other kinds of
  // value are neither added nor counted.
  if (v.is(Kind::Int64)) add_avg_ints(static_cast<__int128>(v.as_int64()) * times, times);
  else if (v.is(Kind::Float64)) add_avg_float(v.as_float64() * static_cast<double>(times), times);
}

void AggregateState::update(std::optional<Value> value) {
  // Only Count counts a call without a value; every other variant ignores an absent value.
  if (variant_ == Variant::Count) {
    ++f_.count;
    return;
  }
  if (!value) return;
  Value& v = *value;
  switch (variant_) {
    case Variant::Count: break;
    case Variant::CountDistinct:
      if (insert_seen(v)) ++f_.count;
      break;
    case Variant::SumIntDistinct:
    case Variant::SumFloatDistinct:
      if (!insert_seen(v)) break;
      // A repeated value of a DISTINCT sum stops here; a new one is summed like any other.
      [[fallthrough]];
    case Variant::SumInt:
    case Variant::SumFloat:
      if (v.is(Kind::Int64)) {
        add_ints(v.as_int64());
      } else if (v.is(Kind::Float64)) {
        add_float(v.as_float64());
      } else if (sums_partials_ && v.is(Kind::List)) {
        add_partial(v);
      }
      break;
    case Variant::Avg:
    case Variant::AvgFloat: add_avg(v, 1); break;
    case Variant::AvgDistinct:
      if (insert_seen(v)) add_avg(v, 1);
      break;
    case Variant::Min:
    case Variant::Max: {
      auto& held = extra_->held;
      auto wanted = variant_ == Variant::Min ? std::weak_ordering::less : std::weak_ordering::greater;
      // Only a strictly smaller (Min) or larger (Max) value replaces the held one, so among ties
      // the first to arrive stays.
      if (!held || sort_compare(v, *held) == wanted) held = std::move(v);
      break;
    }
    case Variant::First:
      if (!extra_->held) extra_->held = std::move(v);
      break;
    case Variant::Last: extra_->held = std::move(v); break;
    case Variant::Collect: extra_->values.push_back(std::move(v)); break;
    case Variant::CollectDistinct:
      if (insert_seen(v)) extra_->values.push_back(std::move(v));
      break;
  }
}

// Min and Max also record the held value's `position`, which merge uses to choose between equal
// values of two states.
void AggregateState::update_at(Value value, size_t position) {
  if (variant_ != Variant::Min && variant_ != Variant::Max) return update(std::move(value));
  auto& held = extra_->held;
  auto wanted = variant_ == Variant::Min ? std::weak_ordering::less : std::weak_ordering::greater;
  if (!held || sort_compare(value, *held) == wanted) {
    held = std::move(value);
    extra_->held_at = position;
  }
}

void AggregateState::update_times(std::optional<Value> value, int64_t times) {
  if (times == 1) return update(std::move(value));
  // A weight of 0 or less changes nothing, not even a Count.
  if (times <= 0) return;
  switch (variant_) {
    case Variant::Count: add_count(times); return;
    case Variant::SumInt:
    case Variant::SumFloat:
      if (!value) return;
      if (value->is(Kind::Int64)) {
        add_ints(static_cast<__int128>(value->as_int64()) * times);
      } else if (value->is(Kind::Float64)) {
        add_float(value->as_float64() * static_cast<double>(times));
      }
      return;
    case Variant::Avg:
    case Variant::AvgFloat:
      if (value) add_avg(*value, times);
      return;
    case Variant::Collect:
      if (!value) return;
      // times − 1 copies, then the value itself moved in: `times` entries in all.
      for (int64_t i = 1; i < times; ++i) extra_->values.push_back(*value);
      extra_->values.push_back(std::move(*value));
      return;
    // DISTINCT variants, Min, Max, First and Last end the same whether a value comes once or many
    // times, so one update suffices.
    default: return update(std::move(value));
  }
}

// merge leaves DISTINCT variants, First and Last unchanged, so those report false.
bool AggregateState::mergeable() const noexcept {
  switch (variant_) {
    case Variant::Count:
    case Variant::SumInt:
    case Variant::SumFloat:
    case Variant::Avg:
    case Variant::AvgFloat:
    case Variant::Min:
    case Variant::Max:
    case Variant::Collect: return true;
    default: return false;
  }
}

// Example: a count at INT64_MAX plus 1 becomes kCountPastInt64, and so does a negative `n`, such
// as another state's kCountPastInt64 passed in by merge.
void AggregateState::add_count(int64_t n) noexcept {
  // Once past the largest Int64 the count stays negative, whatever comes.
  if (f_.count < 0 || n < 0 || __builtin_add_overflow(f_.count, n, &f_.count)) f_.count = kCountPastInt64;
}

void AggregateState::merge(AggregateState&& other) {
  switch (variant_) {
    case Variant::Count: add_count(other.f_.count); return;
    case Variant::SumInt:
    case Variant::SumFloat:
      // An integer `other` adds exactly. A float `other` adds its integers first and then its
      // floats, which turns this state into a float sum.
      if (other.variant_ == Variant::SumInt) {
        add_ints(other.int_sum_);
      } else if (other.variant_ == Variant::SumFloat) {
        add_ints(other.float_sum_ints());
        add_float(other.f_.sum);
      }
      return;
    case Variant::Avg:
    case Variant::AvgFloat: {
      // The other's integers (exact) and floats, counted once.
      const bool floats_first = other.variant_ == Variant::AvgFloat;
      // AvgFloat keeps its count in f_ and its integers in extra_; Avg keeps both in avg_, with
      // any spill in extra_.
      const int64_t count = floats_first ? other.f_.count : other.avg_.count;
      if (count == 0) return;
      const __int128 ints = (floats_first ? 0 : static_cast<__int128>(other.avg_.ints)) +
                            (other.extra_ ? other.extra_->ints : 0);
      const double floats = floats_first ? other.f_.sum : (other.extra_ ? other.extra_->floats : 0.0);
      add_avg_ints(ints, count);
      // The count came with the integers, so the floats use a times of 0. Example: merging ints
      // 10, floats 1.5, count 2 into ints 4, count 1 leaves ints 14, floats 1.5, count 3, and
      // finalize gives 15.5 / 3.
      add_avg_float(floats, 0);
      return;
    }
    case Variant::Min:
    case Variant::Max: {
      auto& held = extra_->held;
      auto& theirs = other.extra_->held;
      if (!theirs) return;
      auto wanted = variant_ == Variant::Min ? std::weak_ordering::less : std::weak_ordering::greater;
      // Of values that tie, the one that came first in the scan's order.
      bool take = !held;
      if (!take) {
        const std::weak_ordering order = sort_compare(*theirs, *held);
        take = order == wanted ||
               (order == std::weak_ordering::equivalent && other.extra_->held_at < extra_->held_at);
      }
      // The other state's held value is moved out, leaving that state spent.
      if (take) {
        held = std::move(theirs);
        extra_->held_at = other.extra_->held_at;
      }
      return;
    }
    case Variant::Collect: {
      auto& values = extra_->values;
      auto& theirs = other.extra_->values;
      // This state's values come before the other's; an empty state takes the other's vector
      // whole.
      if (values.empty()) {
        values = std::move(theirs);
      } else {
        values.insert(values.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
      }
      return;
    }
    default: return;
  }
}

common::Result<Value> AggregateState::finalize() const {
  switch (variant_) {
    case Variant::Count:
      // Negative only after add_count passed Int64, so this reports an overflow of COUNT.
      if (f_.count < 0) return integer_overflow("COUNT");
      return Value::int64(f_.count);
    case Variant::CountDistinct: return Value::int64(f_.count);
    case Variant::SumInt:
    case Variant::SumIntDistinct:
      // The sum is exact in 128 bits until here, so it fails only if the final total is out of
      // Int64 range. An empty sum gives 0, not null.
      if (int_sum_ > std::numeric_limits<int64_t>::max() ||
          int_sum_ < std::numeric_limits<int64_t>::min()) {
        return common::Error::query(
            common::QueryError(common::QueryErrorKind::Execution, "Integer overflow in SUM"));
      }
      return Value::int64(static_cast<int64_t>(int_sum_));
    case Variant::SumFloat:
    // The exact integer part is rounded to a double only once, here.
    case Variant::SumFloatDistinct: return Value::float64(static_cast<double>(float_sum_ints()) + f_.sum);
    case Variant::Avg: {
      // An average of no rows is null.
      if (avg_.count == 0) return Value::null();
      const __int128 ints = static_cast<__int128>(avg_.ints) + (extra_ ? extra_->ints : 0);
      const double floats = extra_ ? extra_->floats : 0.0;
      return Value::float64((static_cast<double>(ints) + floats) / static_cast<double>(avg_.count));
    }
    case Variant::AvgFloat:
    case Variant::AvgDistinct: {
      if (f_.count == 0) return Value::null();
      const __int128 ints = extra_ ? extra_->ints : 0;
      return Value::float64((static_cast<double>(ints) + f_.sum) / static_cast<double>(f_.count));
    }
    case Variant::Min:
    case Variant::Max:
    case Variant::First:
    case Variant::Last: return extra_->held ? *extra_->held : Value::null();
    case Variant::Collect:
    case Variant::CollectDistinct: return Value::list(extra_->values);
  }
  return Value::null();
}

}  // namespace velmora::execution
