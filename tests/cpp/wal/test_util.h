#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/diagnostics.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/log_files.h"
#include "velmora/wal/record.h"

namespace velmora::wal::testing {

// The log directory the in-memory tests use, and the path of its log file `seq`.
inline constexpr const char* kDir = "/db/wal";
inline std::string path_of(uint64_t seq) { return join_path(kDir, log_file_name(seq)); }

// "0A 00 ..." -> bytes.
inline std::string unhex(std::string_view hex) {
  std::string out;
  int nibbles = 0;
  int acc = 0;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    acc = acc * 16 + v;
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(acc));
      nibbles = acc = 0;
    }
  }
  return out;
}

// Collects the diagnostic events emitted while it lives.
class EventCapture {
 public:
  EventCapture()
      : scope_([this](const common::DiagnosticEvent& e) { events.push_back(e); }) {}
  std::vector<common::DiagnosticEvent> events;

 private:
  common::ScopedDiagnosticReceiver scope_;
};

}  // namespace velmora::wal::testing

#include "velmora/wal/frame.h"

namespace velmora::wal::testing {

inline std::string frames(const std::vector<WalRecord>& records) {
  std::string out;
  for (const auto& r : records) {
    if (!append_frame(r, out).ok()) return {};
  }
  return out;
}

}  // namespace velmora::wal::testing

#include "velmora/wal/encoding.h"

namespace velmora::wal::testing {

// A frame around any payload, with a correct checksum.
inline std::string raw_frame(std::string_view payload) {
  std::string out;
  put_u32le(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  put_u32le(out, frame_checksum(payload));
  return out;
}

}  // namespace velmora::wal::testing
