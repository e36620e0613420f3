/*
 * An in-memory file system for tests that keeps, for each path, an inode holding both the bytes
 * written so far and the bytes last synced, alongside sets of directories and of entries made
 * durable by directory syncs. Writes and syncs pass through before_write and before_sync, which
 * count calls and inject the configured faults, and every method takes the mutex. lose_power
 * builds a fresh file system from the durable state alone, optionally with a random share of the
 * unsynced tail, so a test can reopen what would survive a crash. A readable file gets its own
 * copy of the bytes at open time, so later writes never reach it.
 */
#include "memory_file_system.h"

namespace velmora::wal::testing {

using common::Error;
using common::Result;
using common::Status;

namespace {

class MemoryWritableFile final : public WritableFile {
 public:
  MemoryWritableFile(MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::Inode> inode)
      : fs_(fs), inode_(std::move(inode)) {}
  // before_write may shrink n, to half on a partial write or to zero on a failing one; the first n
  // bytes are appended before the error is returned, so a failed write still leaves what it got
  // down. Ten bytes on the faulted partial write append five and return five.
  Result<size_t> write(std::string_view data) override {
    size_t n = data.size();
    Status st = fs_.before_write(n);
    auto lock = fs_.lock_contents();
    inode_->data.append(data.substr(0, n));
    if (!st.ok()) return std::move(st).error();
    return n;
  }
  // The fault is checked first, so a failed sync leaves durable as it was.
  Status sync() override {
    VELMORA_TRY(fs_.before_sync(false));
    auto lock = fs_.lock_contents();
    inode_->durable = inode_->data;
    return {};
  }
  Result<uint64_t> size() override {
    auto lock = fs_.lock_contents();
    return static_cast<uint64_t>(inode_->data.size());
  }
  // Only shrinks; a larger size leaves the data alone, and durable is untouched, so a crash may
  // still bring the cut bytes back.
  Status truncate(uint64_t size) override {
    fs_.notify(MemoryFileSystem::Op::Truncate);
    auto lock = fs_.lock_contents();
    if (size < inode_->data.size()) inode_->data.resize(size);
    return {};
  }

 private:
  MemoryFileSystem& fs_;
  std::shared_ptr<MemoryFileSystem::Inode> inode_;
};

class MemoryReadableFile final : public ReadableFile {
 public:
  explicit MemoryReadableFile(std::string data) : data_(std::move(data)) {}
  Result<size_t> read(std::span<char> out) override {
    // pos_ never passes the end because seek clamps it, so the subtraction cannot wrap and a read
    // at the end returns zero.
    const size_t n = std::min(out.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }
  Status seek(uint64_t offset) override {
    pos_ = static_cast<size_t>(std::min<uint64_t>(offset, data_.size()));
    return {};
  }
  Result<uint64_t> size() override { return static_cast<uint64_t>(data_.size()); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace

class MemoryDirectoryLock final : public DirectoryLock {
 public:
  MemoryDirectoryLock(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  // Releases the path so that lock_dir can take it again.
  ~MemoryDirectoryLock() override {
    std::lock_guard lock(fs_.mutex_);
    fs_.locked_.erase(path_);
  }

 private:
  MemoryFileSystem& fs_;
  std::string path_;
};

// "/log" gives "/", "/a/b" gives "/a", and a path without a slash gives "".
std::string MemoryFileSystem::parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// writes_ counts from one and fail_write_at of zero turns faults off. With partial_write, call
// `first` is halved and call first+1 fails; sticky makes every later call fail too. With
// fail_write_at 3, partial and not sticky, the third write is halved, the fourth fails with n set
// to zero, and the fifth goes through.
Status MemoryFileSystem::before_write(size_t& n) {
  notify(Op::Write);
  std::lock_guard lock(mutex_);
  const uint64_t at = ++writes_;
  const uint64_t first = faults_.fail_write_at;
  if (first == 0 || at < first) return {};
  if (faults_.partial_write && at == first) {
    n /= 2;  // a short write; the retry of the rest fails
    return {};
  }
  const uint64_t failing = faults_.partial_write ? first + 1 : first;
  if (at == failing || (faults_.sticky && at > failing)) {
    n = 0;
    return Error::io_errno(faults_.error);
  }
  return {};
}

Status MemoryFileSystem::before_sync(bool directory) {
  notify(directory ? Op::DirSync : Op::Sync);
  std::lock_guard lock(mutex_);
  const uint64_t at = ++syncs_;
  if (directory) ++dir_syncs_;
  const uint64_t first = faults_.fail_sync_at;
  // File and directory syncs share one counter, so fail_sync_at counts both kinds together.
  if (first != 0 && (at == first || (faults_.sticky && at > first))) return Error::io_errno(faults_.error);
  return {};
}

Result<std::unique_ptr<WritableFile>> MemoryFileSystem::open_append(const std::string& path) {
  notify(Op::Open);
  std::lock_guard lock(mutex_);
  // The parent directory must exist; an existing inode is kept, so the writer appends to it.
  if (!dirs_.contains(parent_of(path))) return Error::io_errno(ENOENT);
  auto& inode = entries_[path];
  if (!inode) inode = std::make_shared<Inode>();
  return std::unique_ptr<WritableFile>(std::make_unique<MemoryWritableFile>(*this, inode));
}

Result<std::unique_ptr<WritableFile>> MemoryFileSystem::create_truncate(const std::string& path) {
  notify(Op::Open);
  std::lock_guard lock(mutex_);
  if (!dirs_.contains(parent_of(path))) return Error::io_errno(ENOENT);
  auto& inode = entries_[path];
  if (!inode) inode = std::make_shared<Inode>();
  // Only the written bytes are cleared; durable keeps the last synced contents until the next
  // sync.
  inode->data.clear();
  return std::unique_ptr<WritableFile>(std::make_unique<MemoryWritableFile>(*this, inode));
}

Result<std::unique_ptr<ReadableFile>> MemoryFileSystem::open_read(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (faults_.fail_open_read) return Error::io_errno(faults_.fail_open_read);
  auto it = entries_.find(path);
  if (it == entries_.end()) return Error::io_errno(dirs_.contains(path) ? EISDIR : ENOENT);
  return std::unique_ptr<ReadableFile>(std::make_unique<MemoryReadableFile>(it->second->data));
}

Result<FileStatus> MemoryFileSystem::stat(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (faults_.fail_stat) return Error::io_errno(faults_.fail_stat);
  if (dirs_.contains(path)) return FileStatus{true, 0};
  auto it = entries_.find(path);
  if (it == entries_.end()) return Error::io_errno(ENOENT);
  return FileStatus{false, it->second->data.size()};
}

Result<std::vector<std::string>> MemoryFileSystem::list_dir(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (faults_.fail_list) return Error::io_errno(faults_.fail_list);
  if (!dirs_.contains(path)) return Error::io_errno(ENOENT);
  // Only direct children of the directory are listed.
  std::vector<std::string> names;
  // Newest entries first, so that callers cannot rely on a sorted listing.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (parent_of(it->first) == path) names.push_back(it->first.substr(path.size() + 1));
  }
  return names;
}

Status MemoryFileSystem::create_dirs(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Walks up from the path until it meets a known directory; the explicit stop at "/" is needed
  // because parent_of("/") is "/" again. Directories added before a file blocks the way with
  // ENOTDIR stay added.
  for (std::string p = path; !p.empty() && !dirs_.contains(p); p = parent_of(p)) {
    if (entries_.contains(p)) return Error::io_errno(ENOTDIR);
    dirs_.insert(p);
    if (p == "/") break;
  }
  return {};
}

// The inode itself moves, so a writer already open on `from` keeps writing to `to`, and any entry
// at `to` is replaced. The durable entries change only when the directory is synced.
Status MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  notify(Op::Rename);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(from);
  if (it == entries_.end()) return Error::io_errno(ENOENT);
  auto inode = it->second;
  entries_.erase(it);
  entries_[to] = std::move(inode);
  return {};
}

Status MemoryFileSystem::remove_file(const std::string& path) {
  notify(Op::Remove);
  std::lock_guard lock(mutex_);
  entries_.erase(path);  // durable once the directory is synced
  return {};
}

// Makes the directory's current children durable: earlier durable entries under it are dropped
// first, so removals and renames become durable too, and then the current inodes are recorded.
Status MemoryFileSystem::sync_dir(const std::string& path) {
  VELMORA_TRY(before_sync(true));
  std::lock_guard lock(mutex_);
  if (!dirs_.contains(path)) return Error::io_errno(ENOENT);
  for (const std::string& dir : dirs_) {
    if (dir != path && parent_of(dir) == path) durable_dirs_.insert(dir);
  }
  std::erase_if(durable_entries_, [&](const auto& e) { return parent_of(e.first) == path; });
  for (const auto& [name, inode] : entries_) {
    if (parent_of(name) == path) durable_entries_[name] = inode;
  }
  return {};
}

Result<std::unique_ptr<DirectoryLock>> MemoryFileSystem::lock_dir(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!dirs_.contains(path)) return Error::io_errno(ENOENT);
  // insert reports false when the path is already held.
  if (!locked_.insert(path).second) {
    return directory_in_use_error();
  }
  return std::unique_ptr<DirectoryLock>(std::make_unique<MemoryDirectoryLock>(*this, path));
}

bool MemoryFileSystem::exists(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(path);
}

std::string MemoryFileSystem::contents(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  return it == entries_.end() ? std::string() : it->second->data;
}

std::string MemoryFileSystem::durable_contents(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  return it == entries_.end() ? std::string() : it->second->durable;
}

bool MemoryFileSystem::durable_entry(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return durable_entries_.contains(path);
}

bool MemoryFileSystem::durable_dir(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // The root counts as durable whenever it exists.
  return dirs_.contains(path) && (path == "/" || durable_dirs_.contains(path));
}

// Missing parents are created as durable and the file as fully synced, as if it had been on disk
// all along.
void MemoryFileSystem::set_contents(const std::string& path, std::string data) {
  std::lock_guard lock(mutex_);
  for (std::string p = parent_of(path); !p.empty() && !dirs_.contains(p); p = parent_of(p)) {
    dirs_.insert(p);
    durable_dirs_.insert(p);
    if (p == "/") break;
  }
  auto& inode = entries_[path];
  if (!inode) inode = std::make_shared<Inode>();
  inode->data = std::move(data);
  inode->durable = inode->data;
  durable_entries_[path] = inode;
}

void MemoryFileSystem::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  entries_.erase(path);
  durable_entries_.erase(path);
}

std::vector<std::string> MemoryFileSystem::files() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Every byte written counts as synced in the copy.
std::unique_ptr<MemoryFileSystem> MemoryFileSystem::copy() const {
  std::lock_guard lock(mutex_);
  auto out = std::make_unique<MemoryFileSystem>();
  out->dirs_ = dirs_;
  out->durable_dirs_ = dirs_;
  for (const auto& [name, inode] : entries_) {
    out->entries_[name] = std::make_shared<Inode>(Inode{inode->data, inode->data});
    out->durable_entries_[name] = out->entries_[name];
  }
  return out;
}

std::unique_ptr<MemoryFileSystem> MemoryFileSystem::crash(std::mt19937_64& rng) const { return lose_power(&rng); }

std::unique_ptr<MemoryFileSystem> MemoryFileSystem::synced_only() const { return lose_power(nullptr); }

// With rng null only synced bytes survive; otherwise each file may keep a random part of what was
// written after its last sync.
std::unique_ptr<MemoryFileSystem> MemoryFileSystem::lose_power(std::mt19937_64* rng) const {
  std::lock_guard lock(mutex_);
  auto out = std::make_unique<MemoryFileSystem>();
  // A directory stays when its entry and its parents' were synced.
  for (const std::string& dir : dirs_) {  // parents sort before their children
    const std::string parent = parent_of(dir);
    // A child is kept only when its parent already was, which relies on parents being visited
    // first.
    if (dir == "/" || parent.empty() || (durable_dirs_.contains(dir) && out->dirs_.contains(parent))) {
      out->dirs_.insert(dir);
    }
  }
  out->durable_dirs_ = out->dirs_;
  // Only entries made durable by sync_dir or set_contents can survive, and only under a surviving
  // directory.
  for (const auto& [name, inode] : durable_entries_) {
    if (!out->dirs_.contains(parent_of(name))) continue;
    std::string data = inode->durable;
    const std::string& seen = inode->data;
    if (!rng) {
      // nothing but what was synced
    } else if (seen.size() > data.size() && seen.compare(0, data.size(), data) == 0) {
      const size_t rest = seen.size() - data.size();
      switch ((*rng)() % 3) {
        case 0: break;  // nothing of the rest reached the disk
        case 1: data += seen.substr(data.size(), (*rng)() % (rest + 1)); break;
        case 2: {  // a prefix of the rest, then garbage or zeros (never past the file's length)
          const size_t kept = (*rng)() % (rest + 1);
          data += seen.substr(data.size(), kept);
          const size_t junk = (*rng)() % (rest - kept + 1);
          const bool zeros = (*rng)() % 2 == 0;
          for (size_t i = 0; i < junk; ++i) data.push_back(zeros ? '\0' : static_cast<char>((*rng)()));
          break;
        }
      }
    } else if ((*rng)() % 2 == 0) {
      data = seen;  // an unsynced truncation may or may not have reached the disk
    }
    // The surviving file starts out fully synced in the new file system.
    out->entries_[name] = std::make_shared<Inode>(Inode{data, data});
    out->durable_entries_[name] = out->entries_[name];
  }
  return out;
}

}  // namespace velmora::wal::testing
