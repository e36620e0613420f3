#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "velmora/common/fork_guard.h"
#include "velmora/wal/file_system.h"

namespace velmora::wal {

using common::Error;
using common::Result;
using common::Status;

namespace {

Error last_error() { return Error::io_errno(errno); }

class FdHolder {
 public:
  explicit FdHolder(int fd) : fd_(fd) {}
  ~FdHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<uint64_t> fd_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  return static_cast<uint64_t>(st.st_size);
}

Status fd_sync(int fd) {
#ifdef __APPLE__
  while (::fcntl(fd, F_FULLFSYNC) != 0) {
    if (errno != EINTR) return last_error();
  }
#else
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
#endif
  return {};
}

class PosixWritableFile final : public WritableFile {
 public:
  // `append`: opened with O_APPEND.
  PosixWritableFile(int fd, bool append) : fd_(fd), append_(append) {}
  Result<size_t> write(std::string_view data) override {
    for (;;) {
#ifdef __linux__
      // Linux writes a file opened for appending at its end whatever offset
      // pwrite names; pwrite spares the lock on the file position that
      // write takes in a process with several threads.
      const ssize_t n = append_ ? ::pwrite(fd_.fd(), data.data(), data.size(), 0)
                                : ::write(fd_.fd(), data.data(), data.size());
#else
      const ssize_t n = ::write(fd_.fd(), data.data(), data.size());
#endif
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return last_error();
    }
  }
  Status sync() override { return fd_sync(fd_.fd()); }
  Result<uint64_t> size() override { return fd_size(fd_.fd()); }
  bool unlinked() override {
    struct stat st {};
    return ::fstat(fd_.fd(), &st) == 0 && st.st_nlink == 0;
  }
  Status truncate(uint64_t size) override {
    while (::ftruncate(fd_.fd(), static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return last_error();
    }
    return {};
  }
  void reserve(uint64_t bytes) override {
#ifdef __linux__
    if (bytes > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return;
    while (::fallocate(fd_.fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0 && errno == EINTR) {
    }
#else
    (void)bytes;
#endif
  }

 private:
  FdHolder fd_;
  [[maybe_unused]] bool append_;
};

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  Result<size_t> read(std::span<char> data) override {
    for (;;) {
      const ssize_t n = ::read(fd_.fd(), data.data(), data.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return last_error();
    }
  }
  Status seek(uint64_t offset) override {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Error::io_errno(EINVAL);
    if (::lseek(fd_.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
    return {};
  }
  Result<uint64_t> size() override { return fd_size(fd_.fd()); }

 private:
  FdHolder fd_;
};

// The descriptors of the directory locks this process holds. A flock() lock
// belongs to the open file description, which a forked child shares: the
// child's copy of the descriptor would keep the directory locked after the
// opener closed it, for the opener and the child alike. In the child each is
// pointed at /dev/null instead, so that only the opener's descriptor holds it.
std::mutex g_lock_fds_mutex;
std::vector<int> g_lock_fds;

void hold_lock_fds(void*) noexcept { g_lock_fds_mutex.lock(); }
void release_lock_fds(void*) noexcept { g_lock_fds_mutex.unlock(); }
void drop_lock_fds_in_child(void*) noexcept {
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    for (const int fd : g_lock_fds) (void)::dup3(null_fd, fd, O_CLOEXEC);
    ::close(null_fd);
  }
  g_lock_fds.clear();
  g_lock_fds_mutex.unlock();
}

// Listed when the library is loaded, before any directory can be locked.
const common::ForkGuard g_lock_fds_follow_fork(common::kForkOrderDirectoryLocks, nullptr,
                                               {&hold_lock_fds, &release_lock_fds, &drop_lock_fds_in_child});

class PosixDirectoryLock final : public DirectoryLock {
 public:
  explicit PosixDirectoryLock(int fd) : fd_(fd) {
    std::lock_guard lock(g_lock_fds_mutex);
    g_lock_fds.push_back(fd);
  }
  ~PosixDirectoryLock() override {
    // Closed under the mutex: a fork meanwhile finds it either listed or gone.
    std::lock_guard lock(g_lock_fds_mutex);
    std::erase(g_lock_fds, fd_.fd());
    ::close(fd_.release());
  }

 private:
  FdHolder fd_;  // closing the descriptor releases the lock
};

Result<int> open_fd(const std::string& path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return last_error();
  }
}

// Opens a file that must be a regular one. O_NONBLOCK keeps the open itself
// from waiting on a FIFO put there under the file's name; a directory, FIFO,
// socket or device is refused, naming the path.
Result<int> open_regular(const std::string& path, int flags, mode_t mode = 0) {
  VELMORA_ASSIGN_OR_RETURN(int fd, open_fd(path, flags | O_NONBLOCK, mode));
  FdHolder holder(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return Error::io(common::IoError::custom("\"" + path + "\" is not a regular file"));
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return last_error();
  return holder.release();
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> open_append(const std::string& path) override {
    VELMORA_ASSIGN_OR_RETURN(int fd, open_regular(path, O_RDWR | O_APPEND | O_CREAT, 0666));
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd, true));
  }
  Result<std::unique_ptr<WritableFile>> create_truncate(const std::string& path) override {
    VELMORA_ASSIGN_OR_RETURN(int fd, open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd, false));
  }
  Result<std::unique_ptr<ReadableFile>> open_read(const std::string& path) override {
    VELMORA_ASSIGN_OR_RETURN(int fd, open_regular(path, O_RDONLY));
    return std::unique_ptr<ReadableFile>(std::make_unique<PosixReadableFile>(fd));
  }
  Result<FileStatus> stat(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return FileStatus{S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size), modified};
  }
  Result<std::vector<std::string>> list_dir(const std::string& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return last_error();
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) break;
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return Error::io_errno(err);
    return names;
  }
  Status create_dirs(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return Error::io_errno(ec.value());
    return {};
  }
  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }
  Status remove_file(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  Status sync_dir(const std::string& path) override {
    VELMORA_ASSIGN_OR_RETURN(int fd, open_fd(path, O_RDONLY | O_DIRECTORY));
    FdHolder holder(fd);
    return fd_sync(fd);
  }
  Result<std::unique_ptr<DirectoryLock>> lock_dir(const std::string& path) override {
    VELMORA_ASSIGN_OR_RETURN(int fd, open_fd(path, O_RDONLY | O_DIRECTORY));
    auto lock = std::make_unique<PosixDirectoryLock>(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        return directory_in_use_error();
      }
      return last_error();
    }
    return std::unique_ptr<DirectoryLock>(std::move(lock));
  }
};

}  // namespace

FileSystem& posix_file_system() {
  static PosixFileSystem instance;
  return instance;
}

}  // namespace velmora::wal
