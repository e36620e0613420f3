#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/diagnostics.h"
#include "velmora/wal/record.h"

namespace velmora::wal::testing {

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
