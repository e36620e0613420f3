#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/query/plan_options.h"
#include "velmora/wal/durability.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/wal_manager.h"

namespace velmora::engine {

// The database configuration. Only opening reads it; the database keeps its copy.
struct Config {
  std::optional<size_t> memory_limit;    // bytes a statement's working memory may take; none: default_memory_limit()
  std::optional<std::string> path;       // the database directory; none: in memory
  std::optional<std::string> spill_path; // recorded in the memory budget only
  size_t threads = 4;                    // threads a statement may use (see defaults(); PlanOptions::threads)
  size_t count_setting = 100;            // read by nothing
  bool wal_enabled = true;               // log to "<path>/wal" when a path is given
  bool flag_setting_a = true;            // read by nothing
  bool flag_setting_b = false;           // read by nothing

  // Settings of the write-ahead log (the Python layer keeps the defaults).
  wal::WalDurability durability = wal::WalDurability::background_batch(100, 1000);
  uint64_t max_log_size = wal::kDefaultMaxLogSize;
  // The file layer of the log; the operating system's when null (tests inject faults here).
  wal::FileSystem* file_system = nullptr;
  // Whether checkpoints write graph images (the Python layer keeps this on).
  // Off, the log alone holds the graph and keeps every file; an image already
  // in the directory is read all the same.
  bool graph_images = true;
  // The planning switches of every statement (tests compare plans with
  // them); none: the defaults. `threads` above overrides theirs.
  std::optional<query::PlanOptions> plan_options;

  // The defaults, with `threads` set to the number of processors online (4 when unknown).
  static Config defaults();
};

// The share of the machine's memory a statement may use when the
// configuration names no limit (see default_memory_limit).
inline constexpr double kDefaultMemoryShare = 0.80;

// The default statement memory limit: kDefaultMemoryShare of the physical
// memory, or of the memory limit of the process's control group when that
// is lower; the rest leaves room for the graph itself and the process.
uint64_t default_memory_limit();

// The memory budget derived from the configuration at opening: `budget` is
// the limit every statement's working memory is held to (see
// execution::MemoryAccount); the thresholds and the spill directory are
// recorded only (the directory is never created).
struct MemoryBudget {
  static constexpr double kFractions[3] = {0.70, 0.85, 0.95};

  uint64_t budget = 0;
  uint64_t thresholds[3] = {0, 0, 0};  // budget * each fraction, saturated to 64 bits
  std::optional<std::string> spill_dir;

  static MemoryBudget from_config(const Config& config);
};

}  // namespace velmora::engine
