#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "velmora/wal/file_system.h"

namespace velmora::wal::testing {

// An in-memory file system for the log's tests. It keeps, per file, the bytes
// written and the bytes made durable by the last sync, and per directory the
// entries made durable by the last directory sync (a new directory's own
// entry too, by a sync of the directory holding it), so that crash() can build
// what a machine would find after a power loss. Writes and syncs can be made
// to fail from the N-th call on.
class MemoryFileSystem final : public FileSystem {
 public:
  struct Inode {
    std::string data;     // as the operating system sees it
    std::string durable;  // as of the last sync
  };

  struct Faults {
    uint64_t fail_write_at = 0;  // 1-based count of write calls; 0 = never
    uint64_t fail_sync_at = 0;   // 1-based count of file and directory syncs; 0 = never
    int error = ENOSPC;
    bool partial_write = false;  // the N-th write stores half its bytes; the next one fails
    bool sticky = true;          // every later call fails too (a full disk), else only one
    int fail_list = 0;           // errno for list_dir, 0 = none
    int fail_stat = 0;           // errno for stat, 0 = none
    int fail_open_read = 0;      // errno for open_read, 0 = none
  };

  MemoryFileSystem() = default;

  common::Result<std::unique_ptr<WritableFile>> open_append(const std::string& path) override;
  common::Result<std::unique_ptr<WritableFile>> create_truncate(const std::string& path) override;
  common::Result<std::unique_ptr<ReadableFile>> open_read(const std::string& path) override;
  common::Result<FileStatus> stat(const std::string& path) override;
  common::Result<std::vector<std::string>> list_dir(const std::string& path) override;
  common::Status create_dirs(const std::string& path) override;
  common::Status rename(const std::string& from, const std::string& to) override;
  common::Status remove_file(const std::string& path) override;
  common::Status sync_dir(const std::string& path) override;
  common::Result<std::unique_ptr<DirectoryLock>> lock_dir(const std::string& path) override;
  // A forked child has a copy of its own.
  bool shared_after_fork() const noexcept override { return false; }

  // Test access.
  Faults& faults() { return faults_; }
  // Called before every change (a write, a sync, a rename, a removal, a file
  // created or truncated), so that a test can take the state a death at
  // that moment leaves (copy() or crash()).
  void set_observer(std::function<void(const MemoryFileSystem&)> observer) { observer_ = std::move(observer); }
  // The kinds of change, for an observer that tells them apart.
  enum class Op : uint8_t { Write, Sync, DirSync, Open, Rename, Remove, Truncate };
  // Called before every change with its kind, on the thread that makes it,
  // before the observer above.
  void set_op_observer(std::function<void(Op)> observer) { op_observer_ = std::move(observer); }
  void notify(Op op) const {
    if (op_observer_) op_observer_(op);
    if (observer_) observer_(*this);
  }
  uint64_t writes() const { return writes_; }
  uint64_t syncs() const { return syncs_; }
  uint64_t dir_syncs() const { return dir_syncs_; }
  bool exists(const std::string& path) const;
  std::string contents(const std::string& path) const;
  std::string durable_contents(const std::string& path) const;
  bool durable_entry(const std::string& path) const;
  // Whether the directory's entry in its parent was synced (the root always is).
  bool durable_dir(const std::string& path) const;
  void set_contents(const std::string& path, std::string data);  // durable at once
  void remove(const std::string& path);                          // durable at once
  std::vector<std::string> files() const;

  // What survives a power loss: every directory whose entry, and its
  // parents', was synced; every file in one whose directory entry was synced,
  // with its synced bytes plus, at random, nothing, a prefix, or garbage of
  // the rest. Faults are not carried over.
  std::unique_ptr<MemoryFileSystem> crash(std::mt19937_64& rng) const;
  // The same with nothing but what was synced.
  std::unique_ptr<MemoryFileSystem> synced_only() const;
  // What survives the death of the process: everything written.
  std::unique_ptr<MemoryFileSystem> copy() const;

  // Called by the file objects.
  common::Status before_write(size_t& n);
  // Held while a file object reads or changes its bytes: a log may force a
  // file on a thread of its own while another appends to it.
  std::unique_lock<std::mutex> lock_contents() const { return std::unique_lock(mutex_); }
  common::Status before_sync(bool directory);

 private:
  static std::string parent_of(const std::string& path);
  std::unique_ptr<MemoryFileSystem> lose_power(std::mt19937_64* rng) const;  // synced only without `rng`

  mutable std::mutex mutex_;
  std::set<std::string> dirs_;
  std::set<std::string> durable_dirs_;  // directories whose entry in their parent was synced
  std::map<std::string, std::shared_ptr<Inode>> entries_;
  std::map<std::string, std::shared_ptr<Inode>> durable_entries_;
  std::set<std::string> locked_;
  Faults faults_;
  std::function<void(const MemoryFileSystem&)> observer_;
  std::function<void(Op)> op_observer_;
  uint64_t writes_ = 0;
  uint64_t syncs_ = 0;
  uint64_t dir_syncs_ = 0;

  friend class MemoryDirectoryLock;
};

}  // namespace velmora::wal::testing
