// Copying a storage's values out and in whole columns at a time: what graph
// images write and load.
#include <algorithm>
#include <mutex>

#include "velmora/core/graph/property_storage.h"

namespace velmora::core {

using common::Value;

// Returns the column names in the order `by_name_` yields their indexes, each looked up in
// `columns_` under the shared lock.
std::vector<std::string> PropertyColumns::keys() const {
  std::shared_lock guard(lock_);
  std::vector<std::string> out;
  out.reserve(by_name_.size());
  for (uint32_t k : by_name_) out.emplace_back(columns_[k]->key.view());
  return out;
}

std::optional<uint64_t> PropertyColumns::copy_values(std::string_view key, uint64_t from, size_t limit,
                                                     std::vector<uint64_t>& ids, std::vector<Value>& values,
                                                     size_t max_bytes) const {
  std::shared_lock guard(lock_);
  const PropertyColumn* column = find_column(key);
  if (!column || column->live == 0) return std::nullopt;
  // The limit counts from the entries already in `ids`, so a caller can append several calls into
  // one pair of vectors; it is tested only after a whole segment or block, so a call may append
  // more than `limit` entries.
  const size_t stop = ids.size() + limit;
  size_t bytes = 0;
  // Set once `max_bytes` were taken: the id to go on from.
  std::optional<uint64_t> full;
  auto take = [&](uint64_t id, const Value& value) {
    // The walk starts at the segment or block holding `from`, so ids below it in that first one
    // are skipped here. Once `full` is set, every later id is skipped too.
    if (id < from || full) return;
    ids.push_back(id);
    values.push_back(value);
    bytes += long_value_bytes(value);
    // The id to resume from is the one after the value that crossed the bound. For example, with
    // `max_bytes` 100, values of 60 and 50 bytes at ids 7 and 9 give 110 bytes and `full` = 10.
    // With `max_bytes` 0, the first value taken already sets it.
    if (bytes >= max_bytes) full = id + 1;
  };
  if (column->packed) {
    constexpr unsigned kBits = PackedSegment::kBits;
    // The walk begins at segment index `from >> kBits`, and the callback's false stops it. A
    // returned index is shifted back into the first id of that segment.
    auto next = column->segments.walk(from >> kBits, [&](uint64_t index, const PackedSegment& segment) {
      for (uint64_t b = 0; b < PackedSegment::kBlocks; ++b) {
        // This is the id of bit 0 of block `b`: the segment's first id plus `b` blocks of `1 <<
        // PackedBlock::kBits` ids each.
        const uint64_t first = (index << kBits) + (b << PackedBlock::kBits);
        const PackedBlock& block = segment.block(first);
        const Value* v = segment.values(block);
        // Values are stored only for present bits, in bit order, so `v` moves one value per set
        // bit. `bits &= bits - 1` clears the lowest set bit, whose position gives the id's offset.
        for (uint64_t bits = block.present; bits != 0; bits &= bits - 1)
          take(first + static_cast<uint64_t>(__builtin_ctzll(bits)), *v++);
      }
      return ids.size() < stop && !full;
    });
    if (full) return full;
    if (next) return *next << kBits;
    // The walk reached the end of the column: there is nothing further to copy.
    return std::nullopt;
  }
  constexpr unsigned kBits = ValueBlock::kBits;
  std::optional<uint64_t> next;
  // With payloads, each value is reached through `value_of`; otherwise the block holds the values
  // in place.
  if (column->payloads()) {
    next = column->payload_blocks.walk(from >> kBits, [&](uint64_t index, const PayloadBlock& block) {
      for (uint64_t bits = block.present; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<uint64_t>(__builtin_ctzll(bits));
        take((index << kBits) + i, column->value_of(block.payloads[i]));
      }
      return ids.size() < stop && !full;
    });
  } else {
    next = column->blocks.walk(from >> kBits, [&](uint64_t index, const ValueBlock& block) {
      for (uint64_t bits = block.present; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<uint64_t>(__builtin_ctzll(bits));
        take((index << kBits) + i, block.values[i]);
      }
      return ids.size() < stop && !full;
    });
  }
  if (full) return full;
  if (next) return *next << kBits;
  return std::nullopt;
}

void PropertyColumns::load_values(std::string_view key, std::span<const uint64_t> ids, std::span<Value> values) {
  std::unique_lock guard(lock_);
  // This is tested before `column_for_write`, which makes the column when it is missing, so
  // `value_count` rises once, only for a new column.
  const bool created = find_column(key) == nullptr;
  PropertyColumn& column = column_for_write(key);
  if (created) ++column.zone_map.value_count;
  constexpr unsigned kBits = PackedSegment::kBits;
  for (size_t k = 0; k < ids.size();) {
    if (!column.packed) {
      column.zone_map.record_write(values[k]);
      put_dense(column, ids[k], std::move(values[k]));  // counts the value in
      ++k;
      continue;
    }
    // The run of ids in one segment, up to the value after which the column
    // turns dense (as many values as segments' slots, halved, rounded up).
    const uint64_t index = ids[k] >> kBits;
    PackedSegment* segment = column.segments.find(index);
    if (!segment) {
      segment = &column.segments.get_or_create(index);
      ++column.segment_count;
    }
    // For example, with segments holding 128 slots, `dense_at` is 64; at `live` 60 the run may
    // take 4 values, which reaches half the slots.
    const uint64_t dense_at = ((column.segment_count << kBits) + 1) / 2;
    // The fallback of 1 keeps `k` advancing whatever `live` is.
    const uint64_t most = dense_at > column.live ? dense_at - column.live : 1;
    size_t end = k + 1;
    while (end < ids.size() && end - k < most && ids[end] >> kBits == index) ++end;
    column.zone_map.record_writes(values.subspan(k, end - k));
    // An empty segment takes the whole run in one `load`; one that already holds values takes the
    // run one `insert` at a time.
    if (segment->slots() == 0) {
      segment->load(ids.subspan(k, end - k), values.subspan(k, end - k));
    } else {
      for (size_t at = k; at < end; ++at) segment->insert(ids[at], std::move(values[at]));
    }
    column.live += end - k;
    k = end;
    // Once the column turns dense, the remaining ids take the `put_dense` path above.
    if (column.live * 2 >= column.segment_count << kBits) make_dense(column);
  }
  if (!ids.empty()) note_id(*std::max_element(ids.begin(), ids.end()));
}

}  // namespace velmora::core
