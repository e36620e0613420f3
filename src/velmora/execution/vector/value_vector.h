#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <span>
#include <variant>
#include <vector>

#include "velmora/common/id_vector.h"
#include "velmora/common/ids.h"
#include "velmora/common/logical_type.h"
#include "velmora/common/read_view.h"
#include "velmora/common/shared_string.h"
#include "velmora/common/value.h"

namespace velmora::execution {

// A query's view of the graph: its viewing epoch and transaction.
using common::ReadView;

// `count` copies of row `row`, for appends that repeat rows.
struct RowRun {
  uint32_t row;
  uint32_t count;
};

// How a column holds its rows; the alternatives of `VectorData` in this order.
enum class VectorKind : uint8_t { Bool = 0, Int64, Float64, String, NodeId, EdgeId, Generic };

// Storage of a column: booleans (0/1 bytes), integers, floats, shared texts and
// graph identifiers unboxed; every other type as whole values. Identifier
// storage grows without zero-filling: every slot within its size is written.
using VectorData = std::variant<std::vector<uint8_t>, std::vector<int64_t>, std::vector<double>,
                                std::vector<common::SharedString>, common::IdVector<common::NodeId>,
                                common::IdVector<common::EdgeId>, std::vector<common::Value>>;

// The storage alternative holding values of type T.
template <class T>
using VectorStorage = std::conditional_t<std::is_same_v<T, common::NodeId> || std::is_same_v<T, common::EdgeId>,
                                         common::IdVector<T>, std::vector<T>>;

// The storage kind a column of `type` uses.
VectorKind vector_kind_for(const common::LogicalType& type) noexcept;

// One typed column of a data chunk.
//
// Null stores the kind's zero value and marks the row null. Node and edge
// identifier columns take (and read back as) Int64 values. A value that the
// typed storage cannot hold (a text in an integer column, a float in a node
// id column, ...) turns the column into a generic one of type Any that keeps
// every row as it was and the new value as it is: a cell never reads back as
// anything but what was put in.
class ValueVector {
 public:
  ValueVector() : ValueVector(common::LogicalType::any(), 0) {}
  static ValueVector with_capacity(common::LogicalType type, size_t capacity) {
    return ValueVector(std::move(type), capacity);
  }

  VectorKind kind() const noexcept { return static_cast<VectorKind>(data_.index()); }
  const common::LogicalType& logical_type() const noexcept { return type_; }
  size_t len() const noexcept;
  const VectorData& data() const noexcept { return data_; }
  // One byte per row (1 valid, 0 null, kNoValue no value); absent until the
  // first null arrives.
  const std::optional<std::vector<uint8_t>>& validity() const noexcept { return validity_; }

  // For a column of node or edge ids: the view to which every id in it was
  // found visible when the column was filled, so that readers at that view
  // need not test again. Set by the operator that filled the column (scan,
  // expand). Copying rows of a marked column (append_rows, copy_row_to) into
  // an empty column or one marked with the same view keeps the mark; every
  // other append clears it.
  const std::optional<ReadView>& visible_to() const noexcept { return visible_to_; }
  void mark_visible_to(ReadView view) noexcept { visible_to_ = view; }

  // Appends one row; never fails.
  void push_value(common::Value value);
  void push_null();
  // A row that has no value (what an expression that cannot be computed
  // gives: a property a node lacks, a division by zero). It reads as Null
  // (get_value, is_null) and shows as one, but an expression reading it has
  // no value (is_no_value), so that it never compares, as inline; copies of
  // the row keep it so.
  void push_no_value();
  // Appends a null row marked as row `row` of `src` is (null or no value).
  void push_null_like(const ValueVector& src, size_t row);
  // Typed appends; a value that does not fit the storage goes through push_value.
  void push_bool(bool b);
  void push_int64(int64_t i);
  void push_float64(double d);
  void push_string(common::SharedString s);
  void push_node_id(common::NodeId id);
  void push_edge_id(common::EdgeId id);
  // Bulk appends of valid rows, each exactly as the typed append on every item
  // in turn; the projection forms append proj(item) of each item.
  void append_int64s(std::span<const int64_t> values);
  void append_node_ids(std::span<const common::NodeId> ids) { append_node_ids(ids, std::identity{}); }
  void append_edge_ids(std::span<const common::EdgeId> ids) { append_edge_ids(ids, std::identity{}); }
  template <class T, class Proj>
  void append_node_ids(std::span<const T> items, Proj proj) {
    append_ids<common::NodeId>(items, proj, &ValueVector::push_node_id);
  }
  template <class T, class Proj>
  void append_edge_ids(std::span<const T> items, Proj proj) {
    append_ids<common::EdgeId>(items, proj, &ValueVector::push_edge_id);
  }

  // Null for a null row, none at or beyond the end of the data, else the value
  // (identifiers as Int64).
  std::optional<common::Value> get_value(size_t row) const;
  // The identifier of a valid row of identifier storage; none otherwise.
  std::optional<common::NodeId> get_node_id(size_t row) const noexcept;
  std::optional<common::EdgeId> get_edge_id(size_t row) const noexcept;

  bool is_null(size_t row) const noexcept {
    return validity_ && row < validity_->size() && (*validity_)[row] != 1;
  }
  bool is_no_value(size_t row) const noexcept {
    return validity_ && row < validity_->size() && (*validity_)[row] == kNoValue;
  }
  bool has_nulls() const noexcept { return validity_.has_value(); }
  static constexpr uint8_t kNoValue = 2;  // the validity byte of a row without a value

  // Appends this vector's row to `dst` as dst.push_value(get_value(row)) would
  // (a row beyond the data as Null); rows of the same storage kind directly.
  void copy_row_to(size_t row, ValueVector& dst) const;

  // Appends the rows `rows` of `src`, each exactly as get_value then push_value
  // (an absent cell as Null) would, copying typed storage directly when the
  // storage kinds are equal.
  void append_rows(const ValueVector& src, std::span<const uint32_t> rows);
  // append_rows of each run's row, `count` times, run after run.
  void append_row_runs(const ValueVector& src, std::span<const RowRun> runs);

  // The typed storage; empty when the storage kind differs.
  template <class T>
  std::span<const T> values() const noexcept {
    if (auto* v = std::get_if<VectorStorage<T>>(&data_)) return {v->data(), v->size()};
    return {};
  }

  // The storage of a node or edge id column (Id NodeId or EdgeId), for a
  // caller that appends valid rows in bulk: the column's mark is cleared.
  // nullptr when the storage kind differs. Slots it adds by resize hold
  // whatever the memory held: the caller writes each before handing it on.
  template <class Id>
  common::IdVector<Id>* id_storage_for_append() noexcept {
    static_assert(std::is_same_v<Id, common::NodeId> || std::is_same_v<Id, common::EdgeId>);
    visible_to_.reset();
    return std::get_if<common::IdVector<Id>>(&data_);
  }

  void reserve(size_t rows);
  size_t capacity() const noexcept;

 private:
  // Holds every row as a whole value from now on (type Any).
  void make_generic();
  ValueVector(common::LogicalType type, size_t capacity);
  void mark_null_at(size_t row, uint8_t mark = 0);
  void append_rows_unmarked(const ValueVector& src, std::span<const uint32_t> rows);
  // The mark this column has after rows of `src` are copied in.
  std::optional<ReadView> mark_after_copy_from(const ValueVector& src) const noexcept {
    if (len() == 0 || visible_to_ == src.visible_to_) return src.visible_to_;
    return std::nullopt;
  }
  template <class Id, class T, class Proj>
  void append_ids(std::span<const T> items, Proj& proj, void (ValueVector::*push)(Id)) {
    visible_to_.reset();
    if (auto* v = std::get_if<common::IdVector<Id>>(&data_)) {
      // Valid rows past the validity bytes read as valid: nothing to mark.
      const size_t base = v->size();
      v->resize(base + items.size());
      Id* out = v->data() + base;
      for (const T& item : items) *out++ = static_cast<Id>(std::invoke(proj, item));
      return;
    }
    for (const T& item : items) (this->*push)(static_cast<Id>(std::invoke(proj, item)));
  }

  VectorData data_;
  std::optional<std::vector<uint8_t>> validity_;
  common::LogicalType type_;
  std::optional<ReadView> visible_to_;
};

}  // namespace velmora::execution
