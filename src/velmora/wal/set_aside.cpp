/*
 * Keeps log files that opening leaves out instead of deleting them. make finds an unused folder
 * name in the log directory from a UTC stamp, adding "_2", "_3" and so on while stat finds the
 * name taken, and creates the folder durably. copy and move then place files there under their
 * last name component, syncing so each step survives a power loss.
 */
#include "velmora/wal/set_aside.h"

#include <time.h>

#include <chrono>
#include <ctime>

namespace velmora::wal {

using common::Result;
using common::Status;

namespace {

// The UTC time as 20261217T150203Z.
std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  char text[32] = "";
  // If gmtime_r fails, text stays empty and the folder name is the prefix alone.
  if (::gmtime_r(&now, &tm) != nullptr) std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

}  // namespace

Result<SetAside> SetAside::make(FileSystem& fs, const std::string& dir) {
  const std::string base = join_path(dir, std::string(kSetAsidePrefix) + utc_stamp());
  std::string folder = base;
  for (int n = 2;; ++n) {
    Result<FileStatus> there = fs.stat(folder);
    // Only a not-found result frees the name; any other stat failure is returned.
    if (!there.ok() && is_not_found(there.error())) break;
    if (!there.ok()) return std::move(there).error();
    folder = base + "_" + std::to_string(n);
  }
  VELMORA_TRY(create_dirs_durably(fs, folder));
  return SetAside(fs, dir, folder);
}

std::string SetAside::target(const std::string& path) const {
  const size_t slash = path.rfind('/');
  // Keeps only the last component: "a/b" becomes folder/b.
  return join_path(folder_, slash == std::string::npos ? path : path.substr(slash + 1));
}

Status SetAside::copy(const std::string& path) {
  VELMORA_ASSIGN_OR_RETURN(std::string bytes, read_all(*fs_, path));
  VELMORA_ASSIGN_OR_RETURN(auto file, fs_->create_truncate(target(path)));
  VELMORA_TRY(write_all(*file, bytes));
  VELMORA_TRY(file->sync());
  return fs_->sync_dir(folder_);
}

Status SetAside::move(const std::string& path) {
  VELMORA_TRY(fs_->rename(path, target(path)));
  VELMORA_TRY(fs_->sync_dir(folder_));
  // The folder gains the entry and the log directory loses it, so both are synced.
  return fs_->sync_dir(dir_);
}

}  // namespace velmora::wal
