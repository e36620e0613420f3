#pragma once

#include <cstdint>

namespace velmora::wal {

// A place in the log: byte `offset` of log file `sequence`.
struct LogPosition {
  uint64_t sequence = 0;
  uint64_t offset = 0;
  friend bool operator==(const LogPosition&, const LogPosition&) = default;
};

}  // namespace velmora::wal
