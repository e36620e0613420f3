#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/wal/durability.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/wal_manager.h"

namespace velmora::engine {

// The database configuration. Only opening reads it; the database keeps its copy.
struct Config {
  std::optional<size_t> memory_limit;    // bytes; none: the default budget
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

  // The defaults, with `threads` set to the number of processors online (4 when unknown).
  static Config defaults();
};

// The memory budget derived from the configuration at opening. Recorded only:
// nothing limits memory by it and the spill directory is never created.
struct MemoryBudget {
  static constexpr uint64_t kDefaultBudget = 805'306'368;  // 768 MiB
  static constexpr double kFractions[3] = {0.70, 0.85, 0.95};

  uint64_t budget = kDefaultBudget;
  uint64_t thresholds[3] = {0, 0, 0};  // budget * each fraction, saturated to 64 bits
  std::optional<std::string> spill_dir;

  static MemoryBudget from_config(const Config& config);
};

}  // namespace velmora::engine
