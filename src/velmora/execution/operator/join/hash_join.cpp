#include "velmora/execution/operator/join/hash_join.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

namespace {

using common::LogicalType;

// Whether every key pair may hold equal keys: node ids pair only with node
// ids and edge ids only with edge ids.
bool keys_can_match(const std::vector<LogicalType>& left, const std::vector<size_t>& left_keys,
                    const std::vector<LogicalType>& right, const std::vector<size_t>& right_keys) {
  auto id_kind = [](const std::vector<LogicalType>& types, size_t c) {
    if (c >= types.size()) return LogicalType::Kind::Any;
    if (types[c].is(LogicalType::Kind::Node) || types[c].is(LogicalType::Kind::Edge)) return types[c].kind();
    return LogicalType::Kind::Any;
  };
  for (size_t k = 0; k < left_keys.size() && k < right_keys.size(); ++k) {
    if (id_kind(left, left_keys[k]) != id_kind(right, right_keys[k])) return false;
  }
  return true;
}

}  // namespace

HashJoinOperator::HashJoinOperator(OperatorPtr left, OperatorPtr right, std::vector<size_t> left_keys,
                                   std::vector<size_t> right_keys, JoinType join_type, bool null_keys_match)
    : left_(std::move(left)),
      right_(std::move(right)),
      left_keys_(std::move(left_keys)),
      right_keys_(std::move(right_keys)),
      type_(join_type),
      null_keys_match_(null_keys_match),
      keys_can_match_(keys_can_match(left_->output_types(), left_keys_, right_->output_types(), right_keys_)),
      schema_(left_->output_types()) {
  if (!probe_only()) {
    const auto& build = right_->output_types();
    schema_.insert(schema_.end(), build.begin(), build.end());
  }
}

bool HashJoinOperator::rearm(const RunBinding& run) {
  if (!left_->rearm(run) || !right_->rearm(run)) return false;
  restart();
  return true;
}

void HashJoinOperator::reset() {
  left_->reset();
  right_->reset();
  restart();
}

void HashJoinOperator::restart() {
  build_chunks_.clear();
  build_columns_.clear();
  has_build_chunk_ = false;
  build_width_ = 0;
  table_.clear();
  next_row_.clear();
  build_matched_.clear();
  build_complete_ = false;
  charge_.clear();
  probe_chunk_.reset();
  probe_row_ = 0;
  current_match_ = kNoRow;
  current_last_ = kNoRow;
  probe_exhausted_ = false;
  unmatched_row_ = 0;
}

// A single key column must exist; columns of a composite key may be missing
// (their cells count as Null).
OperatorStatus HashJoinOperator::check_key_columns(const DataChunk& chunk,
                                                   const std::vector<size_t>& keys) const {
  if (keys.size() == 1 && keys[0] >= chunk.columns.size() && chunk.row_count() > 0) {
    return OperatorError::column_not_found("column " + std::to_string(keys[0]));
  }
  return {};
}

namespace {

// What a build row takes besides its cells: its link to the next row of its
// key and, at most, one entry of the table.
constexpr uint64_t kBuildRowBytes = sizeof(uint32_t) + 32;

}  // namespace

OperatorStatus HashJoinOperator::build() {
  while (!build_complete_) {
    auto pulled = right_->next();
    if (!pulled.ok()) return std::move(pulled).error();
    if (!pulled.value()) {
      if (!finish_build()) return OperatorError::engine(stopped_error());
      build_complete_ = true;
      break;
    }
    DataChunk& chunk = *pulled.value();
    auto checked = check_key_columns(chunk, right_keys_);
    if (!checked.ok()) return checked;
    if (next_row_.size() + chunk.row_count() >= kNoRow) {
      return OperatorError::execution("Join build input exceeds 4294967294 rows");
    }
    KeyReader keys(chunk.columns, &right_keys_);
    chunk.for_each_row([&](size_t r) {
      auto b = static_cast<uint32_t>(next_row_.size());
      next_row_.push_back(kNoRow);
      if (!keys_can_match_) return;  // the row is kept, under no key
      std::pair<Group*, bool> slot;
      if (keys.int_key(r)) {
        slot = table_.insert_int64(keys.int_at(r));
      } else {
        keys.read(r, key_);
        if (key_.has_null() && !null_keys_match_) return;  // a Null key matches nothing
        slot = table_.insert(key_);
      }
      auto [group, inserted] = slot;
      if (inserted) {
        group->first = b;
      } else {
        next_row_[group->last] = b;
      }
      group->last = b;
    });
    if (!has_build_chunk_) build_width_ = chunk.columns.size();
    has_build_chunk_ = true;
    // The rows, and per row its link and (at most) one entry of the table.
    charge_.add(chunk_bytes(chunk) + chunk.row_count() * kBuildRowBytes);
    build_chunks_.push_back(std::move(chunk));
    if (charge_.exceeded()) [[unlikely]] return charge_.status();
  }
  return {};
}

// Concatenates the build rows column by column; a column whose chunks differ
// in storage kind keeps whole values, so every cell reads back as it was.
bool HashJoinOperator::finish_build() {
  size_t total = next_row_.size();
  build_columns_.clear();
  for (size_t j = 0; j < build_width_; ++j) {
    const ValueVector& first = build_chunks_.front().columns[j];
    bool uniform = std::all_of(build_chunks_.begin(), build_chunks_.end(), [&](const DataChunk& c) {
      return j < c.columns.size() && c.columns[j].kind() == first.kind();
    });
    build_columns_.push_back(
        ValueVector::with_capacity(uniform ? first.logical_type() : common::LogicalType::any(), total));
  }
  for (const DataChunk& chunk : build_chunks_) {
    // Many rows take a while: a stop request is seen between chunks.
    if (stop_requested()) [[unlikely]] return false;
    std::vector<uint32_t> rows = chunk.rows();
    for (size_t j = 0; j < build_width_; ++j) {
      if (j < chunk.columns.size()) {
        build_columns_[j].append_rows(chunk.columns[j], rows);
      } else {
        append_nulls(build_columns_[j], rows.size());
      }
    }
  }
  build_chunks_.clear();
  if (tracks_build()) build_matched_.assign(total, 0);
  return true;
}

// Every output row of types 0 to 4 needs the probe columns, and the build
// columns when the build side produced a chunk; the first missing output
// column is reported.
OperatorStatus HashJoinOperator::check_output_width(bool with_build) const {
  size_t probe_width = probe_chunk_->columns.size();
  size_t needed = probe_width + (with_build ? build_width_ : 0);
  if (schema_.size() < needed) {
    return OperatorError::column_not_found("output column " + std::to_string(schema_.size()));
  }
  return {};
}

DataChunk HashJoinOperator::flush(const std::vector<Pair>& pairs) const {
  const DataChunk& probe = *probe_chunk_;
  DataChunk out = DataChunk::with_capacity(schema_, std::max(DataChunk::kStandardSize, pairs.size()));
  std::vector<uint32_t> rows(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) rows[i] = pairs[i].probe;
  size_t probe_width = std::min(probe.columns.size(), out.columns.size());
  for (size_t c = 0; c < probe_width; ++c) out.columns[c].append_rows(probe.columns[c], rows);
  size_t filled = probe_width;
  if (!probe_only() && has_build_chunk_) {
    for (size_t i = 0; i < pairs.size(); ++i) rows[i] = pairs[i].build;  // kNoRow reads as Null
    for (size_t j = 0; j < build_width_ && probe_width + j < out.columns.size(); ++j) {
      out.columns[probe_width + j].append_rows(build_columns_[j], rows);
    }
    filled = std::min(out.columns.size(), probe_width + build_width_);
  }
  for (size_t c = filled; c < out.columns.size(); ++c) append_nulls(out.columns[c], pairs.size());
  out.count = pairs.size();
  return out;
}

ChunkResult HashJoinOperator::probe() {
  std::vector<Pair> pairs;
  while (true) {
    if (!probe_chunk_) {
      auto pulled = left_->next();
      if (!pulled.ok()) return std::move(pulled).error();
      if (!pulled.value()) {
        if (!tracks_build()) return end_of_stream();
        probe_exhausted_ = true;
        return emit_unmatched_build();
      }
      probe_chunk_ = std::move(*pulled.value());
      probe_row_ = 0;
      current_match_ = kNoRow;
    }
    const DataChunk& probe = *probe_chunk_;
    size_t rows = probe.row_count();
    if (rows > 0) {
      auto checked = check_key_columns(probe, left_keys_);
      if (!checked.ok()) return checked.error();
    }
    // The output widths are fixed per probe chunk: check them once.
    OperatorStatus width_matched = check_output_width(true);
    OperatorStatus width_unmatched = check_output_width(has_build_chunk_);
    bool pad_unmatched = type_ == JoinType::Left || type_ == JoinType::Full;
    KeyReader keys(probe.columns, &left_keys_);
    while (probe_row_ < rows) {
      auto r = static_cast<uint32_t>(probe.physical_row(probe_row_));
      if (current_match_ == kNoRow) {
        const Group* group = nullptr;
        if (keys.int_key(r)) {
          group = table_.find_int64(keys.int_at(r));
        } else {
          keys.read(r, key_);
          group = key_.has_null() && !null_keys_match_ ? nullptr : table_.find(key_);
        }
        if (probe_only()) {
          if ((group != nullptr) == (type_ == JoinType::Semi)) pairs.push_back({r, kNoRow});
          ++probe_row_;
          continue;
        }
        if (group == nullptr) {
          if (pad_unmatched) {
            if (!width_unmatched.ok()) return width_unmatched.error();
            pairs.push_back({r, kNoRow});
          }
          ++probe_row_;
          if (pairs.size() >= DataChunk::kStandardSize) return std::optional<DataChunk>(flush(pairs));
          continue;
        }
        current_match_ = group->first;
        current_last_ = group->last;
      }
      while (current_match_ != kNoRow && pairs.size() < DataChunk::kStandardSize) {
        if (!width_matched.ok()) return width_matched.error();
        uint32_t b = current_match_;
        if (tracks_build()) build_matched_[b] = 1;
        pairs.push_back({r, b});
        current_match_ = b == current_last_ ? kNoRow : next_row_[b];
      }
      if (current_match_ == kNoRow) ++probe_row_;
      if (pairs.size() >= DataChunk::kStandardSize) return std::optional<DataChunk>(flush(pairs));
    }
    if (!pairs.empty()) {
      DataChunk out = flush(pairs);
      probe_chunk_.reset();
      probe_row_ = 0;
      return std::optional<DataChunk>(std::move(out));
    }
    probe_chunk_.reset();
    probe_row_ = 0;
  }
}

ChunkResult HashJoinOperator::emit_unmatched_build() {
  if (!has_build_chunk_) return end_of_stream();
  if (schema_.size() < build_width_) {
    return OperatorError::execution("Join output has fewer columns than its build input");
  }
  size_t probe_width = schema_.size() - build_width_;
  std::vector<uint32_t> rows;
  for (; unmatched_row_ < build_matched_.size() && rows.size() < DataChunk::kStandardSize;
       ++unmatched_row_) {
    if (!build_matched_[unmatched_row_]) rows.push_back(static_cast<uint32_t>(unmatched_row_));
  }
  if (rows.empty()) return end_of_stream();
  DataChunk out = DataChunk::with_capacity(schema_, DataChunk::kStandardSize);
  for (size_t c = 0; c < probe_width; ++c) append_nulls(out.columns[c], rows.size());
  for (size_t j = 0; j < build_width_; ++j) out.columns[probe_width + j].append_rows(build_columns_[j], rows);
  out.count = rows.size();
  return std::optional<DataChunk>(std::move(out));
}

ChunkResult HashJoinOperator::next_chunk() {
  if (!build_complete_) {
    auto built = build();
    if (!built.ok()) return std::move(built).error();
  }
  if (probe_exhausted_) return emit_unmatched_build();
  return probe();
}

}  // namespace velmora::execution
