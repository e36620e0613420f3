#include "velmora/execution/operator/sort/sort.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

using common::Value;

SortOperator::SortOperator(OperatorPtr child, std::vector<SortColumn> keys)
    : child_(std::move(child)), keys_(std::move(keys)), schema_(child_->output_types()) {}

bool SortOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  restart();
  return true;
}

void SortOperator::reset() {
  child_->reset();
  restart();
}

void SortOperator::restart() {
  chunks_.clear();
  rows_.clear();
  charge_.clear();
  position_ = 0;
  read_ = false;
  sorted_ = false;
}

OperatorStatus SortOperator::read_input() {
  if (read_) return {};
  while (true) {
    auto pulled = child_->next();
    if (!pulled.ok()) return std::move(pulled).error();
    if (!pulled.value()) break;
    DataChunk chunk = std::move(*pulled.value());
    if (chunks_.size() >= std::numeric_limits<uint32_t>::max() ||
        rows_.size() + chunk.row_count() >= std::numeric_limits<uint32_t>::max()) {
      return OperatorError::execution("Sort input exceeds 4294967295 rows");
    }
    auto index = static_cast<uint32_t>(chunks_.size());
    chunk.for_each_row([&](size_t r) { rows_.push_back({index, static_cast<uint32_t>(r)}); });
    charge_.add(chunk_bytes(chunk) + chunk.row_count() * sizeof(RowRef));
    chunks_.push_back(std::move(chunk));
    if (charge_.exceeded()) [[unlikely]] return charge_.status();
  }
  read_ = true;
  return {};
}

OperatorStatus SortOperator::absorb(Operator& other) {
  auto& from = static_cast<SortOperator&>(other);
  if (chunks_.size() + from.chunks_.size() >= std::numeric_limits<uint32_t>::max() ||
      rows_.size() + from.rows_.size() >= std::numeric_limits<uint32_t>::max()) {
    return OperatorError::execution("Sort input exceeds 4294967295 rows");
  }
  const auto offset = static_cast<uint32_t>(chunks_.size());
  for (DataChunk& chunk : from.chunks_) chunks_.push_back(std::move(chunk));
  for (const RowRef& ref : from.rows_) rows_.push_back({ref.chunk + offset, ref.row});
  from.chunks_.clear();
  from.rows_.clear();
  charge_.take(from.charge_);
  return charge_.status();
}

const ValueVector* SortOperator::key_column(const RowRef& ref, size_t column) const {
  const DataChunk& chunk = chunks_[ref.chunk];
  return column < chunk.columns.size() ? &chunk.columns[column] : nullptr;
}

namespace {

// Thrown by a comparison that finds the statement asked to stop: a sort of
// many rows gives up at once rather than at its end.
struct SortStopped {};

// Raises SortStopped when the statement running on this thread was asked to stop.
inline void check_stop_in_sort() {
  if (stop_requested()) [[unlikely]] throw SortStopped{};
}

// The same, every 65,536th row `i` of a pass over the rows.
inline void check_stop_at_row(size_t i) {
  if ((i & 0xFFFF) == 0) check_stop_in_sort();
}

// Whether nulls end up after the values for this key.
bool nulls_at_end(const SortColumn& key) { return key.nulls_last != key.descending; }

}  // namespace

// One key over columns that all hold integers or all hold floats: sorts
// (order-preserving word, input position) pairs, which is stable because the
// positions are distinct. Returns false when the columns do not qualify.
bool SortOperator::sort_single_typed_key() {
  if (keys_.size() != 1) return false;
  const SortColumn& key = keys_[0];
  std::optional<VectorKind> kind;
  for (const auto& chunk : chunks_) {
    if (key.column >= chunk.columns.size()) return false;
    VectorKind k = chunk.columns[key.column].kind();
    bool integer = k == VectorKind::Int64 || k == VectorKind::NodeId || k == VectorKind::EdgeId;
    if (!integer && k != VectorKind::Float64) return false;
    VectorKind family = integer ? VectorKind::Int64 : VectorKind::Float64;
    if (kind && *kind != family) return false;
    kind = family;
  }

  struct Entry {
    uint64_t word;
    uint32_t position;
  };
  std::vector<Entry> entries;
  std::vector<uint32_t> nulls;
  entries.reserve(rows_.size());
  uint64_t flip = key.descending ? ~uint64_t{0} : 0;
  for (uint32_t i = 0; i < rows_.size(); ++i) {
    check_stop_at_row(i);
    const ValueVector& column = chunks_[rows_[i].chunk].columns[key.column];
    size_t row = rows_[i].row;
    if (column.is_null(row) || row >= column.len()) {
      nulls.push_back(i);
      continue;
    }
    uint64_t word = 0;
    switch (column.kind()) {
      case VectorKind::Int64: word = sort_word_int64(column.values<int64_t>()[row]); break;
      case VectorKind::NodeId:
        word = sort_word_int64(static_cast<int64_t>(column.values<common::NodeId>()[row].value));
        break;
      case VectorKind::EdgeId:
        word = sort_word_int64(static_cast<int64_t>(column.values<common::EdgeId>()[row].value));
        break;
      default: word = sort_word_float64(column.values<double>()[row]); break;
    }
    entries.push_back({word ^ flip, i});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    check_stop_in_sort();
    return a.word != b.word ? a.word < b.word : a.position < b.position;
  });

  std::vector<RowRef> ordered;
  ordered.reserve(rows_.size());
  bool end = nulls_at_end(key);
  if (!end)
    for (uint32_t i : nulls) ordered.push_back(rows_[i]);
  for (const auto& e : entries) ordered.push_back(rows_[e.position]);
  if (end)
    for (uint32_t i : nulls) ordered.push_back(rows_[i]);
  rows_ = std::move(ordered);
  return true;
}

void SortOperator::sort_general() {
  // Key cells read once per row; Null stands for null and missing cells.
  std::vector<std::vector<Value>> cells(keys_.size());
  for (size_t k = 0; k < keys_.size(); ++k) {
    cells[k].reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
      check_stop_at_row(i);
      const RowRef& ref = rows_[i];
      const ValueVector* column = key_column(ref, keys_[k].column);
      std::optional<Value> v = column ? column->get_value(ref.row) : std::nullopt;
      cells[k].push_back(v ? std::move(*v) : Value::null());
    }
  }
  std::vector<uint32_t> order(rows_.size());
  std::iota(order.begin(), order.end(), 0u);
  // A strict weak order: each key is a total preorder (sort_compare, with
  // nulls placed consistently), and keys are compared lexicographically.
  auto less = [&](uint32_t a, uint32_t b) {
    check_stop_in_sort();
    for (size_t k = 0; k < keys_.size(); ++k) {
      std::weak_ordering o = compare_key_cells(cells[k][a], cells[k][b], keys_[k]);
      if (o != 0) return o < 0;
    }
    return false;
  };
  std::stable_sort(order.begin(), order.end(), less);
  std::vector<RowRef> ordered;
  ordered.reserve(rows_.size());
  for (uint32_t i : order) ordered.push_back(rows_[i]);
  rows_ = std::move(ordered);
}

OperatorStatus SortOperator::sort_rows() {
  if (keys_.empty()) return {};
  // What sorting takes besides the rows: a key cell per key and row (or a
  // word and a position), the order, and the rows reordered.
  const uint64_t working = rows_.size() * (keys_.size() * sizeof(Value) + 2 * sizeof(uint32_t) + sizeof(RowRef));
  charge_.add(working);
  if (charge_.exceeded()) return charge_.status();
  try {
    if (!sort_single_typed_key()) sort_general();
  } catch (const SortStopped&) {
    return OperatorError::engine(stopped_error());
  }
  charge_.remove(working);
  return {};
}

ChunkResult SortOperator::next_chunk() {
  if (!sorted_) {
    auto read = read_input();
    if (!read.ok()) return std::move(read).error();
    VELMORA_TRY(sort_rows());
    sorted_ = true;
  }
  if (position_ >= rows_.size()) return end_of_stream();

  size_t n = std::min(DataChunk::kStandardSize, rows_.size() - position_);
  DataChunk out = DataChunk::with_capacity(schema_, n);
  for (size_t c = 0; c < out.columns.size(); ++c) {
    ValueVector& dst = out.columns[c];
    for (size_t i = position_; i < position_ + n; ++i) {
      const RowRef& ref = rows_[i];
      append_cell(key_column(ref, c), ref.row, dst);
    }
  }
  position_ += n;
  out.count = n;
  return std::optional<DataChunk>(std::move(out));
}

}  // namespace velmora::execution
