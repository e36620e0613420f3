#include "velmora/execution/operator/aggregate/aggregate.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "velmora/execution/operator/row_count.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/execution/parallel/worker_pool.h"
#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

using common::Value;

namespace {

AggregateState make_state(const AggregateExpr& agg) { return AggregateState(agg.function, agg.distinct); }

// COUNT of rows (without DISTINCT): counts every row, nulls included.
bool counts_rows(const AggregateExpr& agg) {
  return agg.function == AggregateKind::Count && !agg.distinct && !agg.weight;
}

// Adds up counts made upstream: kept per group as a plain sum, not a state.
bool sums_counts(const AggregateExpr& agg) { return agg.function == AggregateKind::SumOfCounts; }

// A sum of counts as its result: an Int64, or the error of a count whose
// total does not fit.
OperatorStatus push_count_sum(__int128 sum, ValueVector& column) {
  if (sum > std::numeric_limits<int64_t>::max() || sum < std::numeric_limits<int64_t>::min()) {
    return count_overflow();
  }
  column.push_int64(static_cast<int64_t>(sum));
  return {};
}

// Feeds the cells of one chunk to one aggregate. A row count without
// DISTINCT counts every row; every other aggregate reads its column and skips
// null and absent cells. Typed columns are read without building values.
//
// MIN and MAX are fed each value with `position`, where the chunk's rows
// came in the scan's order (see AggregateState::update_at).
class Feeder {
 public:
  Feeder(const AggregateExpr& agg, const DataChunk& chunk, size_t position)
      : position_(position),
        held_(agg.function == AggregateKind::Min || agg.function == AggregateKind::Max) {
    if (agg.weight) {
      weights_ = *agg.weight < chunk.columns.size() ? &chunk.columns[*agg.weight] : nullptr;
      if (!weights_) return;  // no rows stand for anything
    }
    if (agg.function == AggregateKind::Count && !agg.distinct) {
      mode_ = Mode::CountRows;
      return;
    }
    if (!agg.column || *agg.column >= chunk.columns.size()) return;
    column_ = &chunk.columns[*agg.column];
    len_ = column_->len();
    if (const auto& validity = column_->validity()) {
      validity_ = validity->data();
      validity_len_ = validity->size();
    }
    switch (column_->kind()) {
      case VectorKind::Int64: mode_ = Mode::Ints; ints_ = column_->values<int64_t>().data(); break;
      case VectorKind::Float64: mode_ = Mode::Floats; floats_ = column_->values<double>().data(); break;
      case VectorKind::Generic: mode_ = Mode::Values; break;
      default:
        // A valid cell of a typed column is never null: a count of values
        // counts the valid cells without building their values.
        mode_ = agg.function == AggregateKind::CountNonNull && !agg.distinct ? Mode::CountValid : Mode::Values;
        break;
    }
  }

  // Calls f(i, n) for every i whose cell holds the integer n: the counts of a
  // column of counts, skipping what feed skips (and anything not an integer).
  template <class F>
  void feed_ints(std::span<const uint32_t> rows, F&& f) const {
    switch (mode_) {
      case Mode::Ints: for_valid(rows, [&](size_t i, uint32_t r) { f(i, ints_[r]); }); return;
      case Mode::Values:
        for_valid(rows, [&](size_t i, uint32_t r) {
          auto v = column_->get_value(r);
          if (v && v->is(common::Value::Kind::Int64)) f(i, v->as_int64());
        });
        return;
      default: return;
    }
  }

  // Feeds physical rows[i] to state_of(i), for every i (rows.data() null:
  // the rows are 0 to rows.size() - 1).
  template <class StateOf>
  void feed(std::span<const uint32_t> rows, StateOf&& state_of) const {
    if (weights_) return feed_weighted(rows, state_of);
    if (held_ && mode_ != Mode::Nothing) {
      for_valid(rows, [&](size_t i, uint32_t r) {
        auto v = column_->get_value(r);
        if (v && !v->is_null()) state_of(i).update_at(std::move(*v), position_);
      });
      return;
    }
    switch (mode_) {
      case Mode::Nothing: return;
      case Mode::CountRows:
        for (size_t i = 0; i < rows.size(); ++i) state_of(i).update_absent();
        return;
      case Mode::Ints:
        for_valid(rows, [&](size_t i, uint32_t r) { state_of(i).update_int64(ints_[r]); });
        return;
      case Mode::Floats:
        for_valid(rows, [&](size_t i, uint32_t r) { state_of(i).update_float64(floats_[r]); });
        return;
      case Mode::CountValid:
        for_valid(rows, [&](size_t i, uint32_t) { state_of(i).update_absent(); });
        return;
      case Mode::Values:
        for_valid(rows, [&](size_t i, uint32_t r) {
          auto v = column_->get_value(r);
          if (v && !v->is_null()) state_of(i).update(std::move(v));
        });
        return;
    }
  }

 private:
  enum class Mode : uint8_t { Nothing, CountRows, Ints, Floats, CountValid, Values };

  // The count of physical row r of the weight column; 0 when it has none.
  int64_t weight(uint32_t r) const {
    if (weights_->kind() == VectorKind::Int64) {
      if (r >= weights_->len() || weights_->is_null(r)) return 0;
      return weights_->values<int64_t>()[r];
    }
    auto v = weights_->get_value(r);
    return v && v->is(common::Value::Kind::Int64) ? v->as_int64() : 0;
  }

  template <class StateOf>
  void feed_weighted(std::span<const uint32_t> rows, StateOf& state_of) const {
    auto row_at = [&](size_t i) { return rows.data() ? rows[i] : static_cast<uint32_t>(i); };
    switch (mode_) {
      case Mode::Nothing: return;
      case Mode::CountRows:
        for (size_t i = 0; i < rows.size(); ++i) state_of(i).update_times(std::nullopt, weight(row_at(i)));
        return;
      default:
        for_valid(rows, [&](size_t i, uint32_t r) {
          auto v = column_->get_value(r);
          if (!v || v->is_null() || weight(r) <= 0) return;
          if (held_) {
            state_of(i).update_at(std::move(*v), position_);  // taken once, however many rows it stands for
          } else {
            state_of(i).update_times(std::move(v), weight(r));
          }
        });
        return;
    }
  }

  size_t position_;
  bool held_;  // MIN or MAX
  Mode mode_ = Mode::Nothing;
  const ValueVector* weights_ = nullptr;
  const ValueVector* column_ = nullptr;
  size_t len_ = 0;
  const uint8_t* validity_ = nullptr;
  size_t validity_len_ = 0;
  const int64_t* ints_ = nullptr;
  const double* floats_ = nullptr;

  bool valid(uint32_t r) const noexcept { return r < len_ && (r >= validity_len_ || validity_[r] == 1); }

  template <class F>
  void for_valid(std::span<const uint32_t> rows, F&& f) const {
    if (rows.data() == nullptr) {
      const size_t n = rows.size();
      if (validity_len_ == 0 && n <= len_) {
        for (uint32_t r = 0; r < n; ++r) f(r, r);
      } else {
        for (uint32_t r = 0; r < n; ++r) {
          if (valid(r)) f(r, r);
        }
      }
      return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      uint32_t r = rows[i];
      if (valid(r)) f(i, r);
    }
  }
};

// Pushes a state's result, or reports why it has none.
OperatorStatus push_result(const AggregateExpr& agg, const AggregateState& state, ValueVector& column) {
  if (agg.function == AggregateKind::PartialSum) {
    column.push_value(state.partial_sum());
    return {};
  }
  auto result = state.finalize();
  if (!result.ok()) {
    // Counts added up as a sum fail as the count they are.
    if (agg.function == AggregateKind::SumOfCounts) return count_overflow();
    return OperatorError::engine(std::move(result).error());
  }
  column.push_value(std::move(result).value());
  return {};
}

// Pulls `child` to its end, handing each chunk to `consume`, which charges
// what it comes to hold to `charge`; a child error is returned as it is, and
// so is the memory limit error once the charge passes the limit.
template <class Consume>
OperatorStatus consume_all(Operator& child, MemoryCharge& charge, Consume&& consume) {
  ChargeStates states(charge);
  while (true) {
    auto pulled = child.next();
    if (!pulled.ok()) return std::move(pulled).error();
    if (!pulled.value()) return {};
    consume(*pulled.value());
    if (charge.exceeded()) [[unlikely]] return charge.status();
  }
}

}  // namespace

common::LogicalType aggregate_type(const AggregateExpr& aggregate) {
  if (aggregate.function == AggregateKind::Count || aggregate.function == AggregateKind::CountNonNull ||
      aggregate.function == AggregateKind::SumOfCounts)
    return common::LogicalType(common::LogicalType::Kind::Int64);
  return common::LogicalType::any();
}

SimpleAggregateOperator::SimpleAggregateOperator(OperatorPtr child, std::vector<AggregateExpr> aggregates)
    : aggregates_(std::move(aggregates)), child_(std::move(child)) {
  for (const auto& agg : aggregates_) {
    states_.push_back(make_state(agg));
    schema_.push_back(aggregate_type(agg));
  }
}

OperatorStatus SimpleAggregateOperator::read_input() {
  if (read_) return {};
  const ScanOperator* scan = child_->morsel_scan();
  auto consumed = consume_all(*child_, charge_, [&](const DataChunk& chunk) {
    std::vector<uint32_t> rows = chunk.rows();
    const size_t position = scan ? scan->morsel_position() : 0;
    for (size_t a = 0; a < aggregates_.size(); ++a) {
      Feeder(aggregates_[a], chunk, position).feed(rows, [&](size_t) -> AggregateState& { return states_[a]; });
    }
  });
  if (!consumed.ok()) return consumed;
  read_ = true;
  return {};
}

bool SimpleAggregateOperator::can_merge() const noexcept {
  for (const AggregateState& state : states_) {
    if (!state.mergeable()) return false;
  }
  return true;
}

OperatorStatus SimpleAggregateOperator::absorb(Operator& other) {
  auto& from = static_cast<SimpleAggregateOperator&>(other);
  for (size_t a = 0; a < states_.size() && a < from.states_.size(); ++a) states_[a].merge(std::move(from.states_[a]));
  charge_.take(from.charge_);
  return charge_.status();
}

ChunkResult SimpleAggregateOperator::next_chunk() {
  if (done_) return end_of_stream();
  auto consumed = read_input();
  if (!consumed.ok()) return consumed.error();
  DataChunk out = DataChunk::with_capacity(schema_, 1);
  for (size_t c = 0; c < out.columns.size(); ++c) {
    if (c < states_.size()) {
      auto pushed = push_result(aggregates_[c], states_[c], out.columns[c]);
      if (!pushed.ok()) return pushed.error();
    } else {
      out.columns[c].push_null();
    }
  }
  out.count = 1;
  done_ = true;
  return std::optional<DataChunk>(std::move(out));
}

bool SimpleAggregateOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  restart();
  return true;
}

void SimpleAggregateOperator::reset() {
  child_->reset();
  restart();
}

void SimpleAggregateOperator::restart() {
  states_.clear();
  for (const auto& agg : aggregates_) states_.push_back(make_state(agg));
  charge_.clear();
  read_ = false;
  done_ = false;
}

HashAggregateOperator::HashAggregateOperator(OperatorPtr child, std::vector<size_t> group_columns,
                                             std::vector<AggregateExpr> aggregates)
    : group_columns_(std::move(group_columns)),
      aggregates_(std::move(aggregates)),
      child_(std::move(child)) {
  table_.states.resize(aggregates_.size());
  table_.count_sums.resize(aggregates_.size());
  const auto& input = child_->output_types();
  for (size_t c : group_columns_) schema_.push_back(c < input.size() ? input[c] : common::LogicalType::any());
  for (const auto& agg : aggregates_) schema_.push_back(aggregate_type(agg));
  // A group's values, row count and states, and its entry in the map.
  group_bytes_ = group_columns_.size() * sizeof(Value) + sizeof(int64_t) + sizeof(GroupEntry) + 32 +
                 aggregates_.size() * sizeof(AggregateState);
}

uint32_t HashAggregateOperator::add_group(const DataChunk& chunk, size_t row, const std::vector<size_t>& columns) {
  charge_.add(group_bytes_);
  for (size_t c : columns) {
    const ValueVector* column = c < chunk.columns.size() ? &chunk.columns[c] : nullptr;
    std::optional<Value> v = column ? column->get_value(row) : std::nullopt;
    push_key(table_, v ? std::move(*v) : Value::null(), column && column->is_no_value(row));
  }
  for (size_t a = 0; a < aggregates_.size(); ++a) {
    if (sums_counts(aggregates_[a])) {
      table_.count_sums[a].push_back(0);
    } else if (!counts_rows(aggregates_[a])) {
      table_.states[a].push_back(make_state(aggregates_[a]));
    }
  }
  return table_.count++;
}

void HashAggregateOperator::consume(const DataChunk& chunk) {
  std::vector<Feeder> feeders;
  feeders.reserve(aggregates_.size());
  const ScanOperator* scan = child_->morsel_scan();
  const size_t position = scan ? scan->morsel_position() : 0;
  for (const auto& agg : aggregates_) feeders.emplace_back(agg, chunk, position);
  KeyReader keys(chunk.columns, &group_columns_);
  const size_t n = chunk.row_count();
  row_groups_.resize(n);
  uint32_t* groups = row_groups_.data();
  // The rows fed: the selection's, else (a null data pointer) all of them.
  std::span<const uint32_t> fed(static_cast<const uint32_t*>(nullptr), n);
  if (const int64_t* ints = chunk.selection ? nullptr : keys.int_column(n)) {
    // The common case in a tight loop: every row, one integer key column.
    for (size_t r = 0; r < n; ++r) {
      auto [group, inserted] = groups_.insert_int64(ints[r]);
      if (inserted) [[unlikely]] group->index = add_group(chunk, r, group_columns_);
      ++group->rows;
      groups[r] = group->index;
    }
  } else {
    rows_.clear();
    chunk.for_each_row([&](size_t r) { rows_.push_back(static_cast<uint32_t>(r)); });
    group_rows(chunk, keys, group_columns_);
    fed = rows_;
  }
  for (size_t a = 0; a < aggregates_.size(); ++a) {
    if (counts_rows(aggregates_[a])) continue;  // read from the groups' rows
    if (sums_counts(aggregates_[a])) {
      std::vector<__int128>& sums = table_.count_sums[a];
      feeders[a].feed_ints(fed, [&](size_t i, int64_t n) { sums[groups[i]] += n; });
      continue;
    }
    // One pass over the rows per aggregate: its column is read one way throughout.
    std::vector<AggregateState>& states = table_.states[a];
    feeders[a].feed(fed, [&](size_t i) -> AggregateState& { return states[groups[i]]; });
  }
}

void HashAggregateOperator::group_rows(const DataChunk& chunk, const KeyReader& keys,
                                       const std::vector<size_t>& columns) {
  const uint32_t* rows = rows_.data();
  uint32_t* groups = row_groups_.data();
  for (size_t i = 0, n = rows_.size(); i < n; ++i) {
    uint32_t r = rows[i];
    std::pair<GroupEntry*, bool> slot;
    if (keys.int_key(r)) {
      slot = groups_.insert_int64(keys.int_at(r));
    } else if (auto text = keys.text_key(r)) {
      slot = groups_.insert_text(*text);
    } else {
      keys.read(r, key_);
      slot = groups_.insert(key_);
    }
    GroupEntry& group = *slot.first;
    if (slot.second) [[unlikely]] group.index = add_group(chunk, r, columns);
    ++group.rows;
    groups[i] = group.index;
  }
}

OperatorStatus HashAggregateOperator::read_input() {
  // A copy merged below reads only as far as the merge.
  if (below_) return below_->read_input();
  return read_all();
}

OperatorStatus HashAggregateOperator::read_all() {
  if (done_) return {};
  auto consumed = consume_all(*child_, charge_, [&](const DataChunk& chunk) { consume(chunk); });
  if (!consumed.ok()) return consumed;
  table_.rows.assign(table_.count, 0);
  groups_.for_each_value([&](const GroupEntry& g) { table_.rows[g.index] = g.rows; });
  done_ = true;
  return {};
}

bool HashAggregateOperator::can_merge() const noexcept {
  if (below_ && !below_->can_merge()) return false;
  for (const AggregateExpr& agg : aggregates_) {
    if (counts_rows(agg) || sums_counts(agg)) continue;
    if (!make_state(agg).mergeable()) return false;
  }
  return true;
}

OperatorStatus HashAggregateOperator::absorb(Operator& other) {
  Operator* others[] = {&other};
  return absorb_all(others);
}

namespace {

// Groups of the copies in all from which their parts are merged on several threads.
constexpr size_t kGroupsMergedApart = 4096;

// Groups merged between two looks at the stop request (a power of two).
constexpr size_t kGroupsBetweenStopChecks = 1024;

// The part of `parts` a key of hash `hash` goes to.
size_t part_of(size_t hash, size_t parts) {
  const uint64_t mixed = (static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 32;
  return static_cast<size_t>((mixed * parts) >> 32);
}

}  // namespace

void HashAggregateOperator::split_groups(size_t parts) {
  std::vector<KeyMap<GroupEntry>::HeldKey> keys(table_.count);
  std::vector<uint32_t> part(table_.count);
  using Table = KeyMap<GroupEntry>::HeldKey::Table;
  keys_in_map_ = false;
  std::vector<size_t> sizes(parts, 0);
  groups_.for_each_held([&](const KeyMap<GroupEntry>::HeldKey& key, size_t hash, const GroupEntry& g) {
    keys[g.index] = key;
    part[g.index] = static_cast<uint32_t>(part_of(hash, parts));
    ++sizes[part[g.index]];
    keys_in_map_ = keys_in_map_ || key.table == Table::Text || key.table == Table::Encoded;
  });
  by_part_.assign(parts, {});
  for (size_t p = 0; p < parts; ++p) by_part_[p].reserve(sizes[p]);
  for (uint32_t g = 0; g < table_.count; ++g) by_part_[part[g]].push_back(HeldGroup{g, keys[g]});
}

bool HashAggregateOperator::merge_part(std::span<HashAggregateOperator* const> from, size_t part,
                                       GroupTable& out) const {
  const size_t width = aggregates_.size();
  out.states.resize(width);
  out.count_sums.resize(width);
  KeyMap<GroupEntry> groups;
  size_t merged = 0;
  for (HashAggregateOperator* copy : from) {
    // The copies are spent: their values and states move.
    GroupTable& theirs = copy->table_;
    for (const HeldGroup& held : copy->by_part_[part]) {
      // A merge of millions of groups takes a while: a stop request ends it.
      if ((++merged & (kGroupsBetweenStopChecks - 1)) == 0 && stop_requested()) [[unlikely]] return false;
      const uint32_t g = held.group;
      auto [entry, inserted] = groups.insert_held(held.key);
      if (inserted) {
        entry->index = out.count;
        move_group(theirs, g, out);
        continue;
      }
      const uint32_t mine = entry->index;
      out.rows[mine] += theirs.rows[g];
      for (size_t a = 0; a < width; ++a) {
        if (sums_counts(aggregates_[a])) {
          out.count_sums[a][mine] += theirs.count_sums[a][g];
        } else if (!counts_rows(aggregates_[a])) {
          out.states[a][mine].merge(std::move(theirs.states[a][g]));
        }
      }
    }
    // This part of the copy is merged: its list goes (only this task reads it).
    std::vector<HeldGroup>().swap(copy->by_part_[part]);
  }
  return true;
}

void HashAggregateOperator::keep_first_groups(GroupTable& table) const {
  if (table.count <= first_keep_) return;
  const size_t k = group_columns_.size();
  const size_t width = aggregates_.size();
  // Every result of every group: a failing one keeps the table whole.
  std::vector<std::vector<Value>> results(width);
  for (size_t a = 0; a < width; ++a) {
    const AggregateExpr& agg = aggregates_[a];
    results[a].reserve(table.count);
    for (uint32_t g = 0; g < table.count; ++g) {
      if (counts_rows(agg)) {
        results[a].push_back(Value::int64(table.rows[g]));
      } else if (sums_counts(agg)) {
        const __int128 sum = table.count_sums[a][g];
        if (sum > std::numeric_limits<int64_t>::max() || sum < std::numeric_limits<int64_t>::min()) return;
        results[a].push_back(Value::int64(static_cast<int64_t>(sum)));
      } else if (agg.function == AggregateKind::PartialSum) {
        results[a].push_back(table.states[a][g].partial_sum());
      } else {
        auto result = table.states[a][g].finalize();
        if (!result.ok()) return;
        results[a].push_back(std::move(result).value());
      }
    }
  }
  auto cell = [&](size_t column, uint32_t g) -> const Value& {
    static const Value kNull = Value::null();
    if (column < k) return table.values[g * k + column];
    return column < k + width ? results[column - k][g] : kNull;
  };
  // Ties go to the group the part holds first, as they would arrive.
  auto before = [&](uint32_t a, uint32_t b) {
    for (const SortColumn& key : first_keys_) {
      const std::weak_ordering o = compare_key_cells(cell(key.column, a), cell(key.column, b), key);
      if (o != 0) return o < 0;
    }
    return a < b;
  };
  std::vector<uint32_t> order(table.count);
  for (uint32_t g = 0; g < table.count; ++g) order[g] = g;
  const auto keep = static_cast<std::ptrdiff_t>(first_keep_);
  std::nth_element(order.begin(), order.begin() + keep, order.end(), before);
  order.resize(first_keep_);
  std::sort(order.begin(), order.end());
  GroupTable kept;
  kept.states.resize(width);
  kept.count_sums.resize(width);
  for (uint32_t g : order) move_group(table, g, kept);
  table = std::move(kept);
}

void HashAggregateOperator::push_key(GroupTable& table, Value value, bool none) {
  table.values.push_back(std::move(value));
  if (!none && table.no_value.empty()) return;
  table.no_value.resize(table.values.size(), 0);
  table.no_value.back() = none ? 1 : 0;
}

void HashAggregateOperator::move_group(GroupTable& from, uint32_t g, GroupTable& out) const {
  const size_t k = group_columns_.size();
  for (size_t j = 0; j < k; ++j) {
    const size_t cell = g * k + j;
    push_key(out, std::move(from.values[cell]), !from.no_value.empty() && from.no_value[cell] != 0);
  }
  out.rows.push_back(from.rows[g]);
  for (size_t a = 0; a < aggregates_.size(); ++a) {
    if (sums_counts(aggregates_[a])) {
      out.count_sums[a].push_back(from.count_sums[a][g]);
    } else if (!counts_rows(aggregates_[a])) {
      out.states[a].push_back(std::move(from.states[a][g]));
    }
  }
  ++out.count;
}

void HashAggregateOperator::prepare_merge(size_t copies) {
  if (below_) {
    below_->prepare_merge(copies);
  } else {
    split_groups(copies);
  }
}

OperatorStatus HashAggregateOperator::absorb_all(std::span<Operator* const> others) {
  if (!below_) return merge_copies(others);
  if (others.empty()) return {};
  auto copy = [](Operator* op) -> HashAggregateOperator& { return static_cast<HashAggregateOperator&>(*op); };
  if (!below_->shares_groups_with(*copy(others.front()).below_)) return regroup_copies(others);
  std::vector<Operator*> by_nodes;
  for (Operator* other : others) by_nodes.push_back(copy(other).below_);
  // Grouped by value once, on the calling thread, as this one emits: fewer
  // steps than grouping each copy's and merging those.
  return below_->absorb_all(by_nodes);
}

bool HashAggregateOperator::shares_groups_with(const HashAggregateOperator& other) const {
  constexpr size_t kSample = 64;
  size_t looked = 0;
  size_t found = 0;
  for (const std::vector<HeldGroup>& part : other.by_part_) {
    for (size_t i = 0; i < part.size() && looked < kSample; ++i, ++looked) found += groups_.holds(part[i].key);
  }
  // A quarter found: the merge leaves at most 3/4 of the groups it reads.
  return found * 4 >= looked;
}

OperatorStatus HashAggregateOperator::regroup_copies(std::span<Operator* const> others) {
  const size_t n = others.size() + 1;
  std::vector<std::optional<OperatorStatus>> read(n);
  std::vector<std::exception_ptr> thrown(n);
  // The copies read on pool threads for the statement running here.
  const StopFlag* stop = watched_stop_flag();
  MemoryAccount* account = watched_memory_account();
  run_tasks(n, [&](size_t c) {
    WatchStop watch(stop);
    WatchMemory watch_memory(account);
    try {
      auto& copy = c == 0 ? *this : static_cast<HashAggregateOperator&>(*others[c - 1]);
      read[c] = copy.read_all();
      if (read[c]->ok()) copy.split_groups(n);
    } catch (...) {
      thrown[c] = std::current_exception();
    }
  });
  for (size_t c = 0; c < n; ++c) {
    if (thrown[c]) std::rethrow_exception(thrown[c]);
    if (!read[c]->ok()) return std::move(*read[c]);
  }
  return merge_copies(others);
}

OperatorStatus HashAggregateOperator::merge_copies(std::span<Operator* const> others) {
  if (others.empty()) return {};
  std::vector<HashAggregateOperator*> from{this};
  size_t groups = table_.count;
  for (Operator* other : others) {
    from.push_back(&static_cast<HashAggregateOperator&>(*other));
    groups += from.back()->table_.count;
  }
  // Each copy listed its groups by part on its own thread (else it does
  // here); each part is merged from every copy, then the copies' spent
  // states are let go: on several threads when the groups are many.
  const size_t n = from.size();
  const size_t parts = by_part_.empty() ? n : by_part_.size();
  const bool apart = groups >= kGroupsMergedApart;
  std::vector<std::exception_ptr> thrown(std::max(n, parts));
  // The pool threads look at the stop request of the statement running here.
  const StopFlag* stop = watched_stop_flag();
  auto run = [&](size_t tasks, auto&& task) {
    auto guarded = [&](size_t i) {
      WatchStop watch(stop);
      try {
        task(i);
      } catch (...) {
        thrown[i] = std::current_exception();
      }
    };
    if (apart) {
      run_tasks(tasks, guarded);
    } else {
      for (size_t i = 0; i < tasks; ++i) guarded(i);
    }
    for (std::exception_ptr& e : thrown) {
      if (e) std::rethrow_exception(e);
    }
  };
  for (HashAggregateOperator* copy : from) {
    if (copy->by_part_.size() != parts) copy->split_groups(parts);
    // A copy whose keys are all held by value (numbers, ...) needs its map
    // no longer: it goes before the merged groups grow.
    if (!copy->keys_in_map_) copy->groups_ = KeyMap<GroupEntry>();
  }
  std::vector<GroupTable> merged(parts);
  std::atomic<bool> stopped{false};
  run(parts, [&](size_t p) {
    if (stopped.load(std::memory_order_relaxed) || !merge_part(from, p, merged[p])) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    if (!first_keys_.empty()) keep_first_groups(merged[p]);
  });
  if (stopped.load()) return OperatorError::engine(stopped_error());
  // The merged groups are held here now.
  for (size_t c = 1; c < n; ++c) charge_.take(from[c]->charge_);
  run(n, [&](size_t c) {
    if (c > 0) from[c]->restart();
  });
  groups_.clear();
  by_part_.clear();
  table_ = std::move(merged.front());
  more_.assign(std::make_move_iterator(merged.begin() + 1), std::make_move_iterator(merged.end()));
  return charge_.status();
}

ChunkResult HashAggregateOperator::next_chunk() {
  if (!done_) {
    auto consumed = read_all();
    if (!consumed.ok()) return consumed.error();
  }
  // The table to emit from: table_, then those of more_.
  const GroupTable* table = &table_;
  while (true) {
    table = output_table_ == 0 ? &table_ : &more_[output_table_ - 1];
    if (output_position_ < table->count) break;
    if (output_table_ >= more_.size()) return end_of_stream();
    ++output_table_;
    output_position_ = 0;
  }

  size_t k = group_columns_.size();
  size_t width = aggregates_.size();
  size_t n = std::min(DataChunk::kStandardSize, table->count - output_position_);
  DataChunk out = DataChunk::with_capacity(schema_, n);
  for (size_t c = 0; c < out.columns.size(); ++c) {
    ValueVector& column = out.columns[c];
    for (size_t g = output_position_; g < output_position_ + n; ++g) {
      if (c < k) {
        const size_t cell = g * k + c;
        if (!table->no_value.empty() && table->no_value[cell] != 0) {
          column.push_no_value();
        } else {
          column.push_value(table->values[cell]);
        }
      } else if (c < k + width && counts_rows(aggregates_[c - k])) {
        column.push_int64(table->rows[g]);
      } else if (c < k + width && sums_counts(aggregates_[c - k])) {
        auto pushed = push_count_sum(table->count_sums[c - k][g], column);
        if (!pushed.ok()) return pushed.error();
      } else if (c < k + width) {
        auto pushed = push_result(aggregates_[c - k], table->states[c - k][g], column);
        if (!pushed.ok()) return pushed.error();
      } else {
        column.push_null();
      }
    }
  }
  output_position_ += n;
  out.count = n;
  return std::optional<DataChunk>(std::move(out));
}

bool HashAggregateOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  restart();
  return true;
}

void HashAggregateOperator::reset() {
  child_->reset();
  restart();
}

void HashAggregateOperator::restart() {
  groups_.clear();
  table_.count = 0;
  table_.values.clear();
  table_.no_value.clear();
  table_.rows.clear();
  table_.states.resize(aggregates_.size());
  table_.count_sums.resize(aggregates_.size());
  for (auto& states : table_.states) states.clear();
  for (auto& sums : table_.count_sums) sums.clear();
  more_.clear();
  by_part_.clear();
  charge_.clear();
  output_table_ = 0;
  output_position_ = 0;
  done_ = false;
}

}  // namespace velmora::execution
