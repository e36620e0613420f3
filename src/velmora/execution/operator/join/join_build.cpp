#include "velmora/execution/operator/join/join_build.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

namespace {

std::atomic<size_t> g_join_builds{0};

}  // namespace

size_t JoinBuild::builds() noexcept { return g_join_builds.load(std::memory_order_relaxed); }

JoinBuild::JoinBuild(OperatorPtr input, std::vector<size_t> keys, bool keys_can_match, bool null_keys_match)
    : input_(std::move(input)), keys_(std::move(keys)), keys_can_match_(keys_can_match),
      null_keys_match_(null_keys_match) {}

OperatorStatus JoinBuild::ensure_built() {
  std::lock_guard lock(mutex_);
  if (complete_) return {};
  if (!started_) g_join_builds.fetch_add(1, std::memory_order_relaxed);
  started_ = true;
  // An input error is the caller's; a later call reads on after it.
  return build();
}

OperatorStatus JoinBuild::build() {
  while (true) {
    auto pulled = input_->next();
    if (!pulled.ok()) return std::move(pulled).error();
    if (!pulled.value()) {
      finish_build();
      complete_ = true;
      return {};
    }
    DataChunk& chunk = *pulled.value();
    // A single key column must exist; columns of a composite key may be
    // missing (their cells count as Null).
    if (keys_.size() == 1 && keys_[0] >= chunk.columns.size() && chunk.row_count() > 0) {
      return OperatorError::column_not_found("column " + std::to_string(keys_[0]));
    }
    if (next_row_.size() + chunk.row_count() >= kNoRow) {
      return OperatorError::execution("Join build input exceeds 4294967294 rows");
    }
    KeyReader keys(chunk.columns, &keys_);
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
    build_chunks_.push_back(std::move(chunk));
  }
}

// Concatenates the rows column by column; a column whose chunks differ in
// storage kind keeps whole values, so every cell reads back as it was.
void JoinBuild::finish_build() {
  const size_t total = next_row_.size();
  build_columns_.clear();
  for (size_t j = 0; j < build_width_; ++j) {
    const ValueVector& first = build_chunks_.front().columns[j];
    const bool uniform = std::all_of(build_chunks_.begin(), build_chunks_.end(), [&](const DataChunk& c) {
      return j < c.columns.size() && c.columns[j].kind() == first.kind();
    });
    build_columns_.push_back(
        ValueVector::with_capacity(uniform ? first.logical_type() : common::LogicalType::any(), total));
  }
  for (const DataChunk& chunk : build_chunks_) {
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
}

void JoinBuild::restart() {
  build_chunks_.clear();
  build_columns_.clear();
  has_build_chunk_ = false;
  build_width_ = 0;
  table_.clear();
  next_row_.clear();
  complete_ = false;
  started_ = false;
}

void JoinBuild::reset() {
  std::lock_guard lock(mutex_);
  input_->reset();
  restart();
}

bool JoinBuild::rearm(const RunBinding& run) {
  std::lock_guard lock(mutex_);
  if (!input_->rearm(run)) return false;
  restart();
  return true;
}

}  // namespace velmora::execution
