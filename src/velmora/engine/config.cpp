#include "velmora/engine/config.h"

#include <unistd.h>

#include <cmath>
#include <limits>

namespace velmora::engine {

namespace {

uint64_t saturating_u64(double bytes) {
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bytes);
}

}  // namespace

Config Config::defaults() {
  Config config;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  config.threads = online > 0 ? static_cast<size_t>(online) : 4;
  return config;
}

MemoryBudget MemoryBudget::from_config(const Config& config) {
  MemoryBudget out;
  out.budget = config.memory_limit ? static_cast<uint64_t>(*config.memory_limit) : kDefaultBudget;
  for (int i = 0; i < 3; ++i) out.thresholds[i] = saturating_u64(static_cast<double>(out.budget) * kFractions[i]);
  if (config.spill_path) {
    out.spill_dir = config.spill_path;
  } else if (config.path) {
    out.spill_dir = wal::join_path(*config.path, "spill");
  }
  return out;
}

}  // namespace velmora::engine
