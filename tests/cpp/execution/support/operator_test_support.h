#pragma once

// Helpers shared by the operator tests: a child that replays given chunks,
// chunk builders and a row dump.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution::testing {

// The column types of the first chunk of a list.
inline std::vector<common::LogicalType> column_types(const std::vector<DataChunk>& chunks) {
  std::vector<common::LogicalType> types;
  if (!chunks.empty()) {
    for (const auto& c : chunks.front().columns) types.push_back(c.logical_type());
  }
  return types;
}

// Replays a list of chunk results, then end of stream; reset starts over.
// Output types: those of the first chunk.
class ReplayOperator final : public Operator {
 public:
  explicit ReplayOperator(std::vector<std::optional<DataChunk>> chunks, std::optional<OperatorError> error_at_end = {})
      : chunks_(std::move(chunks)), error_(std::move(error_at_end)) {
    for (const auto& c : chunks_) {
      if (!c) continue;
      for (const auto& column : c->columns) types_.push_back(column.logical_type());
      break;
    }
  }

  ChunkResult next_chunk() override {
    ++calls;
    if (position_ < chunks_.size()) {
      auto& c = chunks_[position_++];
      if (!c) return OperatorError::execution("replay error");
      return *copy(*c);
    }
    if (error_ && !error_given_) {
      error_given_ = true;
      return *error_;
    }
    return end_of_stream();
  }
  void reset() override {
    position_ = 0;
    error_given_ = false;
    ++resets;
  }
  std::string_view name() const noexcept override { return "Replay"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }

  int calls = 0;
  int resets = 0;

 private:
  static std::optional<DataChunk> copy(const DataChunk& c) {
    DataChunk out;
    out.columns = c.columns;
    out.selection = c.selection;
    out.count = c.count;
    out.capacity = c.capacity;
    return out;
  }
  std::vector<std::optional<DataChunk>> chunks_;
  std::vector<common::LogicalType> types_;
  size_t position_ = 0;
  std::optional<OperatorError> error_;
  bool error_given_ = false;
};

// A chunk from rows of values, with the given column types.
inline DataChunk make_chunk(const std::vector<common::LogicalType>& types,
                            const std::vector<std::vector<common::Value>>& rows,
                            std::optional<std::vector<uint16_t>> selection = {}) {
  DataChunk chunk = DataChunk::with_capacity(types, rows.size());
  for (const auto& row : rows) {
    for (size_t c = 0; c < types.size(); ++c) chunk.columns[c].push_value(c < row.size() ? row[c] : common::Value());
  }
  chunk.count = rows.size();
  chunk.selection = std::move(selection);
  return chunk;
}

// The rows of a chunk (through its selection) as debug texts "a|b|c".
inline std::vector<std::string> dump(const DataChunk& chunk) {
  std::vector<std::string> out;
  chunk.for_each_row([&](size_t r) {
    std::string line;
    for (size_t c = 0; c < chunk.columns.size(); ++c) {
      if (c) line += "|";
      auto v = chunk.columns[c].get_value(r);
      line += v ? v->debug_string() : "none";
    }
    out.push_back(line);
  });
  return out;
}

// Pulls an operator to its end; every chunk's row count, in order.
struct Drained {
  std::vector<size_t> sizes;
  std::vector<std::string> rows;
  std::optional<std::string> error;
};

inline Drained drain(Operator& op, size_t max_chunks = 100000) {
  Drained d;
  for (size_t i = 0; i < max_chunks; ++i) {
    auto r = op.next();
    if (!r.ok()) {
      d.error = r.error().to_string();
      return d;
    }
    if (!r->has_value()) return d;
    const DataChunk& c = **r;
    if (!c.check_columns().ok()) {
      d.error = "broken chunk: " + c.check_columns().error().to_string();
      return d;
    }
    d.sizes.push_back(c.row_count());
    for (auto& line : dump(c)) d.rows.push_back(std::move(line));
  }
  d.error = "did not end";
  return d;
}

}  // namespace velmora::execution::testing
