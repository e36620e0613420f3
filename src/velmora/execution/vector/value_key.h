#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/shared_string.h"
#include "velmora/common/value.h"

namespace velmora::execution {

class ValueVector;

// A key made of a single scalar cell: its kind and its 64-bit payload.
struct ScalarKey {
  uint64_t bits = 0;
  common::Value::Kind kind = common::Value::Kind::Null;

  friend bool operator==(const ScalarKey&, const ScalarKey&) = default;
};

// The hashable key of one or more cells (join keys, DISTINCT rows, group keys,
// the values of a DISTINCT aggregate).
//
// Keys are typed and lossless: two keys are equal exactly when they have the
// same number of cells and the cells pairwise are of the same kind with equal
// payloads. Floats compare by bit pattern (0.0 and -0.0 differ, a NaN equals a
// NaN of the same bits), texts and bytes byte for byte, lists and maps element
// by element by the same rule. Node and edge identifiers are keyed as Int64,
// which is how columns read them back.
//
// A key of one scalar cell (Null, Bool, Int64, Float64, Timestamp) is held as
// a ScalarKey; every other key as a prefix-free byte encoding of its cells
// (kind tag, then payload; texts length-prefixed, lists and maps counted).
class ValueKey {
 public:
  void clear() noexcept {
    bytes_.clear();
    cells_ = 0;
    has_null_ = false;
    scalar_pending_ = false;
  }

  // Makes this the key of the one Int64 cell `i` (the same as clear, add_int64).
  void set_int64(int64_t i) noexcept {
    bytes_.clear();
    scalar_ = ScalarKey{static_cast<uint64_t>(i), common::Value::Kind::Int64};
    cells_ = 1;
    has_null_ = false;
    scalar_pending_ = true;
  }

  void add_null();
  void add_bool(bool b);
  void add_int64(int64_t i);
  void add_float64(double d);
  void add_timestamp(int64_t micros);
  void add_string(std::string_view s);
  void add_value(const common::Value& v);
  // The cell of `column` at physical `row`; Null when `column` is null, the
  // row is null or lies beyond the column's data.
  void add_cell(const ValueVector* column, size_t row);

  size_t cells() const noexcept { return cells_; }
  // True when some cell is Null or holds a Null inside a list or map.
  bool has_null() const noexcept { return has_null_; }
  // True when the key is one scalar cell, available as scalar().
  bool is_scalar() const noexcept { return scalar_pending_; }
  // The text of a key that is one String cell; none for any other key.
  std::optional<std::string_view> single_text() const noexcept {
    constexpr size_t kHeader = 1 + sizeof(uint64_t);  // kind tag, then length
    if (scalar_pending_ || cells_ != 1 || bytes_.size() < kHeader ||
        bytes_[0] != static_cast<char>(common::Value::Kind::String)) {
      return std::nullopt;
    }
    return std::string_view(bytes_).substr(kHeader);
  }
  const ScalarKey& scalar() const noexcept { return scalar_; }
  // The byte form; only for keys that are not scalar.
  std::string_view bytes() const noexcept { return bytes_; }

 private:
  void begin_cell();
  void add_scalar(common::Value::Kind kind, uint64_t bits);
  void flush_scalar();
  void encode_value(const common::Value& v);

  std::string bytes_;
  ScalarKey scalar_;
  size_t cells_ = 0;
  bool has_null_ = false;
  bool scalar_pending_ = false;  // the only cell so far is held in scalar_
};

// Builds the keys of the rows of one chunk from its key columns. A single key
// column of integers or node or edge identifiers (unboxed, or Int64 values
// among values) is read on an integer path, one of texts on a text path,
// without the general cell path.
class KeyReader {
 public:
  // `key_columns` are indices into `columns` (a missing one reads as Null);
  // without them every column is part of the key, in order.
  KeyReader(const std::vector<ValueVector>& columns, const std::vector<size_t>* key_columns);

  // Makes `key` the key of physical `row`.
  void read(size_t row, ValueKey& key) const {
    if (int_key(row)) {
      key.set_int64(int_at(row));
      return;
    }
    key.clear();
    for (const ValueVector* column : columns_) key.add_cell(column, row);
  }

  // True when the key of `row` is the one Int64 cell int_at(row).
  bool int_key(size_t row) const noexcept {
    if (!single_row(row)) return false;
    switch (single_) {
      case Single::Ints:
      case Single::Nodes:
      case Single::Edges: return true;
      case Single::Values: return values_[row].is(common::Value::Kind::Int64);
      default: return false;
    }
  }
  int64_t int_at(size_t row) const noexcept {
    switch (single_) {
      case Single::Ints: return ints_[row];
      case Single::Nodes: return static_cast<int64_t>(nodes_[row].value);
      case Single::Edges: return static_cast<int64_t>(edges_[row].value);
      default: return values_[row].as_int64();
    }
  }
  // The text of `row`'s key when it is one String cell.
  std::optional<std::string_view> text_key(size_t row) const noexcept {
    if (!single_row(row)) return std::nullopt;
    if (single_ == Single::Texts) return texts_[row].view();
    if (single_ == Single::Values && values_[row].is(common::Value::Kind::String)) return values_[row].as_string();
    return std::nullopt;
  }
  // The single key column's integers when every row below `count` is such a
  // key (unboxed Int64, no nulls); nullptr otherwise.
  const int64_t* int_column(size_t count) const noexcept {
    return single_ == Single::Ints && validity_len_ == 0 && len_ >= count ? ints_ : nullptr;
  }

 private:
  // The storage of the single key column the fast paths read.
  enum class Single : uint8_t { None, Ints, Nodes, Edges, Texts, Values };

  // Whether `row` is a non-null row inside the single key column's data.
  bool single_row(size_t row) const noexcept {
    return row < len_ && (row >= validity_len_ || validity_[row] == 1);
  }

  std::vector<const ValueVector*> columns_;  // nullptr for a missing column
  Single single_ = Single::None;
  const int64_t* ints_ = nullptr;
  const common::NodeId* nodes_ = nullptr;
  const common::EdgeId* edges_ = nullptr;
  const common::SharedString* texts_ = nullptr;
  const common::Value* values_ = nullptr;
  size_t len_ = 0;  // rows of the single key column's data; 0 without one
  const uint8_t* validity_ = nullptr;
  size_t validity_len_ = 0;
};

}  // namespace velmora::execution
