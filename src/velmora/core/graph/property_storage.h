#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/functional/function_ref.h"
#include "velmora/common/rw_lock.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/id_table.h"
#include "velmora/core/graph/packed_segment.h"
#include "velmora/core/graph/property_versions.h"
#include "velmora/core/graph/reader_epochs.h"
#include "velmora/core/graph/recent_names.h"
#include "velmora/core/index/zone_map.h"

namespace velmora::core {

// The bytes of a text or byte value beyond its fixed size (0 for others):
// what a bulk copy's byte budget counts.
inline size_t long_value_bytes(const common::Value& value) {
  if (value.is(common::Value::Kind::String)) return value.as_string().size();
  if (value.is(common::Value::Kind::Bytes)) return value.as_bytes().size();
  return 0;
}

// The values of 64 consecutive entity ids in one column; a bit per id tells a
// stored Null from no value. Dense runs of ids read as a plain array.
struct ValueBlock {
  static constexpr unsigned kBits = 6;
  static constexpr uint64_t kSize = uint64_t{1} << kBits;

  uint64_t present = 0;
  common::Value values[kSize];

  const common::Value* get(uint64_t id) const noexcept {
    const uint64_t i = id & (kSize - 1);
    return (present >> i) & 1 ? &values[i] : nullptr;
  }
  // Whether slots first .. first + count - 1 all hold a value (count >= 1).
  bool all_present(uint64_t first, uint64_t count) const noexcept {
    const uint64_t mask = (count == kSize ? ~uint64_t{0} : (uint64_t{1} << count) - 1) << first;
    return (present & mask) == mask;
  }
};

// The values of 64 consecutive entity ids in a dense column whose every value
// is an Int64, or every value a Float64: their 8 payload bytes only.
struct PayloadBlock {
  static constexpr uint64_t kSize = ValueBlock::kSize;

  uint64_t present = 0;
  uint64_t payloads[kSize];

  bool has(uint64_t id) const noexcept { return (present >> (id & (kSize - 1))) & 1; }
  bool all_present(uint64_t first, uint64_t count) const noexcept {
    const uint64_t mask = (count == kSize ? ~uint64_t{0} : (uint64_t{1} << count) - 1) << first;
    return (present & mask) == mask;
  }
};

// One column per property key: the key's values by entity id, with a summary.
// A column starts packed (room for the values held only) and turns dense (a
// slot for every id of a block, read as a plain array) once it holds values
// for half of the ids its packed segments cover. A dense column whose values
// are all Int64, or all Float64, keeps their payloads only (8 bytes a value
// instead of 16) until a value of another kind is written to it.
struct PropertyColumn {
  using Blocks = IdTable<ValueBlock, 4>;        // indexed by id >> ValueBlock::kBits
  using PayloadBlocks = IdTable<PayloadBlock, 4>;
  using Segments = IdTable<PackedSegment, 0>;  // indexed by id >> PackedSegment::kBits
  using Kind = common::Value::Kind;

  common::PropertyKey key;
  ZoneMapEntry zone_map;
  bool packed = true;
  // Int64 or Float64: the dense form keeps payloads of that kind
  // (payload_blocks); Null otherwise.
  Kind payload_kind = Kind::Null;
  Blocks blocks;        // the dense form
  PayloadBlocks payload_blocks;  // the dense form of payloads
  Segments segments;    // the packed form
  uint64_t segment_count = 0;  // packed segments held
  uint64_t live = 0;     // entities that currently hold a value
  bool removed = false;  // a value was ever taken out
  uint64_t taken_since_sweep = 0;  // values taken out since the room was last given back
  ColumnVersions versions;  // what writes replaced, for readers that do not see them yet

  bool payloads() const noexcept { return payload_kind != Kind::Null; }
  // The value of a payload of kind K.
  template <Kind K>
  static common::Value value_of(uint64_t payload) noexcept {
    if constexpr (K == Kind::Int64) return common::Value::int64(std::bit_cast<int64_t>(payload));
    else return common::Value::float64(std::bit_cast<double>(payload));
  }
  common::Value value_of(uint64_t payload) const noexcept {
    return payload_kind == Kind::Int64 ? value_of<Kind::Int64>(payload) : value_of<Kind::Float64>(payload);
  }
  // The id's value, copied (every form).
  std::optional<common::Value> copy(uint64_t id) const {
    if (payloads()) {
      const PayloadBlock* b = payload_blocks.find(id >> ValueBlock::kBits);
      if (!b || !b->has(id)) return std::nullopt;
      return value_of(b->payloads[id & (PayloadBlock::kSize - 1)]);
    }
    if (const common::Value* v = find(id)) return *v;
    return std::nullopt;
  }
  // Where the id's value lies in a column that keeps Values (not payloads).
  const common::Value* find(uint64_t id) const noexcept {
    if (packed) {
      const PackedSegment* s = segments.find(id >> PackedSegment::kBits);
      return s ? s->get(id) : nullptr;
    }
    const ValueBlock* b = blocks.find(id >> ValueBlock::kBits);
    return b ? b->get(id) : nullptr;
  }
  // Starts fetching what find(id) reads first: the words that tell where
  // the value lies (and, in the dense form, the value itself).
  void prefetch(uint64_t id) const noexcept {
    if (packed) {
      if (const PackedSegment* s = segments.find(id >> PackedSegment::kBits)) s->prefetch(id);
      return;
    }
    if (const ValueBlock* b = blocks.find(id >> ValueBlock::kBits)) {
      __builtin_prefetch(&b->present);
      __builtin_prefetch(&b->values[id & (ValueBlock::kSize - 1)]);
    }
  }
};

// Column-per-key property store of nodes or of edges, keyed by raw 64-bit ids.
// One reader-writer lock covers every column.
//
// Values are written in place. A write given a stamp keeps the value it
// replaced in a version record beside the column, so that a reader at a view
// that does not see the stamp reads that value instead (the forms taking a
// common::ReadView); the forms without one read the values as they stand
// (what writers read). Records go once no reader may read them: the storage
// watches the store's epoch and the pinned reader epochs (watch_readers) and
// drops, as writes add records, those no such epoch needs.
class PropertyColumns {
 public:
  explicit PropertyColumns(int lock_rank = common::RwLock::kUnranked) : lock_(lock_rank) {}
  PropertyColumns(const PropertyColumns&) = delete;
  PropertyColumns& operator=(const PropertyColumns&) = delete;

  // The store's epoch (what new readers read at) and its pins. Without them
  // every record is kept until its writer undoes it. Call before any write.
  void watch_readers(const ReaderEpochs* pins, const std::atomic<uint64_t>* epoch) noexcept {
    pins_ = pins;
    epoch_ = epoch;
  }

  // Writes the value; returns the value it replaced, if any. With `stamp`,
  // keeps a record of the replaced value (also of none) when a reader may
  // not see the write yet.
  std::optional<common::Value> set(uint64_t id, std::string_view key, common::Value value,
                                   const VersionStamp* stamp = nullptr);
  // set(ids[i], key, values[i], stamp) for each i in turn, moving the values
  // out, under one hold of the lock (log replay in bulk).
  void set_each(std::string_view key, std::span<const uint64_t> ids, std::span<common::Value> values,
                const VersionStamp* stamp = nullptr);
  // Takes the value out; none when the column or the value does not exist.
  std::optional<common::Value> remove(uint64_t id, std::string_view key, const VersionStamp* stamp = nullptr);
  // The value as it stands, or as a reader at `view` reads it.
  std::optional<common::Value> get(uint64_t id, std::string_view key, const common::ReadView* view = nullptr) const;
  // Every value of the entity, sorted by key (as `view` reads them, when given).
  std::vector<common::MapEntry> get_all(uint64_t id, const common::ReadView* view = nullptr) const;
  // Takes every value of the entity out (sorted by key) and marks the columns
  // that lost one as `removed`.
  std::vector<common::MapEntry> remove_all(uint64_t id, const VersionStamp* stamp = nullptr);
  // remove_all of each ids[i] under one hold of the lock: fn(i, its values);
  // stamps[i] its stamp when `stamps` is not empty.
  template <class IdT, class Fn>
  void remove_all_each(std::span<const IdT> ids, Fn&& fn, std::span<const VersionStamp> stamps = {}) {
    std::unique_lock guard(lock_);
    for (size_t i = 0; i < ids.size(); ++i)
      fn(i, remove_all_held(raw(ids[i]), stamps.empty() ? nullptr : &stamps[i]));
  }
  // Undo of a write: puts `previous` back (none: takes the value out) and
  // drops the newest record of the value when it is stamped after
  // `published` (the store's epoch: the record that write made; a write
  // published already keeps its record).
  void restore(uint64_t id, std::string_view key, std::optional<common::Value> previous, common::EpochId published);
  // restore of every entry (undo of a deletion that took them out).
  void restore_all(uint64_t id, std::span<const common::MapEntry> entries, common::EpochId published);
  // Drops every record of the entity (a creation taken back).
  void drop_versions(uint64_t id);
  // The records of `tx`'s pending writes take the stamp `epoch` (its commit),
  // or are dropped (its rollback, once its writes are undone).
  void publish(common::TxId tx, common::EpochId epoch);
  void discard_pending(common::TxId tx);
  // Drops now every record no reader needs any more (writes do it on their
  // own as they add records). With `due_only`, only when the oldest reader
  // epoch moved since the last pass, or records were added since and either
  // few are held or many were added, and not while readers hold the values
  // (a later call makes the pass).
  void prune(bool due_only = false);
  // Records held (read without the lock).
  uint64_t version_count() const noexcept { return version_count_.load(std::memory_order_acquire); }
  // Calls fn(id) under the lock for every entity of the key whose value a
  // reader at `view` may read otherwise than as it stands (candidates: a
  // superset).
  template <class Fn>
  void for_each_versioned(std::string_view key, const common::ReadView& view, Fn&& fn) const {
    if (version_count() == 0) return;
    std::shared_lock guard(lock_);
    const PropertyColumn* column = find_column(key);
    if (!column || !column->versions.may_differ(view)) return;
    for (const auto& [id, list] : column->versions.by_id)
      if (!list.empty() && !common::change_visible(list.back().stamp.epoch, list.back().stamp.writer, view)) fn(id);
  }
  // Removes the column of `key` when it holds no value nor record and its
  // summary counts at most `writes` writes. Other columns keep their values
  // and summaries.
  bool drop_column_if_unused(std::string_view key, uint64_t writes);
  // Drops values stored under an id before its entity existed. Cheap for ids
  // past every id ever written.
  void clear_for_new_entity(uint64_t id);
  size_t key_count() const;

  // Id of a key in this storage, or none when it was never written.
  std::optional<uint32_t> find_key(std::string_view key) const;

  // ---- Bulk copy out and in (graph images; property_storage_bulk.cpp) ----
  // Every key, its column holding values or not, sorted by name.
  std::vector<std::string> keys() const;
  // Appends the values of `key` for ids from `from` on, ascending, stopping
  // once `limit` ids were added past a run of neighbours, or at once when the
  // text and byte values added reach `max_bytes`; returns the id to go on
  // from, none when every value was given. Under one shared lock.
  std::optional<uint64_t> copy_values(std::string_view key, uint64_t from, size_t limit, std::vector<uint64_t>& ids,
                                      std::vector<common::Value>& values,
                                      size_t max_bytes = std::numeric_limits<size_t>::max()) const;
  // Writes values[i] under ids[i], moving them out, for ids ascending that
  // hold no value of `key` yet, under one hold of the lock; creates the column
  // (also for no ids). A column made this way counts one write more than
  // the values it got: it existed before, so undoing later writes never drops it.
  void load_values(std::string_view key, std::span<const uint64_t> ids, std::span<common::Value> values);
  // The column's summary and removal flag (diagnostics and tests).
  std::optional<ZoneMapEntry> zone_map(std::string_view key) const;
  std::optional<bool> column_removed(std::string_view key) const;
  // The value slots the column of `key` keeps, held or spare (diagnostics
  // and tests): the room taken-out values leave is given back as values go.
  uint64_t value_slots(std::string_view key) const;

  // Under one shared lock, calls fn(i, const Value* or nullptr) for each
  // ids[i], as it stands or as `view` reads it; the value lives while fn runs.
  template <class IdT, class Fn>
  void visit(std::span<const IdT> ids, std::string_view key, Fn&& fn, const common::ReadView* view = nullptr) const {
    std::shared_lock guard(lock_);
    const PropertyColumn* column = find_column(key);
    if (view && column && column->versions.may_differ(*view)) [[unlikely]] {
      const ColumnVersions& versions = column->versions;
      auto at_view = [&](size_t i, const common::Value* v) {
        if (const VersionList* list = versions.find(raw(ids[i]))) v = value_at_view(*list, v, *view);
        fn(i, v);
      };
      if (column->live == 0) {
        for (size_t i = 0; i < ids.size(); ++i) at_view(i, nullptr);
        return;
      }
      visit_current(*column, ids, at_view);
      return;
    }
    if (!column || column->live == 0) {
      for (size_t i = 0; i < ids.size(); ++i) fn(i, nullptr);
      return;
    }
    visit_current(*column, ids, fn);
  }

 private:
  // visit of the values as they stand, in a column holding some.
  template <class IdT, class Fn>
  static void visit_current(const PropertyColumn& col, std::span<const IdT> ids, Fn& fn) {
    const PropertyColumn* column = &col;
    if (column->payload_kind == PropertyColumn::Kind::Int64) {
      visit_payloads<PropertyColumn::Kind::Int64>(*column, ids, fn);
      return;
    }
    if (column->payload_kind == PropertyColumn::Kind::Float64) {
      visit_payloads<PropertyColumn::Kind::Float64>(*column, ids, fn);
      return;
    }
    if (scattered(ids)) {
      visit_scattered(*column, ids, fn);
      return;
    }
    if (column->packed) {
      visit_packed(*column, ids, fn);
      return;
    }
    PropertyColumn::Blocks::Cursor cursor(column->blocks);
    uint64_t block_index = ~uint64_t{0};
    const ValueBlock* block = nullptr;
    const size_t n = ids.size();
    for (size_t i = 0; i < n;) {
      const uint64_t id = raw(ids[i]);
      if ((id >> ValueBlock::kBits) != block_index) {
        block_index = id >> ValueBlock::kBits;
        block = cursor.find(block_index);
      }
      if (!block) {
        fn(i++, nullptr);
        continue;
      }
      // Ids mostly come in runs of neighbours: a run of consecutive ids that
      // all hold a value in this block is read without per-id tests.
      const uint64_t first = id & (ValueBlock::kSize - 1);
      const size_t run = std::min<size_t>(ValueBlock::kSize - first, n - i);
      if (run > 1 && raw(ids[i + run - 1]) == id + run - 1 && block->all_present(first, run) &&
          consecutive(ids.subspan(i, run), id)) {
        const common::Value* values = block->values + first;
        for (size_t k = 0; k < run; ++k) fn(i + k, values + k);
        i += run;
        continue;
      }
      fn(i++, block->get(id));
    }
  }

  // Whether few of the first ids follow their predecessor (ids reached
  // along edges, rather than a scan's runs).
  template <class IdT>
  static bool scattered(std::span<const IdT> ids) noexcept {
    const size_t n = std::min<size_t>(ids.size(), 64);
    size_t follow = 0;
    for (size_t k = 1; k < n; ++k) follow += raw(ids[k]) == raw(ids[k - 1]) + 1;
    return follow * 4 < n;
  }
  // visit for scattered ids: each value lies elsewhere in memory, so the
  // words locating the value of the id kAhead * 2 on, then that value for
  // the id kAhead on, are fetched while the current one is handed out; the
  // waits for memory overlap instead of following one another.
  template <class IdT, class Fn>
  static void visit_scattered(const PropertyColumn& column, std::span<const IdT> ids, Fn& fn) {
    constexpr size_t kAhead = 32;
    const size_t n = ids.size();
    const common::Value* ahead[kAhead];
    const size_t first = std::min(n, kAhead);
    for (size_t k = 0; k < std::min(n, 2 * kAhead); ++k) column.prefetch(raw(ids[k]));
    for (size_t k = 0; k < first; ++k) ahead[k] = column.find(raw(ids[k]));
    for (size_t i = 0; i < n; ++i) {
      if (i + 2 * kAhead < n) column.prefetch(raw(ids[i + 2 * kAhead]));
      const common::Value* v = ahead[i % kAhead];
      if (i + kAhead < n) {
        const common::Value* next = column.find(raw(ids[i + kAhead]));
        if (next) __builtin_prefetch(next);
        ahead[i % kAhead] = next;
      }
      fn(i, v);
    }
  }
  // visit over a packed column: a run of neighbouring ids that all hold a
  // value is read without per-id tests here too.
  template <class IdT, class Fn>
  static void visit_packed(const PropertyColumn& column, std::span<const IdT> ids, Fn& fn) {
    PropertyColumn::Segments::Cursor cursor(column.segments);
    const size_t n = ids.size();
    for (size_t i = 0; i < n;) {
      const uint64_t id = raw(ids[i]);
      const PackedSegment* segment = cursor.find(id >> PackedSegment::kBits);
      if (!segment) {
        fn(i++, nullptr);
        continue;
      }
      const PackedBlock& block = segment->block(id);
      const uint64_t first = id & (PackedBlock::kSize - 1);
      const size_t run = std::min<size_t>(PackedBlock::kSize - first, n - i);
      if (run > 1 && raw(ids[i + run - 1]) == id + run - 1 && block.all_present(first, run) &&
          consecutive(ids.subspan(i, run), id)) {
        const common::Value* values = segment->values(block) + block.position(first);
        for (size_t k = 0; k < run; ++k) fn(i + k, values + k);
        i += run;
        continue;
      }
      fn(i++, segment->get(id));
    }
  }
  // visit over a column of payloads of kind K: each value is made as it is
  // handed out (the kind known here, so that what fn asks of it folds away).
  // Runs of neighbouring ids that all hold a value are read without per-id
  // tests; scattered ids have their block's words fetched kAhead ids early.
  template <PropertyColumn::Kind K, class IdT, class Fn>
  static void visit_payloads(const PropertyColumn& column, std::span<const IdT> ids, Fn& fn) {
    constexpr size_t kAhead = 16;
    constexpr uint64_t kMask = PayloadBlock::kSize - 1;
    PropertyColumn::PayloadBlocks::Cursor cursor(column.payload_blocks), ahead(column.payload_blocks);
    const size_t n = ids.size();
    const bool spread = scattered(ids);
    for (size_t i = 0; i < n;) {
      const uint64_t id = raw(ids[i]);
      if (spread && i + kAhead < n) {
        const uint64_t next = raw(ids[i + kAhead]);
        if (const PayloadBlock* b = ahead.find(next >> ValueBlock::kBits)) {
          __builtin_prefetch(&b->present);
          __builtin_prefetch(&b->payloads[next & kMask]);
        }
      }
      const PayloadBlock* block = cursor.find(id >> ValueBlock::kBits);
      if (!block || !block->has(id)) {
        fn(i++, nullptr);
        continue;
      }
      const uint64_t first = id & kMask;
      const size_t run = std::min<size_t>(PayloadBlock::kSize - first, n - i);
      if (!spread && run > 1 && raw(ids[i + run - 1]) == id + run - 1 && block->all_present(first, run) &&
          consecutive(ids.subspan(i, run), id)) {
        const uint64_t* payloads = block->payloads + first;
        for (size_t k = 0; k < run; ++k) {
          const common::Value v = PropertyColumn::value_of<K>(payloads[k]);
          fn(i + k, &v);
        }
        i += run;
        continue;
      }
      const common::Value v = PropertyColumn::value_of<K>(block->payloads[first]);
      fn(i++, &v);
    }
  }
  // Moves a packed column's values into dense blocks (of payloads when they
  // are all Int64 or all Float64).
  static void make_dense(PropertyColumn& column);
  // Writes a value to a dense column (of Values or of payloads) for an id,
  // returning the value it replaced; a value of another kind than a column
  // of payloads keeps turns it into a column of Values first.
  static std::optional<common::Value> put_dense(PropertyColumn& column, uint64_t id, common::Value value);
  // set's write into the column (the lock held).
  std::optional<common::Value> set_held(PropertyColumn& column, uint64_t id, common::Value value);
  // Whether a write stamped `stamp` keeps a record: some reader may not see
  // it (its stamp is past the store's epoch, or past a pinned one).
  bool wants_record(const VersionStamp* stamp) const;
  // Keeps what a write stamped `stamp` replaced (the lock held exclusively).
  void add_record(PropertyColumn& column, uint64_t id, const VersionStamp& stamp, std::optional<common::Value> before);
  // Drops the newest record of (column, id) when it is stamped after `published`.
  void pop_record(PropertyColumn& column, uint64_t id, common::EpochId published);
  void prune_held();
  void drop_versions_held(uint64_t id);
  // Calls fn(versions, id) for each record `tx` stamped pending, then
  // forgets its notes (the lock held exclusively).
  void take_pending(common::TxId tx, absl::FunctionRef<void(ColumnVersions&, uint64_t)> fn);
  // Raises id_limit_ past `id` (the lock held exclusively).
  void note_id(uint64_t id);

  template <class IdT>
  static uint64_t raw(IdT id) noexcept {
    if constexpr (std::is_integral_v<IdT>) return id; else return id.value;
  }
  // ids[k] == first + k for every k.
  template <class IdT>
  static bool consecutive(std::span<const IdT> ids, uint64_t first) noexcept {
    uint64_t differ = 0;  // branch-free, so that it vectorises
    for (size_t k = 0; k < ids.size(); ++k) differ |= raw(ids[k]) ^ (first + k);
    return differ == 0;
  }
  const PropertyColumn* find_column(std::string_view key) const;
  PropertyColumn& column_for_write(std::string_view key);
  std::vector<common::MapEntry> remove_all_held(uint64_t id, const VersionStamp* stamp);  // holds the lock exclusively
  // Value of the column's slot for id; removes it. Caller holds the lock.
  std::optional<common::Value> take(PropertyColumn& column, uint64_t id);

  mutable common::RwLock lock_;
  RecentNames recent_;        // key -> column id, valid for one generation
  uint64_t generation_ = 0;   // raised when a column is dropped (ids move)
  absl::flat_hash_map<std::string_view, uint32_t> key_ids_;  // views into columns' keys
  std::vector<std::unique_ptr<PropertyColumn>> columns_;    // by key id
  std::vector<uint32_t> by_name_;                            // key ids sorted by name
  std::atomic<uint64_t> id_limit_{0};                        // 1 + highest id ever written

  const ReaderEpochs* pins_ = nullptr;
  const std::atomic<uint64_t>* epoch_ = nullptr;
  std::atomic<uint64_t> version_count_{0};  // records held (changed under the lock)
  uint64_t added_since_prune_ = 0;
  uint64_t kept_after_prune_ = 0;
  uint64_t oldest_at_prune_ = 0;  // the oldest reader epoch the last pass kept records for
  // By pending writer: the (key, id) of each record it stamped pending.
  absl::flat_hash_map<uint64_t, std::vector<std::pair<common::PropertyKey, uint64_t>>> pending_;
};

// The typed face of PropertyColumns for node or edge ids.
template <class Id>
class PropertyStorage {
 public:
  explicit PropertyStorage(int lock_rank = common::RwLock::kUnranked) : columns_(lock_rank) {}

  void watch_readers(const ReaderEpochs* pins, const std::atomic<uint64_t>* epoch) noexcept {
    columns_.watch_readers(pins, epoch);
  }
  std::optional<common::Value> set(Id id, std::string_view key, common::Value value,
                                   const VersionStamp* stamp = nullptr) {
    return columns_.set(id.value, key, std::move(value), stamp);
  }
  void set_each(std::string_view key, std::span<const uint64_t> ids, std::span<common::Value> values,
                const VersionStamp* stamp = nullptr) {
    columns_.set_each(key, ids, values, stamp);
  }
  std::optional<common::Value> remove(Id id, std::string_view key, const VersionStamp* stamp = nullptr) {
    return columns_.remove(id.value, key, stamp);
  }
  std::optional<common::Value> get(Id id, std::string_view key, const common::ReadView* view = nullptr) const {
    return columns_.get(id.value, key, view);
  }
  std::vector<common::MapEntry> get_all(Id id, const common::ReadView* view = nullptr) const {
    return columns_.get_all(id.value, view);
  }
  std::vector<common::MapEntry> remove_all(Id id, const VersionStamp* stamp = nullptr) {
    return columns_.remove_all(id.value, stamp);
  }
  template <class Fn>
  void remove_all_each(std::span<const Id> ids, Fn&& fn, std::span<const VersionStamp> stamps = {}) {
    columns_.remove_all_each(ids, std::forward<Fn>(fn), stamps);
  }
  void restore(Id id, std::string_view key, std::optional<common::Value> previous, common::EpochId published) {
    columns_.restore(id.value, key, std::move(previous), published);
  }
  void restore_all(Id id, std::span<const common::MapEntry> entries, common::EpochId published) {
    columns_.restore_all(id.value, entries, published);
  }
  void drop_versions(Id id) { columns_.drop_versions(id.value); }
  void publish(common::TxId tx, common::EpochId epoch) { columns_.publish(tx, epoch); }
  void discard_pending(common::TxId tx) { columns_.discard_pending(tx); }
  void prune(bool due_only = false) { columns_.prune(due_only); }
  uint64_t version_count() const noexcept { return columns_.version_count(); }
  template <class Fn>
  void for_each_versioned(std::string_view key, const common::ReadView& view, Fn&& fn) const {
    columns_.for_each_versioned(key, view, std::forward<Fn>(fn));
  }
  void clear_for_new_entity(Id id) { columns_.clear_for_new_entity(id.value); }
  bool drop_column_if_unused(std::string_view key, uint64_t writes) {
    return columns_.drop_column_if_unused(key, writes);
  }
  size_t key_count() const { return columns_.key_count(); }
  std::optional<uint32_t> find_key(std::string_view key) const { return columns_.find_key(key); }
  std::vector<std::string> keys() const { return columns_.keys(); }
  std::optional<uint64_t> copy_values(std::string_view key, uint64_t from, size_t limit, std::vector<uint64_t>& ids,
                                      std::vector<common::Value>& values,
                                      size_t max_bytes = std::numeric_limits<size_t>::max()) const {
    return columns_.copy_values(key, from, limit, ids, values, max_bytes);
  }
  void load_values(std::string_view key, std::span<const uint64_t> ids, std::span<common::Value> values) {
    columns_.load_values(key, ids, values);
  }
  std::optional<ZoneMapEntry> zone_map(std::string_view key) const { return columns_.zone_map(key); }
  std::optional<bool> column_removed(std::string_view key) const {
    return columns_.column_removed(key);
  }
  uint64_t value_slots(std::string_view key) const { return columns_.value_slots(key); }
  template <class Fn>
  void visit(std::span<const Id> ids, std::string_view key, Fn&& fn, const common::ReadView* view = nullptr) const {
    columns_.visit(ids, key, std::forward<Fn>(fn), view);
  }

 private:
  PropertyColumns columns_;
};

}  // namespace velmora::core
