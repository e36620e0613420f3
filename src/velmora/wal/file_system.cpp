/*
 * Gives helpers over the FileSystem interface: looping writes, whole-file reads, directory
 * creation whose new entries are made durable, the lock-in-use error, and path joining. Errors are
 * recognised by kind and errno. The in-use error is also recognised by its exact text, so
 * directory_in_use_error and is_directory_in_use must both use kInUseText.
 */
#include <cerrno>
#include <vector>

#include "velmora/wal/file_system.h"

namespace velmora::wal {

// A write that reports zero bytes would loop forever, so it becomes an error. `written` is set on
// success and failure alike, telling how much reached the file.
common::Status write_all(WritableFile& file, std::string_view data, size_t* written) {
  size_t done = 0;
  common::Status status;
  while (done < data.size()) {
    auto n = file.write(data.substr(done));
    if (!n.ok()) {
      status = std::move(n).error();
      break;
    }
    if (*n == 0) {
      status = common::Error::io(common::IoError::custom("failed to write whole buffer"));
      break;
    }
    done += *n;
  }
  if (written) *written = done;
  return status;
}

// Reads 8 KiB at a time until read returns 0; any error discards what was gathered.
common::Result<std::string> read_all(FileSystem& fs, const std::string& path) {
  VELMORA_ASSIGN_OR_RETURN(auto file, fs.open_read(path));
  std::string out;
  char buf[8192];
  for (;;) {
    VELMORA_ASSIGN_OR_RETURN(size_t n, file->read(buf));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

namespace {

// The directory holding `path`: "/" for "/db", "." for a bare name.
std::string parent_directory(std::string_view path) {
  // A trailing slash is not stripped here: "a/b/" gives "a/b", so create_dirs_durably trims
  // slashes first.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace

// The missing paths are collected before anything is created, since afterwards stat could no
// longer tell which directories are new.
common::Status create_dirs_durably(FileSystem& fs, const std::string& path) {
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The directories that are missing, the deepest first. A status that
  // cannot be read for another reason ends the walk: create_dirs reports it.
  std::vector<std::string> missing;
  // For "/db/wal/x" with only "/db" present, missing becomes "/db/wal/x" and then "/db/wal", and
  // the walk stops at "/db". It also stops at "/", "." or an empty string.
  for (std::string p = dir; !p.empty() && p != "/" && p != ".";) {
    auto status = fs.stat(p);
    if (status.ok() || !is_not_found(status.error())) break;
    std::string parent = parent_directory(p);
    missing.push_back(std::move(p));
    p = std::move(parent);
  }
  VELMORA_TRY(fs.create_dirs(dir));
  // That example syncs "/db/wal" and then "/db", each the holder of a new entry; syncing only
  // after create_dirs succeeds means each synced directory exists.
  for (const std::string& made : missing) VELMORA_TRY(fs.sync_dir(parent_directory(made)));
  return {};
}

namespace {
constexpr std::string_view kInUseText = "the log directory is in use by another opener";
}  // namespace

common::Error directory_in_use_error() {
  return common::Error::io(common::IoError::custom(std::string(kInUseText)));
}

// An error carrying an errno does not match, so an ordinary I/O failure is not taken for a held
// lock.
bool is_directory_in_use(const common::Error& error) noexcept {
  return error.kind() == common::Error::Kind::Io && error.io_error().os_errno == 0 &&
         error.io_error().description == kInUseText;
}

bool is_not_found(const common::Error& error) noexcept {
  return error.kind() == common::Error::Kind::Io && error.io_error().os_errno == ENOENT;
}

// For example, "/db/" and "wal" give "/db/wal"; an empty `dir` yields `name` alone.
std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace velmora::wal
