/*
 * Keeps one process-wide diagnostic receiver behind a mutex, held through a shared pointer so that
 * setting and emitting only swap or copy that pointer under the lock. emit_diagnostic copies the
 * pointer and releases the lock before calling. A receiver replaced during that call stays alive
 * until the call returns.
 */
#include "velmora/common/diagnostics.h"

#include <memory>
#include <mutex>
#include <utility>

#include "velmora/common/fork_guard.h"

namespace velmora::common {

namespace {

struct ReceiverSlot {
  ForkGuardedMutex<std::mutex> mutex{kForkOrderDiagnostics};
  std::shared_ptr<const DiagnosticReceiver> receiver;
};

ReceiverSlot& slot() {
  static ReceiverSlot instance;
  return instance;
}

}  // namespace

std::string_view to_string(DiagnosticLevel level) noexcept {
  switch (level) {
    case DiagnosticLevel::Debug: return "debug";
    case DiagnosticLevel::Info: return "info";
    case DiagnosticLevel::Warn: return "warn";
    case DiagnosticLevel::Error: return "error";
  }
  return "info";
}

DiagnosticReceiver set_diagnostic_receiver(DiagnosticReceiver receiver) {
  // An empty function is stored as no receiver, so emit_diagnostic drops events instead of calling
  // it.
  auto next = receiver ? std::make_shared<const DiagnosticReceiver>(std::move(receiver)) : nullptr;
  std::shared_ptr<const DiagnosticReceiver> previous;
  {
    std::lock_guard lock(slot().mutex);
    previous = std::exchange(slot().receiver, std::move(next));
  }
  // With nothing installed before, the empty function comes back; it can be passed back in to
  // remove the receiver.
  return previous ? *previous : DiagnosticReceiver{};
}

void emit_diagnostic(DiagnosticLevel level, std::string_view target, std::string message) {
  std::shared_ptr<const DiagnosticReceiver> receiver;
  {
    std::lock_guard lock(slot().mutex);
    receiver = slot().receiver;
  }
  if (!receiver) return;
  // Called outside the lock, so a receiver may emit or swap receivers itself.
  (*receiver)(DiagnosticEvent{level, std::string(target), std::move(message)});
}

}  // namespace velmora::common
