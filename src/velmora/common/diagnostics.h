#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::common {

enum class DiagnosticLevel : uint8_t { Debug, Info, Warn, Error };

// "debug", "info", "warn", "error".
std::string_view to_string(DiagnosticLevel level) noexcept;

// A structured diagnostic event: a level, the emitting module path and a message.
struct DiagnosticEvent {
  DiagnosticLevel level = DiagnosticLevel::Info;
  std::string target;
  std::string message;
};

using DiagnosticReceiver = std::function<void(const DiagnosticEvent&)>;

// Installs the process-wide receiver (an empty function removes it) and returns
// the previous one. No receiver is installed by default; events emitted without
// one are dropped. The receiver may be called from any thread.
DiagnosticReceiver set_diagnostic_receiver(DiagnosticReceiver receiver);

// Hands the event to the installed receiver, if any.
void emit_diagnostic(DiagnosticLevel level, std::string_view target, std::string message);

// Installs a receiver for its lifetime and restores the previous one afterwards.
class ScopedDiagnosticReceiver {
 public:
  explicit ScopedDiagnosticReceiver(DiagnosticReceiver receiver)
      : previous_(set_diagnostic_receiver(std::move(receiver))) {}
  ~ScopedDiagnosticReceiver() { set_diagnostic_receiver(std::move(previous_)); }
  ScopedDiagnosticReceiver(const ScopedDiagnosticReceiver&) = delete;
  ScopedDiagnosticReceiver& operator=(const ScopedDiagnosticReceiver&) = delete;

 private:
  DiagnosticReceiver previous_;
};

}  // namespace velmora::common
