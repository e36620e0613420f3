#pragma once

#include <cstdint>

namespace velmora::wal {

// When the writer forces the active log file to stable storage. Every commit
// group is handed to the operating system before its append returns, whatever
// the mode; the mode decides only about fsync.
struct WalDurability {
  enum class Mode : uint8_t {
    CommitSync,  // after every TxCommit
    Batch,       // when max_records were appended or interval_ms passed since the last sync
    FlushOnly,   // never while appending
  };

  Mode mode = Mode::Batch;
  uint64_t interval_ms = 100;
  uint64_t max_records = 1000;
  // Batch: the writer's own thread forces the file, after max_records
  // appended and once interval_ms passed since its last forcing while frames
  // wait unforced, whether more appends come or not; an append returns once
  // its frames are with the operating system, and a forcing that fails fails
  // the appends after it. Otherwise the append that makes a forcing due
  // forces the file itself.
  bool in_background = false;

  static constexpr WalDurability commit_sync() { return {Mode::CommitSync, 0, 0, false}; }
  static constexpr WalDurability batch(uint64_t interval_ms = 100, uint64_t max_records = 1000) {
    return {Mode::Batch, interval_ms, max_records, false};
  }
  static constexpr WalDurability background_batch(uint64_t interval_ms = 100, uint64_t max_records = 1000) {
    return {Mode::Batch, interval_ms, max_records, true};
  }
  static constexpr WalDurability flush_only() { return {Mode::FlushOnly, 0, 0, false}; }
};

}  // namespace velmora::wal
