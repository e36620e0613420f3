#pragma once

#include <string>

#include "velmora/wal/file_system.h"

namespace velmora::wal {

// Removes the temporary files (is_leftover_temp_name) that writers of the
// log directory `dir` left when they died before putting them in place, and
// syncs the directory when any went. Every other file stays. Call with the
// directory's lock held and before writing anything into it: then no
// temporary file there is one still being written. Failures are ignored: a
// leftover takes room, not data.
void remove_leftover_temps(FileSystem& fs, const std::string& dir);

}  // namespace velmora::wal
