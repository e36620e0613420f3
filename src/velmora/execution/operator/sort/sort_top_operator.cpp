/*
 * Keeps the first keep_ rows of the sort order as they arrive: take offers each row, and a
 * max-heap of entries, with the last kept row on top, decides whether the row replaces that last
 * one. Key cells are copied into cells_ per slot so comparisons never reread chunks. Chunks are
 * held only while one of their rows is kept, and are compacted once dead rows pile up. read_input
 * drains the child, absorb merges another copy's kept rows, and next_chunk sorts the heap once and
 * copies rows out in order.
 */
#include "velmora/execution/operator/sort/sort_top_operator.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

using common::Value;

namespace {

// Rows held beyond twice the kept ones before the held chunks are compacted.
constexpr size_t kSpareRows = 8 * DataChunk::kStandardSize;

}  // namespace

// child_ is declared before schema_, so it already holds the child when its output types are read
// here.
SortTopOperator::SortTopOperator(OperatorPtr child, std::vector<SortColumn> keys, uint64_t keep)
    : child_(std::move(child)), keys_(std::move(keys)), keep_(keep), schema_(child_->output_types()) {}

bool SortTopOperator::rearm(const RunBinding& run) {
  if (!child_->rearm(run)) return false;
  restart();
  return true;
}

void SortTopOperator::reset() {
  child_->reset();
  restart();
}

void SortTopOperator::restart() {
  chunks_.clear();
  held_rows_ = 0;
  cells_.clear();
  heap_.clear();
  arrivals_ = 0;
  charge_.clear();
  read_ = false;
  sorted_ = false;
  position_ = 0;
}

std::weak_ordering SortTopOperator::compare_cells(const Value* a, const Value* b) const {
  for (size_t k = 0; k < keys_.size(); ++k) {
    std::weak_ordering o = compare_key_cells(a[k], b[k], keys_[k]);
    if (o != 0) return o;
  }
  return std::weak_ordering::equivalent;
}

bool SortTopOperator::before(const Entry& a, const Entry& b) const {
  const size_t n = keys_.size();
  std::weak_ordering o = compare_cells(cells_.data() + a.slot * n, cells_.data() + b.slot * n);
  // Arrival numbers are never reused within one operator, so no two entries tie and the heap order
  // is strict.
  return o != 0 ? o < 0 : a.arrival < b.arrival;
}

void SortTopOperator::take(DataChunk chunk) {
  const auto index = static_cast<uint32_t>(chunks_.size());
  const size_t n = keys_.size();
  auto less = [this](const Entry& a, const Entry& b) { return before(a, b); };
  bool kept = false;
  auto cell = [&](size_t k, size_t r) {
    const size_t column = keys_[k].column;
    std::optional<Value> v = column < chunk.columns.size() ? chunk.columns[column].get_value(r) : std::nullopt;
    return v ? std::move(*v) : Value::null();
  };
  // Most rows lose to the last kept one on the first key alone; a first key
  // of unboxed integers (counts, say) is compared without building values.
  const ValueVector* first = n > 0 && keys_[0].column < chunk.columns.size() ? &chunk.columns[keys_[0].column] : nullptr;
  // Set only for an unboxed Int64 first-key column; otherwise each first-key comparison builds a
  // Value.
  const int64_t* first_ints = first && first->kind() == VectorKind::Int64 ? first->values<int64_t>().data() : nullptr;
  auto loses_on_first_key = [&](size_t r) {
    const Value& last = cells_[heap_.front().slot * n];
    if (first_ints && last.is(Value::Kind::Int64) && r < first->len() && !first->is_null(r)) {
      std::strong_ordering o = first_ints[r] <=> last.as_int64();
      // Raw ints lose only when strictly past the last kept value; ties fall through to the full
      // comparison and arrival order.
      return keys_[0].descending ? o < 0 : o > 0;
    }
    // The built cell stays in scratch_[0], and the loop below starts after it rather than building
    // it again.
    scratch_.push_back(cell(0, r));
    return compare_key_cells(scratch_[0], last, keys_[0]) > 0;
  };
  chunk.for_each_row([&](size_t r) {
    const uint64_t arrival = arrivals_++;
    scratch_.clear();
    // Fast rejection needs a full, non-empty heap and at least one key; with keep_ 0 the heap
    // stays empty and each row is dropped at the check below.
    if (heap_.size() >= keep_ && !heap_.empty() && n > 0 && loses_on_first_key(r)) return;
    for (size_t k = scratch_.size(); k < n; ++k) scratch_.push_back(cell(k, r));
    const auto row = static_cast<uint32_t>(r);
    if (heap_.size() < keep_) {
      const auto slot = static_cast<uint32_t>(heap_.size());
      for (auto& v : scratch_) cells_.push_back(std::move(v));
      heap_.push_back({arrival, index, row, slot});
      std::push_heap(heap_.begin(), heap_.end(), less);
      kept = true;
      return;
    }
    // A later row that ties with the last kept one orders after it.
    if (heap_.empty() || compare_cells(scratch_.data(), cells_.data() + heap_.front().slot * n) >= 0) return;
    // pop_heap moves the current last row to the back; its entry and its cell slot are reused for
    // the new row, which is then pushed back.
    std::pop_heap(heap_.begin(), heap_.end(), less);
    Entry& out = heap_.back();
    std::move(scratch_.begin(), scratch_.end(), cells_.begin() + static_cast<ptrdiff_t>(out.slot * n));
    out.arrival = arrival;
    out.chunk = index;
    out.row = row;
    std::push_heap(heap_.begin(), heap_.end(), less);
    kept = true;
  });
  if (!kept) return;
  held_rows_ += chunk.count;
  chunks_.push_back(std::move(chunk));
  // Keeping 100 rows, compaction runs once the held chunks exceed 200 rows plus kSpareRows, so
  // memory follows keep_ rather than the input.
  if (held_rows_ > 2 * heap_.size() + kSpareRows) compact();
}

void SortTopOperator::compact() {
  std::vector<DataChunk> fresh;
  // Walks entries in heap-array order, copying each kept row into fresh chunks of up to standard
  // size and re-pointing its chunk and row; slots and cells_ are left as they are.
  for (size_t begin = 0; begin < heap_.size(); begin += DataChunk::kStandardSize) {
    const size_t end = std::min(heap_.size(), begin + DataChunk::kStandardSize);
    DataChunk out = DataChunk::with_capacity(schema_, end - begin);
    for (size_t i = begin; i < end; ++i) {
      Entry& e = heap_[i];
      const DataChunk& from = chunks_[e.chunk];
      for (size_t c = 0; c < out.columns.size(); ++c) {
        append_cell(c < from.columns.size() ? &from.columns[c] : nullptr, e.row, out.columns[c]);
      }
      e.chunk = static_cast<uint32_t>(fresh.size());
      e.row = static_cast<uint32_t>(i - begin);
    }
    out.count = end - begin;
    fresh.push_back(std::move(out));
  }
  chunks_ = std::move(fresh);
  held_rows_ = heap_.size();
}

OperatorStatus SortTopOperator::charge_held() {
  // Counted coarsely: a value's width per cell of the rows held, and per
  // row kept its entry and key cells.
  charge_.set(held_rows_ * schema_.size() * sizeof(Value) +
              heap_.size() * (sizeof(Entry) + keys_.size() * sizeof(Value)));
  return charge_.status();
}

OperatorStatus SortTopOperator::read_input() {
  if (read_) return {};
  while (true) {
    auto pulled = child_->next();
    if (!pulled.ok()) return std::move(pulled).error();
    if (!pulled.value()) break;
    DataChunk& chunk = *pulled.value();
    // Entry stores chunk, row and slot in 32 bits; the input is refused once kept plus incoming
    // rows reach the uint32 maximum.
    if (heap_.size() + chunk.row_count() >= std::numeric_limits<uint32_t>::max()) {
      return OperatorError::execution("Sort input exceeds 4294967295 rows");
    }
    take(std::move(chunk));
    // Recharging after each chunk lets the memory limit end the read early.
    VELMORA_TRY(charge_held());
  }
  read_ = true;
  return {};
}

OperatorStatus SortTopOperator::absorb(Operator& other) {
  auto& from = static_cast<SortTopOperator&>(other);
  // Compacting first leaves only its kept rows to offer, so rows it had already rejected are never
  // looked at again.
  from.compact();  // its kept rows alone
  // Offered rows take fresh arrival numbers from this copy's counter, so on equal keys they order
  // after the rows this copy has already counted.
  for (DataChunk& chunk : from.chunks_) take(std::move(chunk));
  from.restart();
  return charge_held();
}

ChunkResult SortTopOperator::next_chunk() {
  if (!sorted_) {
    auto read = read_input();
    if (!read.ok()) return std::move(read).error();
    // sort_heap with the same comparator turns the max-heap into ascending order, first row at
    // index 0; sorted_ keeps later calls from sorting again.
    std::sort_heap(heap_.begin(), heap_.end(), [this](const Entry& a, const Entry& b) { return before(a, b); });
    sorted_ = true;
  }
  if (position_ >= heap_.size()) return end_of_stream();

  const size_t n = std::min(DataChunk::kStandardSize, heap_.size() - position_);
  DataChunk out = DataChunk::with_capacity(schema_, n);
  for (size_t c = 0; c < out.columns.size(); ++c) {
    ValueVector& dst = out.columns[c];
    for (size_t i = position_; i < position_ + n; ++i) {
      const DataChunk& from = chunks_[heap_[i].chunk];
      append_cell(c < from.columns.size() ? &from.columns[c] : nullptr, heap_[i].row, dst);
    }
  }
  position_ += n;
  out.count = n;
  return std::optional<DataChunk>(std::move(out));
}

}  // namespace velmora::execution
