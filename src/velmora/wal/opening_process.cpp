/*
 * Builds and recognises the error a process other than the opener gets: forked_error joins a fixed
 * prefix, the opener's pid and a fixed suffix.
 */
#include "velmora/wal/opening_process.h"

#include "velmora/common/fork_guard.h"

#include <string>
#include <string_view>

namespace velmora::wal {

namespace {

constexpr std::string_view kOpenedBy = "Database was opened by process ";
constexpr std::string_view kOpenAgain = "; after a fork, open it again in this process";

}  // namespace

int current_process_id() noexcept { return common::current_process_id(); }

common::Error OpeningProcess::forked_error() const {
  return common::Error::io(
      common::IoError::custom(std::string(kOpenedBy) + std::to_string(pid_) + std::string(kOpenAgain)));
}

bool is_forked_process_error(const common::Error& error) noexcept {
  // Matched by text around any pid, and only for an I/O error carrying no errno.
  if (error.kind() != common::Error::Kind::Io || error.io_error().os_errno != 0) return false;
  const std::string_view text = error.io_error().description;
  return text.starts_with(kOpenedBy) && text.ends_with(kOpenAgain);
}

}  // namespace velmora::wal
