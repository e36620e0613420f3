#pragma once

#include "velmora/common/error.h"

namespace velmora::wal {

// The id of the calling process, kept current across fork() without a
// system call (common/fork_guard.h).
int current_process_id() noexcept;

// The process that opened a database directory. A forked child inherits the
// opener's log files and its buffers, so only the opener may write them: in
// any other process every write fails with forked_error(). is_current() is
// the test for work that belongs to the opener alone (its log, its
// background threads): a forked child has none of the opener's threads.
class OpeningProcess {
 public:
  OpeningProcess() noexcept : pid_(current_process_id()) {}

  bool is_current() const noexcept { return pid_ == current_process_id(); }
  int pid() const noexcept { return pid_; }
  // An I/O error whose text is "Database was opened by process {pid}; after
  // a fork, open it again in this process".
  common::Error forked_error() const;

 private:
  int pid_;
};

bool is_forked_process_error(const common::Error& error) noexcept;

}  // namespace velmora::wal
