/*
 * Builds typed, lossless keys cell by cell: a key of one scalar cell stays unencoded in scalar_,
 * and every other key becomes a byte string of tagged cells. The first scalar cell waits as
 * pending; when a second cell arrives, begin_cell writes it out ahead of the new one. KeyReader
 * collects a chunk's key columns once and caches raw pointers into a lone key column, so integer
 * and text keys can skip the cell path.
 */
#include "velmora/execution/vector/value_key.h"

#include <bit>
#include <cstring>
#include <span>
#include <variant>

#include "velmora/execution/vector/value_vector.h"

namespace velmora::execution {

using common::Value;
using Kind = common::Value::Kind;

namespace {

void put_tag(std::string& out, Kind kind) { out.push_back(static_cast<char>(kind)); }

void put_word(std::string& out, uint64_t w) {
  char raw[8];
  std::memcpy(raw, &w, 8);
  out.append(raw, 8);
}

// The length prefix keeps encodings prefix-free: the texts "ab","c" and "a","bc" give different
// bytes.
void put_text(std::string& out, std::string_view s) {
  put_word(out, s.size());
  out.append(s);
}

}  // namespace

// A pending scalar must reach bytes_ before the next cell, or the byte form would lose the first
// cell.
void ValueKey::begin_cell() {
  if (scalar_pending_) flush_scalar();
  ++cells_;
}

void ValueKey::flush_scalar() {
  scalar_pending_ = false;
  put_tag(bytes_, scalar_.kind);
  switch (scalar_.kind) {
    case Kind::Null: break;
    case Kind::Bool: bytes_.push_back(static_cast<char>(scalar_.bits)); break;
    default: put_word(bytes_, scalar_.bits); break;
  }
}

// Example: add_int64(5) leaves the scalar key {5, Int64}; a following add_int64(7) flushes 5 as
// tag plus 8 bytes and writes 7 the same way, giving 18 bytes and cells() 2.
void ValueKey::add_scalar(Kind kind, uint64_t bits) {
  if (cells_ == 0) {
    ++cells_;
    scalar_ = ScalarKey{bits, kind};
    scalar_pending_ = true;
    return;
  }
  begin_cell();
  scalar_ = ScalarKey{bits, kind};
  flush_scalar();
}

void ValueKey::add_null() {
  has_null_ = true;
  add_scalar(Kind::Null, 0);
}

void ValueKey::add_bool(bool b) { add_scalar(Kind::Bool, b ? 1 : 0); }

void ValueKey::add_int64(int64_t i) { add_scalar(Kind::Int64, static_cast<uint64_t>(i)); }

void ValueKey::add_float64(double d) { add_scalar(Kind::Float64, std::bit_cast<uint64_t>(d)); }

void ValueKey::add_timestamp(int64_t micros) {
  add_scalar(Kind::Timestamp, static_cast<uint64_t>(micros));
}

// Strings never take the scalar form, even as the only cell; single_text reads them back from the
// bytes.
void ValueKey::add_string(std::string_view s) {
  begin_cell();
  put_tag(bytes_, Kind::String);
  put_text(bytes_, s);
}

// Scalar kinds use the typed adds, so a key built from a Value equals one built from the same
// unboxed cell.
void ValueKey::add_value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: add_null(); return;
    case Kind::Bool: add_bool(v.as_bool()); return;
    case Kind::Int64: add_int64(v.as_int64()); return;
    case Kind::Float64: add_float64(v.as_float64()); return;
    case Kind::Timestamp: add_timestamp(v.as_timestamp().micros); return;
    default: break;
  }
  begin_cell();
  encode_value(v);
}

// Nested elements are always byte-encoded, and a Null anywhere inside sets has_null_. Counts keep
// nesting apart: [[1],[2]] and [[1,2]] encode differently.
void ValueKey::encode_value(const Value& v) {
  put_tag(bytes_, v.kind());
  switch (v.kind()) {
    case Kind::Null: has_null_ = true; break;
    case Kind::Bool: bytes_.push_back(v.as_bool() ? 1 : 0); break;
    case Kind::Int64: put_word(bytes_, static_cast<uint64_t>(v.as_int64())); break;
    case Kind::Float64: put_word(bytes_, std::bit_cast<uint64_t>(v.as_float64())); break;
    case Kind::Timestamp: put_word(bytes_, static_cast<uint64_t>(v.as_timestamp().micros)); break;
    case Kind::String: put_text(bytes_, v.as_string()); break;
    case Kind::Bytes: {
      auto b = v.as_bytes();
      put_text(bytes_, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      break;
    }
    case Kind::List:
      put_word(bytes_, v.as_list().size());
      for (const auto& item : v.as_list()) encode_value(item);
      break;
    case Kind::Map:
      // Entries are kept sorted by key, so equal maps encode alike.
      put_word(bytes_, v.as_map().size());
      for (const auto& e : v.as_map()) {
        put_text(bytes_, e.key.view());
        encode_value(e.value);
      }
      break;
  }
}

void ValueKey::add_cell(const ValueVector* column, size_t row) {
  if (column == nullptr || row >= column->len() || column->is_null(row)) {
    if (column && column->is_no_value(row)) {
      // Matches nothing, as a null; kept apart from a null by DISTINCT.
      has_null_ = true;
      // Payload 1, against add_null's 0, makes the two differ as scalar keys.
      add_scalar(Kind::Null, 1);
      return;
    }
    add_null();
    return;
  }
  switch (column->kind()) {
    case VectorKind::Bool: add_bool(column->values<uint8_t>()[row] != 0); return;
    case VectorKind::Int64: add_int64(column->values<int64_t>()[row]); return;
    case VectorKind::Float64: add_float64(column->values<double>()[row]); return;
    case VectorKind::String: add_string(column->values<common::SharedString>()[row].view()); return;
    case VectorKind::NodeId:
      add_int64(static_cast<int64_t>(column->values<common::NodeId>()[row].value));
      return;
    case VectorKind::EdgeId:
      add_int64(static_cast<int64_t>(column->values<common::EdgeId>()[row].value));
      return;
    case VectorKind::Generic: add_value(column->values<Value>()[row]); return;
  }
}

// The fast-path pointers point into the single column's storage, which appending to that column
// can reallocate.
KeyReader::KeyReader(const std::vector<ValueVector>& columns, const std::vector<size_t>* key_columns) {
  if (key_columns) {
    for (size_t c : *key_columns) columns_.push_back(c < columns.size() ? &columns[c] : nullptr);
  } else {
    for (const auto& column : columns) columns_.push_back(&column);
  }
  if (columns_.size() != 1 || columns_[0] == nullptr) return;
  const ValueVector& column = *columns_[0];
  switch (column.kind()) {
    case VectorKind::Int64:
      single_ = Single::Ints;
      ints_ = column.values<int64_t>().data();
      break;
    case VectorKind::NodeId:
      single_ = Single::Nodes;
      nodes_ = column.values<common::NodeId>().data();
      break;
    case VectorKind::EdgeId:
      single_ = Single::Edges;
      edges_ = column.values<common::EdgeId>().data();
      break;
    case VectorKind::String:
      single_ = Single::Texts;
      texts_ = column.values<common::SharedString>().data();
      break;
    case VectorKind::Generic:
      single_ = Single::Values;
      values_ = column.values<Value>().data();
      break;
    // Bool and Float64 leave single_ None and len_ 0, so single_row rejects every row and read
    // falls back to add_cell.
    default: return;
  }
  len_ = column.len();
  // Without validity bytes validity_len_ stays 0, and every row below len_ counts as non-null.
  if (const auto& validity = column.validity()) {
    validity_ = validity->data();
    validity_len_ = validity->size();
  }
}

}  // namespace velmora::execution
