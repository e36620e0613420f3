/*
 * Implements a column that stores rows unboxed in one of seven variant alternatives, with validity
 * bytes created on the first null and a visibility mark. Every append clears the mark; copies from
 * another column work out the mark to keep before appending, because appending changes the length
 * that rule tests, then restore it. A value the storage cannot hold converts the whole column to
 * Value storage. Bulk copies gather storage directly when kinds match and the source has no nulls,
 * and otherwise append row by row, marking nulls.
 */
#include "velmora/execution/vector/value_vector.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace velmora::execution {

using common::LogicalType;
using common::Value;

VectorKind vector_kind_for(const LogicalType& type) noexcept {
  switch (type.kind()) {
    case LogicalType::Kind::Bool: return VectorKind::Bool;
    case LogicalType::Kind::Int8:
    case LogicalType::Kind::Int16:
    case LogicalType::Kind::Int32:
    case LogicalType::Kind::Int64: return VectorKind::Int64;
    case LogicalType::Kind::Float32:
    case LogicalType::Kind::Float64: return VectorKind::Float64;
    case LogicalType::Kind::String: return VectorKind::String;
    case LogicalType::Kind::Node: return VectorKind::NodeId;
    case LogicalType::Kind::Edge: return VectorKind::EdgeId;
    default: return VectorKind::Generic;
  }
}

namespace {

// The order must match VectorKind, since kind() is data_.index().
VectorData make_storage(VectorKind kind) {
  switch (kind) {
    case VectorKind::Bool: return std::vector<uint8_t>{};
    case VectorKind::Int64: return std::vector<int64_t>{};
    case VectorKind::Float64: return std::vector<double>{};
    case VectorKind::String: return std::vector<common::SharedString>{};
    case VectorKind::NodeId: return common::IdVector<common::NodeId>{};
    case VectorKind::EdgeId: return common::IdVector<common::EdgeId>{};
    case VectorKind::Generic: break;
  }
  return std::vector<Value>{};
}

}  // namespace

// make_storage reads `type` before type_ moves it in; this holds only because data_ is declared
// before type_.
ValueVector::ValueVector(LogicalType type, size_t capacity)
    : data_(make_storage(vector_kind_for(type))), type_(std::move(type)) {
  reserve(capacity);
}

void ValueVector::reserve(size_t rows) {
  std::visit([rows](auto& v) { v.reserve(rows); }, data_);
}

size_t ValueVector::len() const noexcept {
  return std::visit([](const auto& v) { return v.size(); }, data_);
}

// Rows the bytes do not yet cover get 1. Example: after three valid pushes, a null at row 3 gives
// validity [1,1,1,0]; later valid pushes add no bytes and read as valid since they lie past the
// end.
void ValueVector::mark_null_at(size_t row, uint8_t mark) {
  if (!validity_) validity_.emplace();
  if (validity_->size() <= row) validity_->resize(row + 1, 1);
  (*validity_)[row] = mark;
}

// push_null has just ensured the validity bytes cover the new row, so this write is in range.
void ValueVector::push_no_value() {
  push_null();
  (*validity_)[len() - 1] = kNoValue;
}

void ValueVector::push_null_like(const ValueVector& src, size_t row) {
  if (src.is_no_value(row)) push_no_value();
  else push_null();
}

// Taken before the push, `row` is the index of the new slot.
void ValueVector::push_null() {
  visible_to_.reset();
  size_t row = len();
  // The kind's zero value, given as a value: id storage leaves a slot grown
  // without one unwritten.
  std::visit([](auto& v) { v.push_back(typename std::decay_t<decltype(v)>::value_type{}); }, data_);
  mark_null_at(row);
}

// Each case takes only the value kind its storage holds, with identifier columns taking Int64, and
// the std::get indices follow VectorKind. Example: pushing a text into an Int64 column of rows 1
// and 2 leaves a generic column of Int64 1, Int64 2 and the text.
void ValueVector::push_value(Value value) {
  visible_to_.reset();
  if (value.is_null()) {
    push_null();
    return;
  }
  switch (kind()) {
    case VectorKind::Bool:
      if (!value.is(Value::Kind::Bool)) break;
      std::get<0>(data_).push_back(value.as_bool() ? 1 : 0);
      return;
    case VectorKind::Int64:
      if (!value.is(Value::Kind::Int64)) break;
      std::get<1>(data_).push_back(value.as_int64());
      return;
    case VectorKind::Float64:
      if (!value.is(Value::Kind::Float64)) break;
      std::get<2>(data_).push_back(value.as_float64());
      return;
    case VectorKind::String:
      if (!value.is(Value::Kind::String)) break;
      std::get<3>(data_).push_back(value.shared_string());
      return;
    case VectorKind::NodeId:
      if (!value.is(Value::Kind::Int64)) break;
      std::get<4>(data_).push_back(common::NodeId(static_cast<uint64_t>(value.as_int64())));
      return;
    case VectorKind::EdgeId:
      if (!value.is(Value::Kind::Int64)) break;
      std::get<5>(data_).push_back(common::EdgeId(static_cast<uint64_t>(value.as_int64())));
      return;
    case VectorKind::Generic:
      std::get<6>(data_).push_back(std::move(value));
      return;
  }
  // A value the typed storage cannot hold: keep it as it is.
  make_generic();
  std::get<6>(data_).push_back(std::move(value));
}

// Null rows become Value::null() while validity_ is left as is, so null and no-value marks
// survive. Reserving at least n + 1 leaves room for the value push_value appends next.
void ValueVector::make_generic() {
  if (kind() == VectorKind::Generic) return;
  std::vector<Value> values;
  const size_t n = len();
  values.reserve(std::max(n + 1, capacity()));
  for (size_t r = 0; r < n; ++r) {
    auto v = get_value(r);
    values.push_back(v ? std::move(*v) : Value::null());
  }
  data_ = std::move(values);
  type_ = LogicalType::any();
}

size_t ValueVector::capacity() const noexcept {
  return std::visit([](const auto& v) { return v.capacity(); }, data_);
}

void ValueVector::push_bool(bool b) {
  visible_to_.reset();
  if (auto* v = std::get_if<std::vector<uint8_t>>(&data_)) v->push_back(b ? 1 : 0);
  else push_value(Value::boolean(b));
}

// Without Int64 storage push_value decides: a NodeId column stores the value as a NodeId, while a
// String column turns generic.
void ValueVector::push_int64(int64_t i) {
  visible_to_.reset();
  if (auto* v = std::get_if<std::vector<int64_t>>(&data_)) v->push_back(i);
  else push_value(Value::int64(i));
}

void ValueVector::append_int64s(std::span<const int64_t> values) {
  visible_to_.reset();
  // Valid rows past the validity bytes read as valid: nothing to mark.
  if (auto* v = std::get_if<std::vector<int64_t>>(&data_)) {
    v->insert(v->end(), values.begin(), values.end());
    return;
  }
  for (int64_t i : values) push_value(Value::int64(i));
}

void ValueVector::push_float64(double d) {
  visible_to_.reset();
  if (auto* v = std::get_if<std::vector<double>>(&data_)) v->push_back(d);
  else push_value(Value::float64(d));
}

void ValueVector::push_string(common::SharedString s) {
  visible_to_.reset();
  if (auto* v = std::get_if<std::vector<common::SharedString>>(&data_)) v->push_back(std::move(s));
  else push_value(Value::string(std::move(s)));
}

void ValueVector::push_node_id(common::NodeId id) {
  visible_to_.reset();
  if (auto* v = std::get_if<common::IdVector<common::NodeId>>(&data_)) v->push_back(id);
  else push_value(Value::int64(static_cast<int64_t>(id.value)));
}

void ValueVector::push_edge_id(common::EdgeId id) {
  visible_to_.reset();
  if (auto* v = std::get_if<common::IdVector<common::EdgeId>>(&data_)) v->push_back(id);
  else push_value(Value::int64(static_cast<int64_t>(id.value)));
}

// The null test comes first, so a marked row reads Null although its storage holds the zero value.
std::optional<Value> ValueVector::get_value(size_t row) const {
  if (is_null(row)) return Value::null();
  if (row >= len()) return std::nullopt;
  switch (kind()) {
    case VectorKind::Bool: return Value::boolean(std::get<0>(data_)[row] != 0);
    case VectorKind::Int64: return Value::int64(std::get<1>(data_)[row]);
    case VectorKind::Float64: return Value::float64(std::get<2>(data_)[row]);
    case VectorKind::String: return Value::string(std::get<3>(data_)[row]);
    case VectorKind::NodeId: return Value::int64(static_cast<int64_t>(std::get<4>(data_)[row].value));
    case VectorKind::EdgeId: return Value::int64(static_cast<int64_t>(std::get<5>(data_)[row].value));
    case VectorKind::Generic: return std::get<6>(data_)[row];
  }
  return std::nullopt;
}

std::optional<common::NodeId> ValueVector::get_node_id(size_t row) const noexcept {
  auto* v = std::get_if<common::IdVector<common::NodeId>>(&data_);
  if (!v || is_null(row) || row >= v->size()) return std::nullopt;
  return (*v)[row];
}

std::optional<common::EdgeId> ValueVector::get_edge_id(size_t row) const noexcept {
  auto* v = std::get_if<common::IdVector<common::EdgeId>>(&data_);
  if (!v || is_null(row) || row >= v->size()) return std::nullopt;
  return (*v)[row];
}

// Worked out before the push, which changes dst's length and clears its mark. The Value path
// returns before restoring it, so dst ends unmarked.
void ValueVector::copy_row_to(size_t row, ValueVector& dst) const {
  const std::optional<ReadView> mark = dst.mark_after_copy_from(*this);
  if (kind() != dst.kind() || kind() == VectorKind::Generic) {
    if (is_null(row) || row >= len()) dst.push_null_like(*this, row);
    else dst.push_value(*get_value(row));
    return;
  }
  if (is_null(row) || row >= len()) {
    dst.push_null_like(*this, row);
  } else {
    // Pushing straight into storage adds no validity byte: the new row lies past dst's validity
    // bytes and reads as valid.
    std::visit(
        [&](const auto& src) {
          using V = std::decay_t<decltype(src)>;
          std::get<V>(dst.data_).push_back(src[row]);
        },
        data_);
  }
  dst.visible_to_ = mark;
}

// Both are taken before appending, which may make this column generic and changes its length;
// after a kind mismatch the column stays unmarked.
void ValueVector::append_rows(const ValueVector& src, std::span<const uint32_t> rows) {
  const bool same_kind = src.kind() == kind();
  const std::optional<ReadView> mark = mark_after_copy_from(src);
  append_rows_unmarked(src, rows);
  if (same_kind) visible_to_ = mark;
}

// Example: runs {4,3} and {1,2} append source rows 4,4,4,1,1.
void ValueVector::append_row_runs(const ValueVector& src, std::span<const RowRun> runs) {
  const bool same_kind = src.kind() == kind();
  const std::optional<ReadView> mark = mark_after_copy_from(src);
  bool filled = false;
  if (same_kind && !src.has_nulls()) {
    std::visit(
        [&](auto& out) {
          using V = std::decay_t<decltype(out)>;
          using T = typename V::value_type;
          // The fill needs matching kinds, a source without nulls and trivially copyable elements;
          // otherwise `filled` stays false and the runs expand into a row list.
          if constexpr (std::is_trivially_copyable_v<T>) {
            const V& in = std::get<V>(src.data_);
            size_t total = 0;
            for (const RowRun& run : runs) {
              // Checked before any resize, so an out-of-range run leaves the column untouched and
              // the row path appends it as Null.
              if (run.row >= in.size()) return;
              total += run.count;
            }
            const size_t base = out.size();
            out.resize(base + total);
            T* dst = out.data() + base;
            for (const RowRun& run : runs) dst = std::fill_n(dst, run.count, in[run.row]);
            filled = true;
          }
        },
        data_);
  }
  if (!filled) {
    std::vector<uint32_t> rows;
    for (const RowRun& run : runs) rows.insert(rows.end(), run.count, run.row);
    append_rows_unmarked(src, rows);
  } else {
    // The fill bypasses append_rows_unmarked, so the mark is cleared here, then restored below.
    visible_to_.reset();
  }
  if (same_kind) visible_to_ = mark;
}

// Mismatched kinds go row by row through push_value, keeping no-value rows; the first value this
// storage cannot take makes the column generic.
void ValueVector::append_rows_unmarked(const ValueVector& src, std::span<const uint32_t> rows) {
  visible_to_.reset();
  if (src.kind() != kind()) {
    for (uint32_t r : rows) {
      if (src.is_no_value(r)) {
        push_no_value();
        continue;
      }
      auto v = src.get_value(r);
      push_value(v ? std::move(*v) : Value::null());
    }
    return;
  }
  std::visit(
      [&](auto& out) {
        using V = std::decay_t<decltype(out)>;
        const V& in = std::get<V>(src.data_);
        size_t base = out.size();
        bool src_nulls = src.has_nulls();
        using T = typename V::value_type;
        if constexpr (std::is_trivially_copyable_v<T>) {
          // No null source rows and all rows present: a plain gather.
          if (!src_nulls && std::all_of(rows.begin(), rows.end(), [&](uint32_t r) { return r < in.size(); })) {
            out.resize(base + rows.size());
            T* dst = out.data() + base;
            for (uint32_t r : rows) *dst++ = in[r];
            return;
          }
        }
        // A row past the source's end or null in it gets the zero value and a validity byte,
        // kNoValue for a source row without a value and 0 otherwise; a row past the end is never
        // no-value, since validity bytes never extend past the data.
        out.reserve(base + rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
          uint32_t r = rows[i];
          if (r < in.size() && !(src_nulls && src.is_null(r))) {
            out.push_back(in[r]);
          } else {
            out.push_back(T{});
            mark_null_at(base + i, src.is_no_value(r) ? kNoValue : 0);
          }
        }
      },
      data_);
}

}  // namespace velmora::execution
