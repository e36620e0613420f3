/*
 * Removes each leftover temporary file in `dir`, ignoring failures, and syncs the directory only
 * when at least one removal succeeded.
 */
#include "velmora/wal/leftover_files.h"

#include <vector>

#include "velmora/wal/log_files.h"

namespace velmora::wal {

void remove_leftover_temps(FileSystem& fs, const std::string& dir) {
  auto names = fs.list_dir(dir);
  if (!names.ok()) return;
  bool removed = false;
  for (const std::string& name : *names) {
    // The removal is called before `|| removed` is looked at, so every leftover is tried even
    // after an earlier one succeeded.
    if (is_leftover_temp_name(name)) removed = fs.remove_file(join_path(dir, name)).ok() || removed;
  }
  if (removed) (void)fs.sync_dir(dir);
}

}  // namespace velmora::wal
