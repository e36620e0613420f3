#pragma once

#include <cstdint>

#include "velmora/common/result.h"
#include "velmora/wal/file_system.h"

namespace velmora::wal {

// What follows a damaged frame in a log file.
struct FramesAfterDamage {
  // Whole frames found after it: each starts where its length fits in the
  // file, its checksum matches and its payload decodes as a record.
  uint64_t whole_frames = 0;
  // False when the search stopped at its bound before the end of the file.
  bool searched_all = true;
};

// Searches the `size` bytes of `file` after the damaged frame at byte
// `damaged` for whole frames: at every position from the next byte on, and
// over each whole frame found as a reader steps over it. Reads only inside
// the file, whatever the length fields say; a length field is never trusted
// for more than the bytes the file holds. The bytes after the damage are read
// once, keeping a checksum every KiB, so that checking a candidate frame reads
// about 2 KiB whatever its length field claims (a short one, its own bytes).
// Whole frames are all counted, however many follow; the candidates that turn
// out to be none are bounded: checking them reads at most about 64 MiB plus
// 8 times the bytes after the damage, then the search stops.
common::Result<FramesAfterDamage> find_frames_after_damage(ReadableFile& file, uint64_t size, uint64_t damaged);

}  // namespace velmora::wal
