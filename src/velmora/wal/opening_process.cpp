#include "velmora/wal/opening_process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

namespace velmora::wal {

namespace {

constexpr std::string_view kOpenedBy = "Database was opened by process ";
constexpr std::string_view kOpenAgain = "; after a fork, open it again in this process";

std::atomic<int> g_pid{static_cast<int>(::getpid())};

void set_pid_in_child() noexcept { g_pid.store(static_cast<int>(::getpid()), std::memory_order_relaxed); }

// Registered when the library is loaded, before any database can be opened.
const bool g_pid_follows_fork = ::pthread_atfork(nullptr, nullptr, &set_pid_in_child) == 0;

}  // namespace

int current_process_id() noexcept {
  if (!g_pid_follows_fork) return static_cast<int>(::getpid());
  return g_pid.load(std::memory_order_relaxed);
}

common::Error OpeningProcess::forked_error() const {
  return common::Error::io(
      common::IoError::custom(std::string(kOpenedBy) + std::to_string(pid_) + std::string(kOpenAgain)));
}

bool is_forked_process_error(const common::Error& error) noexcept {
  if (error.kind() != common::Error::Kind::Io || error.io_error().os_errno != 0) return false;
  const std::string_view text = error.io_error().description;
  return text.starts_with(kOpenedBy) && text.ends_with(kOpenAgain);
}

}  // namespace velmora::wal
