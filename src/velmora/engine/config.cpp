#include "velmora/engine/config.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace velmora::engine {

namespace {

uint64_t saturating_u64(double bytes) {
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bytes);
}

// The number a control group's limit file holds; none for "max", for a file
// that cannot be read, and for anything else.
std::optional<uint64_t> read_cgroup_limit(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !(in >> text)) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The lowest memory limit of the control groups the process is in (version 2
// "memory.max", version 1 "memory.limit_in_bytes"), looked up at the root of
// the mounted hierarchy and at the process's own group; none when no limit
// is set.
std::optional<uint64_t> cgroup_memory_limit() {
  std::vector<std::string> files = {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"};
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    // "0::/path" (version 2) or "N:memory:/path" (version 1).
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path == "/") continue;
    if (controllers.empty()) files.push_back("/sys/fs/cgroup" + path + "/memory.max");
    if (controllers == "memory") files.push_back("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
  }
  std::optional<uint64_t> lowest;
  for (const std::string& file : files) {
    if (auto limit = read_cgroup_limit(file)) lowest = lowest ? std::min(*lowest, *limit) : *limit;
  }
  return lowest;
}

}  // namespace

uint64_t default_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // A machine that reports nothing: as if it had 4 GiB.
  uint64_t memory = pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                                               : uint64_t{4} << 30;
  // A version 1 group without a limit reports a number near 2^63: above the
  // physical memory, it changes nothing.
  if (auto limit = cgroup_memory_limit()) memory = std::min(memory, *limit);
  return saturating_u64(static_cast<double>(memory) * kDefaultMemoryShare);
}

Config Config::defaults() {
  Config config;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  config.threads = online > 0 ? static_cast<size_t>(online) : 4;
  return config;
}

MemoryBudget MemoryBudget::from_config(const Config& config) {
  MemoryBudget out;
  out.budget = config.memory_limit ? static_cast<uint64_t>(*config.memory_limit) : default_memory_limit();
  for (int i = 0; i < 3; ++i) out.thresholds[i] = saturating_u64(static_cast<double>(out.budget) * kFractions[i]);
  if (config.spill_path) {
    out.spill_dir = config.spill_path;
  } else if (config.path) {
    out.spill_dir = wal::join_path(*config.path, "spill");
  }
  return out;
}

}  // namespace velmora::engine
