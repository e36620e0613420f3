#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/result.h"

namespace velmora::wal {

// The file operations the log needs, behind an interface so that tests can
// inject failures and simulate crashes. Paths are plain strings; errors are
// Error::Io carrying the operating-system errno (ENOENT for a missing path).

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // One write at the end of the file; may write fewer bytes than given.
  virtual common::Result<size_t> write(std::string_view data) = 0;
  // Forces the file's data to stable storage.
  virtual common::Status sync() = 0;
  virtual common::Result<uint64_t> size() = 0;
  virtual common::Status truncate(uint64_t size) = 0;
  // Sets aside disk space for the file's first `bytes` without changing its
  // length, so that later writes into it allocate nothing. Only a hint: a
  // file system that cannot do it does nothing.
  virtual void reserve(uint64_t /*bytes*/) {}
  // True once the file has no name left in the file system (it, or its
  // folder, was removed while open): what is written to it is lost at close.
  virtual bool unlinked() { return false; }
};

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to data.size() bytes at the current position; 0 at the end.
  virtual common::Result<size_t> read(std::span<char> data) = 0;
  // Moves the read position to `offset` bytes from the start.
  virtual common::Status seek(uint64_t offset) = 0;
  virtual common::Result<uint64_t> size() = 0;
};

// Held while a directory is locked; dropping it releases the lock.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

struct FileStatus {
  bool is_directory = false;
  uint64_t size = 0;
  // When the content last changed, in nanoseconds since the epoch; none
  // where the file system keeps no such time.
  std::optional<int64_t> modified_ns = std::nullopt;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Read and append, created when missing (0666 less the umask).
  virtual common::Result<std::unique_ptr<WritableFile>> open_append(const std::string& path) = 0;
  // Write only, created when missing, truncated when present.
  virtual common::Result<std::unique_ptr<WritableFile>> create_truncate(const std::string& path) = 0;
  virtual common::Result<std::unique_ptr<ReadableFile>> open_read(const std::string& path) = 0;
  virtual common::Result<FileStatus> stat(const std::string& path) = 0;
  // The entry names of a directory, without "." and "..".
  virtual common::Result<std::vector<std::string>> list_dir(const std::string& path) = 0;
  // Creates the directory and every missing parent (0777 less the umask).
  virtual common::Status create_dirs(const std::string& path) = 0;
  virtual common::Status rename(const std::string& from, const std::string& to) = 0;
  // Removes a file; one that is already gone is no error.
  virtual common::Status remove_file(const std::string& path) = 0;
  // Forces the directory's entries to stable storage.
  virtual common::Status sync_dir(const std::string& path) = 0;
  // An exclusive lock that fails at once when another holder has it.
  virtual common::Result<std::unique_ptr<DirectoryLock>> lock_dir(const std::string& path) = 0;
  // Whether a forked child shares these files with its parent, as it shares
  // the operating system's: then only the process that opened a log may
  // write it (an in-memory file system is copied with the process instead).
  virtual bool shared_after_fork() const noexcept { return true; }
};

// The operating system's file system.
FileSystem& posix_file_system();

// Creates the directory and every missing parent as create_dirs does, then
// makes each new directory's entry durable by syncing the directory that
// holds it, so that a power loss cannot lose the folders of what is written
// into them afterwards. Nothing is synced when the directory was there.
common::Status create_dirs_durably(FileSystem& fs, const std::string& path);

// Writes all of `data`, retrying short writes; a write that makes no progress fails.
common::Status write_all(WritableFile& file, std::string_view data, size_t* written = nullptr);

// Reads a whole file.
common::Result<std::string> read_all(FileSystem& fs, const std::string& path);

// The error of FileSystem::lock_dir when another holder has the lock.
common::Error directory_in_use_error();
bool is_directory_in_use(const common::Error& error) noexcept;

bool is_not_found(const common::Error& error) noexcept;

// `dir` + "/" + `name`.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace velmora::wal
