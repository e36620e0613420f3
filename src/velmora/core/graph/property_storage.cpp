/*
 * Keeps each property key's values in its own column indexed by entity id, in one of three forms:
 * packed segments while values are sparse, dense blocks of Values, or dense blocks of raw payload
 * words when every value is Int64, or every one Float64. Writes go through set_held, which turns a
 * packed column dense once half its segments' ids hold values. Takes go through take_value, which
 * from time to time gives room back and may turn a sparse dense column packed again. For stamped
 * writes some reader may still read before, add_record keeps the replaced value in the column's
 * per-id version list. Pending records are noted per transaction for publish and discard_pending,
 * and prune_held drops records. One lock guards it all, taken shared by readers and exclusively by
 * writers, and the *_held methods run with it held exclusively.
 */
#include "velmora/core/graph/property_storage.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <utility>

namespace velmora::core {

using common::MapEntry;
using common::Value;

const PropertyColumn* PropertyColumns::find_column(std::string_view key) const {
  // The cache is asked with generation_, which drop_column_if_unused raises when later columns'
  // ids move down.
  if (auto id = recent_.find(key, generation_)) return columns_[*id].get();
  auto it = key_ids_.find(key);
  if (it == key_ids_.end()) return nullptr;
  recent_.remember(key, it->second, generation_);
  return columns_[it->second].get();
}

PropertyColumn& PropertyColumns::column_for_write(std::string_view key) {
  // The column is one of columns_, owned here, so dropping the const of find_column's result lets
  // writers share its cached lookup.
  if (const PropertyColumn* column = find_column(key)) return const_cast<PropertyColumn&>(*column);
  const auto id = static_cast<uint32_t>(columns_.size());
  auto column = std::make_unique<PropertyColumn>();
  column->key = common::PropertyKey(key);
  // The key views the column's own copy of the name, which lives behind a unique_ptr and stays put
  // as columns_ grows.
  key_ids_.emplace(column->key.view(), id);
  columns_.push_back(std::move(column));
  // by_name_ stays sorted by key so get_all and remove_all_held visit columns in name order: keys
  // b, d plus c gives b, c, d.
  auto pos = std::lower_bound(by_name_.begin(), by_name_.end(), key, [&](uint32_t k, std::string_view v) {
    return columns_[k]->key.view() < v;
  });
  by_name_.insert(pos, id);
  return *columns_.back();
}

namespace {

using Kind = PropertyColumn::Kind;

// fn(id, value) for every value of a dense column, in either of its forms.
template <class Fn>
void for_each_dense(const PropertyColumn& column, Fn&& fn) {
  if (column.payloads()) {
    column.payload_blocks.for_each([&](uint64_t index, const PayloadBlock& block) {
      for (uint64_t bits = block.present; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<uint64_t>(__builtin_ctzll(bits));
        fn((index << ValueBlock::kBits) + i, column.value_of(block.payloads[i]));
      }
    });
    return;
  }
  column.blocks.for_each([&](uint64_t index, const ValueBlock& block) {
    for (uint64_t bits = block.present; bits != 0; bits &= bits - 1) {
      const auto i = static_cast<uint64_t>(__builtin_ctzll(bits));
      fn((index << ValueBlock::kBits) + i, block.values[i]);
    }
  });
}

// A dense column's values moved into packed segments (copied first: a failed
// allocation leaves the column as it was).
void make_packed(PropertyColumn& column) {
  PropertyColumn::Segments segments;
  uint64_t made = 0;
  for_each_dense(column, [&](uint64_t id, const Value& value) {
    // Each segment covers 1024 ids; made becomes segment_count, against which set_held measures
    // the switch back to dense.
    PackedSegment* segment = segments.find(id >> PackedSegment::kBits);
    if (!segment) {
      segment = &segments.get_or_create(id >> PackedSegment::kBits);
      ++made;
    }
    segment->insert(id, value);
  });
  column.segments = std::move(segments);
  column.segment_count = made;
  column.blocks = PropertyColumn::Blocks();
  column.payload_blocks = PropertyColumn::PayloadBlocks();
  column.payload_kind = Kind::Null;
  column.packed = true;
}

// A column of payloads turned into one of Values (copied first, as above).
void make_values(PropertyColumn& column) {
  PropertyColumn::Blocks blocks;
  for_each_dense(column, [&](uint64_t id, Value value) {
    ValueBlock& block = blocks.get_or_create(id >> ValueBlock::kBits);
    const uint64_t i = id & (ValueBlock::kSize - 1);
    block.present |= uint64_t{1} << i;
    block.values[i] = std::move(value);
  });
  column.blocks = std::move(blocks);
  column.payload_blocks = PropertyColumn::PayloadBlocks();
  column.payload_kind = Kind::Null;
}

// The payload of an Int64 or Float64 value.
uint64_t payload_of(const Value& value) {
  // The word keeps the value's bits as they are; which of the two kinds it holds is known only
  // from the column's payload_kind.
  return value.is(Kind::Int64) ? std::bit_cast<uint64_t>(value.as_int64()) : std::bit_cast<uint64_t>(value.as_float64());
}

// Frees the segments of dense blocks that hold nothing, and the far blocks
// kept apart that hold nothing.
template <class Blocks>
void release_empty(Blocks& blocks) {
  // Indexes are gathered first and released after the walk, so no segment is freed while the walk
  // is on it.
  std::vector<uint64_t> empty;
  blocks.for_each_segment_mut([&](uint64_t index, auto* segment) {
    // One block holding a value keeps the whole segment.
    for (size_t i = 0; i < Blocks::kSegmentSize; ++i)
      if (segment[i].present) return;
    empty.push_back(index);
  });
  for (uint64_t index : empty) blocks.release_segment(index);
  blocks.erase_sparse_if([](uint64_t, const auto& block) { return block.present == 0; });
}

// Gives back the room a column keeps for values taken out: a dense column
// holding values for fewer than an eighth of its slots turns packed again;
// otherwise its blocks that hold nothing (a segment of them at a time, and
// far blocks kept apart) and its packed segments that hold nothing are freed, and packed pools shrink
// to their values.
void give_back_room(PropertyColumn& column) {
  column.taken_since_sweep = 0;
  if (!column.packed) {
    // Allocated blocks, each of ValueBlock::kSize id slots, held or not.
    const uint64_t slots = column.payloads() ? column.payload_blocks.allocated_slots() : column.blocks.allocated_slots();
    // With 640 id slots allocated, 79 values turn the column packed (632 < 640); 80 do not.
    if (column.live * 8 < slots * ValueBlock::kSize) {
      make_packed(column);
      return;
    }
    if (column.payloads()) release_empty(column.payload_blocks);
    else release_empty(column.blocks);
    return;
  }
  std::vector<uint64_t> empty;
  // Empty segments are released after the walk; a held one shrinks when its pool reaches 2n + 64
  // slots, e.g. 10 values in 84 slots shrink, in 83 do not.
  column.segments.for_each_segment_mut([&](uint64_t index, PackedSegment* segment) {
    const uint64_t n = segment->size();
    if (n == 0) {
      empty.push_back(index);
    } else if (segment->slots() >= 2 * n + PackedBlock::kSize) {
      segment->shrink();
    }
  });
  for (uint64_t index : empty) column.segments.release_segment(index);
  column.segment_count -= empty.size();
}

// Values taken out of a column between two give-backs: as many as it holds,
// and at least this many (so that a give-back costs about what the takes did).
constexpr uint64_t kSweepMinimum = 4096;

// Records added between two passes that drop the unneeded ones: as many as
// the last pass kept, and at least this many.
constexpr uint64_t kPruneMinimum = 1024;

// Takes the id's value out of the column, if it holds one.
std::optional<Value> take_value(PropertyColumn& column, uint64_t id) {
  // A column with no values answers without looking at its blocks.
  if (column.live == 0) return std::nullopt;
  std::optional<Value> out;
  if (column.packed) {
    PackedSegment* segment = column.segments.find(id >> PackedSegment::kBits);
    // PackedSegment::take expects a held value, so presence is checked first.
    if (!segment || !segment->get(id)) return std::nullopt;
    out = segment->take(id);
  } else if (column.payloads()) {
    PayloadBlock* block = column.payload_blocks.find(id >> ValueBlock::kBits);
    if (!block || !block->has(id)) return std::nullopt;
    // The Value is rebuilt from the payload word before the id's bit is cleared; the word itself
    // stays as it was.
    out = column.value_of(block->payloads[id & (PayloadBlock::kSize - 1)]);
    block->present &= ~(uint64_t{1} << (id & (PayloadBlock::kSize - 1)));
  } else {
    ValueBlock* block = column.blocks.find(id >> ValueBlock::kBits);
    const uint64_t bit = uint64_t{1} << (id & (ValueBlock::kSize - 1));
    if (!block || !(block->present & bit)) return std::nullopt;
    out = std::move(block->values[id & (ValueBlock::kSize - 1)]);
    block->present &= ~bit;
  }
  --column.live;
  // The threshold is the larger of 4096 and the values left: with 10000 left the 10000th take
  // since the last sweep starts one, with 100 left the 4096th.
  if (++column.taken_since_sweep >= std::max(kSweepMinimum, column.live)) give_back_room(column);
  return out;
}

}  // namespace

std::optional<Value> PropertyColumns::take(PropertyColumn& column, uint64_t id) {
  auto out = take_value(column, id);
  // Only this path marks the column; clear_for_new_entity calls take_value and leaves the flag
  // alone.
  if (out) column.removed = true;
  return out;
}

std::optional<Value> PropertyColumns::set(uint64_t id, std::string_view key, Value value, const VersionStamp* stamp) {
  std::unique_lock guard(lock_);
  // Decided before the column changes; add_record gets a copy of previous, and the caller gets
  // previous itself.
  const bool keep = wants_record(stamp);
  PropertyColumn& column = column_for_write(key);
  // nullopt when the id held no value, so a record of that says the property was absent before.
  std::optional<Value> previous = set_held(column, id, std::move(value));
  if (keep) add_record(column, id, *stamp, previous);
  return previous;
}

void PropertyColumns::set_each(std::string_view key, std::span<const uint64_t> ids, std::span<Value> values,
                               const VersionStamp* stamp) {
  if (ids.empty()) return;
  std::unique_lock guard(lock_);
  const bool keep = wants_record(stamp);
  PropertyColumn& column = column_for_write(key);
  for (size_t i = 0; i < ids.size(); ++i) {
    std::optional<Value> previous = set_held(column, ids[i], std::move(values[i]));
    // previous is not returned here, so it is moved into the record.
    if (keep) add_record(column, ids[i], *stamp, std::move(previous));
  }
}

bool PropertyColumns::wants_record(const VersionStamp* stamp) const {
  // No stamp means an unversioned write, and without an epoch source every stamped write is
  // recorded.
  if (!stamp) return false;
  if (!epoch_) return true;
  // The epoch first, then the pins (see ReaderEpochs::oldest).
  const common::EpochId now(epoch_->load(std::memory_order_acquire));
  // A stamp past the current epoch is recorded, since readers at the current epoch still read
  // before it; otherwise only while the oldest pinned epoch is older than the stamp.
  if (stamp->epoch > now) return true;
  return pins_ && pins_->oldest(now) < stamp->epoch;
}

void PropertyColumns::add_record(PropertyColumn& column, uint64_t id, const VersionStamp& stamp,
                                 std::optional<Value> before) {
  // Creates the id's list on its first record.
  VersionList& list = column.versions.by_id[id];
  list.push_back(PropertyVersion{stamp, std::move(before)});
  column.versions.newest = std::max(column.versions.newest, stamp.epoch.value);
  version_count_.fetch_add(1, std::memory_order_release);
  // The note names the key rather than the column index, which drop_column_if_unused may shift,
  // and lets publish and discard_pending reach the transaction's records without scanning every
  // column.
  if (common::is_pending(stamp.epoch)) pending_[stamp.writer.value].emplace_back(column.key, id);
  // Amortised: a pass over the records costs about what the writes since
  // the last one did.
  if (++added_since_prune_ >= std::max(kPruneMinimum, kept_after_prune_)) prune_held();
}

void PropertyColumns::pop_record(PropertyColumn& column, uint64_t id, common::EpochId published) {
  auto it = column.versions.by_id.find(id);
  if (it == column.versions.by_id.end()) return;
  VersionList& list = it->second;
  // Only the newest record goes, and only when its epoch is past published; records already
  // visible at published stay.
  if (!list.empty() && list.back().stamp.epoch > published) {
    list.pop_back();
    version_count_.fetch_sub(1, std::memory_order_release);
  }
  // An emptied list leaves the map, so get and get_all can skip a column whose map is empty.
  if (list.empty()) column.versions.by_id.erase(it);
}

void PropertyColumns::restore(uint64_t id, std::string_view key, std::optional<Value> previous,
                              common::EpochId published) {
  std::unique_lock guard(lock_);
  // A value held before the write goes back without a new record; with none, the write created the
  // value, so it is taken out, which also marks the column removed.
  if (previous) {
    PropertyColumn& column = column_for_write(key);
    set_held(column, id, std::move(*previous));
    pop_record(column, id, published);
    return;
  }
  auto it = key_ids_.find(key);
  // No column for the key means nothing to undo.
  if (it == key_ids_.end()) return;
  PropertyColumn& column = *columns_[it->second];
  take(column, id);
  pop_record(column, id, published);
}

void PropertyColumns::restore_all(uint64_t id, std::span<const MapEntry> entries, common::EpochId published) {
  if (entries.empty()) return;
  std::unique_lock guard(lock_);
  for (const MapEntry& e : entries) {
    PropertyColumn& column = column_for_write(e.key.view());
    // entries are const, so each value is copied back.
    set_held(column, id, e.value);
    pop_record(column, id, published);
  }
}

void PropertyColumns::drop_versions(uint64_t id) {
  // Read before locking, so an id with no records anywhere skips the lock.
  if (version_count() == 0) return;
  std::unique_lock guard(lock_);
  drop_versions_held(id);
}

void PropertyColumns::drop_versions_held(uint64_t id) {
  for (auto& column : columns_) {
    auto it = column->versions.by_id.find(id);
    if (it == column->versions.by_id.end()) continue;
    version_count_.fetch_sub(it->second.size(), std::memory_order_release);
    column->versions.by_id.erase(it);
  }
}

void PropertyColumns::take_pending(common::TxId tx, absl::FunctionRef<void(ColumnVersions&, uint64_t)> fn) {
  auto notes = pending_.find(tx.value);
  if (notes == pending_.end()) return;
  // A key and id the transaction wrote several times are noted once per record, so fn may see a
  // pair again; both callers' callbacks do nothing on a repeat, as the first call left no pending
  // record of tx there.
  for (const auto& [key, id] : notes->second) {
    auto column = key_ids_.find(key.view());
    // A column dropped since the note was made is skipped.
    if (column != key_ids_.end()) fn(columns_[column->second]->versions, id);
  }
  pending_.erase(notes);
}

void PropertyColumns::publish(common::TxId tx, common::EpochId epoch) {
  std::unique_lock guard(lock_);
  take_pending(tx, [&](ColumnVersions& versions, uint64_t id) {
    auto list = versions.by_id.find(id);
    if (list == versions.by_id.end()) return;
    // Each pending record of tx takes the published epoch; other writers' records are untouched.
    for (PropertyVersion& v : list->second)
      if (v.stamp.writer == tx && common::is_pending(v.stamp.epoch)) v.stamp.epoch = epoch;
  });
}

void PropertyColumns::discard_pending(common::TxId tx) {
  std::unique_lock guard(lock_);
  take_pending(tx, [&](ColumnVersions& versions, uint64_t id) {
    auto list = versions.by_id.find(id);
    if (list == versions.by_id.end()) return;
    const size_t before = list->second.size();
    list->second.erase(std::remove_if(list->second.begin(), list->second.end(),
                                      [&](const PropertyVersion& v) {
                                        return v.stamp.writer == tx && common::is_pending(v.stamp.epoch);
                                      }),
                       list->second.end());
    version_count_.fetch_sub(before - list->second.size(), std::memory_order_release);
    if (list->second.empty()) versions.by_id.erase(list);
  });
}

void PropertyColumns::prune(bool due_only) {
  if (version_count() == 0) return;
  // The oldest epoch a reader may read at: once it moved past where it was
  // at the last pass, records that pass kept for it may go.
  uint64_t oldest = ~uint64_t{0};
  if (due_only && epoch_) {
    const common::EpochId now(epoch_->load(std::memory_order_acquire));
    // With pins the oldest pinned read epoch, otherwise the current epoch.
    oldest = pins_ ? pins_->oldest(now).value : now.value;
  }
  // A pass when due is best effort: not while readers hold the values (the
  // writes' own amortised passes and later calls make it).
  std::unique_lock guard(lock_, std::defer_lock);
  // An explicit call waits for the lock and always prunes.
  if (!due_only) {
    guard.lock();
  } else if (!guard.try_lock()) {
    return;
  }
  // Due when the oldest read epoch moved past the one the last pass kept records for, or when
  // records were added and either at most 1024 are held or as many were added as the last pass
  // kept.
  const bool due = oldest > oldest_at_prune_ ||
                   (added_since_prune_ > 0 &&
                    (version_count() <= kPruneMinimum || added_since_prune_ >= kept_after_prune_));
  if (due_only && !due) return;
  prune_held();
}

void PropertyColumns::prune_held() {
  added_since_prune_ = 0;
  // Without an epoch source the pass prunes nothing and only resets its counters.
  if (!epoch_) {
    kept_after_prune_ = version_count();
    return;
  }
  // The epoch first, then the pins: a reader pinning meanwhile reads at the
  // epoch read here or later.
  const uint64_t floor = epoch_->load(std::memory_order_acquire);
  // The pinned epochs below floor, the first taken as the oldest; with none, floor itself is where
  // the oldest reader reads.
  const std::vector<uint64_t> readers = pins_ ? pins_->pinned_below(common::EpochId(floor)) : std::vector<uint64_t>{};
  oldest_at_prune_ = readers.empty() ? floor : readers.front();
  uint64_t kept = 0;
  for (auto& column : columns_) {
    auto& by_id = column->versions.by_id;
    uint64_t newest = 0;
    for (auto it = by_id.begin(); it != by_id.end();) {
      prune_versions(it->second, readers, floor);
      if (it->second.empty()) {
        by_id.erase(it++);
        continue;
      }
      kept += it->second.size();
      for (const PropertyVersion& v : it->second) newest = std::max(newest, v.stamp.epoch.value);
      ++it;
    }
    column->versions.newest = newest;
    // newest now reflects only the records kept.
    if (by_id.empty()) column->versions.by_id = {};  // gives the table's room back
  }
  // Stored rather than subtracted: kept is the count after the pass.
  version_count_.store(kept, std::memory_order_release);
  kept_after_prune_ = kept;
}

std::optional<Value> PropertyColumns::set_held(PropertyColumn& column, uint64_t id, Value value) {
  // The zone map sees every written value, overwrites included, before the column changes.
  column.zone_map.record_write(value);
  if (column.packed) {
    const uint64_t index = id >> PackedSegment::kBits;
    PackedSegment* segment = column.segments.find(index);
    // A segment is made on the first write among its 1024 ids and counted in segment_count.
    if (!segment) {
      segment = &column.segments.get_or_create(index);
      ++column.segment_count;
    }
    std::optional<Value> previous;
    if (Value* slot = segment->get(id)) {
      // The value is replaced in place and the old one returned; live does not change.
      previous = std::exchange(*slot, std::move(value));
    } else {
      segment->insert(id, std::move(value));
      ++column.live;
      // Three segments cover 3072 ids, so the 1536th value held turns the column dense.
      if (column.live * 2 >= column.segment_count << PackedSegment::kBits) make_dense(column);
    }
    note_id(id);
    return previous;
  }
  std::optional<Value> previous = put_dense(column, id, std::move(value));
  note_id(id);
  return previous;
}

std::optional<Value> PropertyColumns::put_dense(PropertyColumn& column, uint64_t id, Value value) {
  const uint64_t i = id & (ValueBlock::kSize - 1);
  // A payload column holds one kind; a value of another kind first turns every payload into a
  // Value, so the value branch below then handles it.
  if (column.payloads() && value.kind() != column.payload_kind) make_values(column);
  std::optional<Value> previous;
  if (column.payloads()) {
    PayloadBlock& block = column.payload_blocks.get_or_create(id >> ValueBlock::kBits);
    if ((block.present >> i) & 1) {
      previous = column.value_of(block.payloads[i]);
    } else {
      block.present |= uint64_t{1} << i;
      ++column.live;
    }
    // The word is written whether the slot was new or overwritten.
    block.payloads[i] = payload_of(value);
    return previous;
  }
  ValueBlock& block = column.blocks.get_or_create(id >> ValueBlock::kBits);
  if ((block.present >> i) & 1) {
    // The old Value is moved out before the slot is overwritten.
    previous = std::move(block.values[i]);
  } else {
    block.present |= uint64_t{1} << i;
    ++column.live;
  }
  block.values[i] = std::move(value);
  return previous;
}

void PropertyColumns::note_id(uint64_t id) {
  // Callers hold the exclusive lock, so writers do not race here and the limit only grows; id + 1
  // would wrap to 0 for the largest id, so that id is stored instead.
  if (id >= id_limit_.load(std::memory_order_relaxed))
    id_limit_.store(id + 1 == 0 ? id : id + 1, std::memory_order_release);
}

void PropertyColumns::make_dense(PropertyColumn& column) {
  // Payloads only when every value is an Int64, or every one a Float64.
  std::optional<Kind> kind;
  // A first pass fixes the kind: values 1, 2 and 3.5 mix Int64 and Float64 and keep Value blocks,
  // and an empty column has no kind and gets Value blocks.
  bool one_kind = true;
  column.segments.for_each([&](uint64_t index, const PackedSegment& segment) {
    segment.for_each_value(index << PackedSegment::kBits, [&](uint64_t, const Value& value) {
      if (!kind) kind = value.kind();
      one_kind = one_kind && value.kind() == *kind;
    });
  });
  const bool payloads = one_kind && (kind == Kind::Int64 || kind == Kind::Float64);
  column.segments.for_each_mut([&](uint64_t index, PackedSegment& segment) {
    // Values are moved out of the segments into blocks, and the segments are dropped after.
    segment.drain(index << PackedSegment::kBits, [&](uint64_t id, Value&& value) {
      const uint64_t i = id & (ValueBlock::kSize - 1);
      if (payloads) {
        PayloadBlock& block = column.payload_blocks.get_or_create(id >> ValueBlock::kBits);
        block.present |= uint64_t{1} << i;
        block.payloads[i] = payload_of(value);
        return;
      }
      ValueBlock& block = column.blocks.get_or_create(id >> ValueBlock::kBits);
      block.present |= uint64_t{1} << i;
      block.values[i] = std::move(value);
    });
  });
  column.segments = PropertyColumn::Segments();
  column.payload_kind = payloads ? *kind : Kind::Null;
  column.packed = false;
}

std::optional<Value> PropertyColumns::remove(uint64_t id, std::string_view key, const VersionStamp* stamp) {
  std::unique_lock guard(lock_);
  auto it = key_ids_.find(key);
  if (it == key_ids_.end()) return std::nullopt;
  PropertyColumn& column = *columns_[it->second];
  std::optional<Value> out = take(column, id);
  // A record only when a value was taken and a reader may need it; it holds a copy of what is
  // returned.
  if (out && wants_record(stamp)) add_record(column, id, *stamp, out);
  return out;
}

namespace {

// The column's value of the id as `view` reads it (as it stands without one).
std::optional<Value> value_for(const PropertyColumn& column, uint64_t id, const common::ReadView* view) {
  // The current value goes to value_at_view, which reads the view's value from it and the id's
  // records.
  std::optional<Value> current = column.live == 0 ? std::nullopt : column.copy(id);
  if (!view || !column.versions.may_differ(*view)) return current;
  const VersionList* list = column.versions.find(id);
  if (!list) return current;
  const Value* v = value_at_view(*list, current ? &*current : nullptr, *view);
  // A null answer means the id held no value at the view, even if it holds one now.
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

std::optional<Value> PropertyColumns::get(uint64_t id, std::string_view key, const common::ReadView* view) const {
  std::shared_lock guard(lock_);
  const PropertyColumn* column = find_column(key);
  // A column with no values and no records holds nothing for any view.
  if (!column || (column->live == 0 && column->versions.by_id.empty())) return std::nullopt;
  return value_for(*column, id, view);
}

std::vector<MapEntry> PropertyColumns::get_all(uint64_t id, const common::ReadView* view) const {
  std::vector<MapEntry> out;
  std::shared_lock guard(lock_);
  // by_name_ order, so entries come out sorted by key.
  for (uint32_t k : by_name_) {
    const PropertyColumn& column = *columns_[k];
    if (column.live == 0 && column.versions.by_id.empty()) continue;
    if (auto v = value_for(column, id, view)) out.push_back(MapEntry{column.key, std::move(*v)});
  }
  return out;
}

std::vector<MapEntry> PropertyColumns::remove_all(uint64_t id, const VersionStamp* stamp) {
  std::unique_lock guard(lock_);
  return remove_all_held(id, stamp);
}

std::vector<MapEntry> PropertyColumns::remove_all_held(uint64_t id, const VersionStamp* stamp) {
  std::vector<MapEntry> out;
  const bool keep = wants_record(stamp);
  for (uint32_t k : by_name_) {
    PropertyColumn& column = *columns_[k];
    if (auto v = take(column, id)) {
      // The record gets a copy and the output the moved value.
      if (keep) add_record(column, id, *stamp, *v);
      out.push_back(MapEntry{column.key, std::move(*v)});
    }
  }
  return out;
}

bool PropertyColumns::drop_column_if_unused(std::string_view key, uint64_t writes) {
  std::unique_lock guard(lock_);
  auto it = key_ids_.find(key);
  if (it == key_ids_.end()) return false;
  const uint32_t dropped = it->second;
  const PropertyColumn& column = *columns_[dropped];
  // Only a column with no values, no records and a zone map that counted no more writes than
  // `writes` is dropped.
  if (column.live != 0 || !column.versions.by_id.empty() || column.zone_map.value_count > writes) return false;
  key_ids_.erase(it);
  columns_.erase(columns_.begin() + dropped);
  ++generation_;  // the ids of later columns moved down
  by_name_.erase(std::find(by_name_.begin(), by_name_.end(), dropped));
  // Every index past the dropped one moves down by one, in both key_ids_ and by_name_.
  for (auto& entry : key_ids_)
    if (entry.second > dropped) --entry.second;
  for (uint32_t& k : by_name_)
    if (k > dropped) --k;
  return true;
}

void PropertyColumns::clear_for_new_entity(uint64_t id) {
  // Ids past every id ever written hold nothing: the common case of a fresh id.
  if (id >= id_limit_.load(std::memory_order_acquire)) return;
  std::unique_lock guard(lock_);
  // take_value rather than take, so the column is not marked removed and no record is added; the
  // id's old records are dropped below.
  for (auto& column : columns_) take_value(*column, id);
  if (version_count() != 0) drop_versions_held(id);
}

size_t PropertyColumns::key_count() const {
  std::shared_lock guard(lock_);
  return columns_.size();
}

std::optional<uint32_t> PropertyColumns::find_key(std::string_view key) const {
  std::shared_lock guard(lock_);
  auto it = key_ids_.find(key);
  if (it == key_ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<ZoneMapEntry> PropertyColumns::zone_map(std::string_view key) const {
  std::shared_lock guard(lock_);
  const PropertyColumn* column = find_column(key);
  if (!column) return std::nullopt;
  return column->zone_map;
}

uint64_t PropertyColumns::value_slots(std::string_view key) const {
  std::shared_lock guard(lock_);
  const PropertyColumn* column = find_column(key);
  if (!column) return 0;
  // Dense forms count every id slot of their allocated blocks, held or not; packed ones the slots
  // of their pools.
  if (column->payloads()) return column->payload_blocks.allocated_slots() * ValueBlock::kSize;
  if (!column->packed) return column->blocks.allocated_slots() * ValueBlock::kSize;
  uint64_t slots = 0;
  column->segments.for_each([&](uint64_t, const PackedSegment& segment) { slots += segment.slots(); });
  return slots;
}

std::optional<bool> PropertyColumns::column_removed(std::string_view key) const {
  std::shared_lock guard(lock_);
  const PropertyColumn* column = find_column(key);
  if (!column) return std::nullopt;
  // Set by take once any value was taken out through it.
  return column->removed;
}

}  // namespace velmora::core
