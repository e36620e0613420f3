#pragma once

// Test helpers: an operator that emits prepared chunks, and readers that
// drain an operator into plain rows.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/common/value.h"
#include "velmora/execution/vector/data_chunk.h"
#include "velmora/execution/operator/operator.h"
#include "execution/support/operator_test_support.h"

namespace velmora::execution::testing {

// Short value makers for test tables.
inline common::Value I(int64_t i) { return common::Value::int64(i); }
inline common::Value F(double d) { return common::Value::float64(d); }
inline common::Value S(const char* s) { return common::Value::string(s); }
inline const common::Value N = common::Value::null();

using Row = std::vector<common::Value>;
using Rows = std::vector<Row>;

// The rows of a chunk that belong (selection order), each cell as get_value
// reads it (an absent cell as Null).
inline Rows chunk_rows(const DataChunk& chunk) {
  Rows out;
  chunk.for_each_row([&](size_t r) {
    Row row;
    for (const auto& column : chunk.columns) {
      auto v = column.get_value(r);
      row.push_back(v ? *v : common::Value::null());
    }
    out.push_back(std::move(row));
  });
  return out;
}

// Emits copies of its chunks in order, then end of stream; an error can be
// planted before a given pull. Counts pulls and resets for the tests.
class ChunkSource final : public Operator {
 public:
  // Output types: the given ones, else the first chunk's column types.
  explicit ChunkSource(std::vector<DataChunk> chunks, std::optional<std::vector<common::LogicalType>> types = {})
      : chunks_(std::move(chunks)), types_(types ? std::move(*types) : column_types(chunks_)) {}

  ChunkResult next_chunk() override {
    ++pulls;
    if (fail_before && *fail_before == position_) {
      fail_before.reset();
      return OperatorError::execution("planted failure");
    }
    if (position_ >= chunks_.size()) return end_of_stream();
    return std::optional<DataChunk>(chunks_[position_++]);
  }
  void reset() override {
    ++resets;
    position_ = 0;
  }
  std::string_view name() const noexcept override { return "Source"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }

  size_t pulls = 0;
  size_t resets = 0;
  std::optional<size_t> fail_before;  // chunk position at which to fail once

 private:
  std::vector<DataChunk> chunks_;
  std::vector<common::LogicalType> types_;
  size_t position_ = 0;
};

// Builds a source and keeps a pointer to it for inspection after the
// operator under test has taken ownership.
inline std::pair<OperatorPtr, ChunkSource*> source(std::vector<DataChunk> chunks,
                                                   std::optional<std::vector<common::LogicalType>> types = {}) {
  auto op = std::make_unique<ChunkSource>(std::move(chunks), std::move(types));
  ChunkSource* raw = op.get();
  return {std::move(op), raw};
}

// One pulled result of an operator, checked to have full-height columns.
struct Pulled {
  bool end = false;
  std::optional<OperatorError> error;
  Rows rows;
  size_t count = 0;
  bool has_selection = false;
};

inline Pulled pull(Operator& op) {
  Pulled out;
  auto r = op.next();
  if (!r.ok()) {
    out.error = r.error();
    return out;
  }
  if (!r.value()) {
    out.end = true;
    return out;
  }
  const DataChunk& chunk = *r.value();
  EXPECT_TRUE(chunk.check_columns().ok()) << op.name();
  out.rows = chunk_rows(chunk);
  out.count = chunk.row_count();
  out.has_selection = chunk.selection.has_value();
  return out;
}

// Pulls until end of stream (which must come twice) and returns every row;
// `sizes` receives the row count of each chunk. Fails the test on an error.
inline Rows drain_rows(Operator& op, std::vector<size_t>* sizes = nullptr) {
  Rows all;
  for (int guard = 0; guard < 1000000; ++guard) {
    Pulled p = pull(op);
    if (p.error) {
      ADD_FAILURE() << "error: " << p.error->to_string();
      return all;
    }
    if (p.end) break;
    if (sizes) sizes->push_back(p.count);
    for (auto& row : p.rows) all.push_back(std::move(row));
  }
  EXPECT_TRUE(pull(op).end) << "end of stream must repeat";
  return all;
}

// A one-column Int64 chunk of the integers [from, from + n).
inline DataChunk int_chunk(int64_t from, int64_t n,
                           std::optional<std::vector<uint16_t>> selection = std::nullopt) {
  Rows rows;
  for (int64_t i = 0; i < n; ++i) rows.push_back({common::Value::int64(from + i)});
  return make_chunk({common::LogicalType::Kind::Int64}, rows, std::move(selection));
}

inline std::string show(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += "(";
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += ", ";
      out += row[i].debug_string();
    }
    out += ")";
  }
  return out;
}

// What one call returns: "end", "error", or the rows, with "*" for a chunk
// that carries a selection.
inline std::string step(Operator& op) {
  Pulled p = pull(op);
  if (p.end) return "end";
  if (p.error) return "error";
  return show(p.rows) + (p.has_selection ? "*" : "");
}

}  // namespace velmora::execution::testing
