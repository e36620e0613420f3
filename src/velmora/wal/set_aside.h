#pragma once

#include <string>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/wal/file_system.h"

namespace velmora::wal {

// Files of the log directory that opening leaves out of the log but that
// may hold records (the files after a rotation a power loss seems to have
// cut short) are set aside, never deleted: moved into a folder of their own
// in the log directory, "set_aside_" + the UTC time + a number when that
// name is taken. Nothing reads that folder as log or removes anything in it
// (the log's files are the directory's own entries with the log's names).
inline constexpr std::string_view kSetAsidePrefix = "set_aside_";

class SetAside {
 public:
  // Makes the folder (durably) in `dir`.
  static common::Result<SetAside> make(FileSystem& fs, const std::string& dir);

  const std::string& folder() const noexcept { return folder_; }
  // Puts a copy of `path` (a file of the log directory) in the folder, as
  // it stands, synced.
  common::Status copy(const std::string& path);
  // Moves `path` into the folder durably (both directories synced).
  common::Status move(const std::string& path);

 private:
  SetAside(FileSystem& fs, std::string dir, std::string folder)
      : fs_(&fs), dir_(std::move(dir)), folder_(std::move(folder)) {}
  std::string target(const std::string& path) const;

  FileSystem* fs_;
  std::string dir_;
  std::string folder_;
};

}  // namespace velmora::wal
