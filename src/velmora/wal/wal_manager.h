#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/durability.h"
#include "velmora/wal/open_note.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/log_thread.h"
#include "velmora/wal/opening_process.h"
#include "velmora/wal/record.h"

namespace velmora::wal {

inline constexpr uint64_t kDefaultMaxLogSize = 64ull * 1024 * 1024;

struct WalOptions {
  WalDurability durability = WalDurability::batch();
  uint64_t max_log_size = kDefaultMaxLogSize;
  // The operating system's file system when null.
  FileSystem* file_system = nullptr;
  // When set, open() hands the recovered records to it one by one, in log
  // order, instead of collecting them in OpenedLog::records.
  std::function<void(WalRecord&&)> replay = nullptr;
  // Loads the graph image at `path` (with the length checkpoint.meta records
  // for it, when it names it) and returns where the log goes on after it.
  // open() calls it before reading the log when the metadata names an image,
  // or names none and the directory holds one (the newest); a directory
  // with an image does not open without it.
  std::function<common::Result<LogPosition>(const std::string& path, std::optional<uint64_t> length)> load_image =
      nullptr;
  // Reads where the graph image at `path` goes on in the log from its first
  // lines only (a damaged one is an error naming it). open() reads every
  // image of the directory that the metadata does not name with it.
  std::function<common::Result<LogPosition>(const std::string& path)> image_start = nullptr;
};

class WalManager;

// An opened log: the writer and what recovery read back.
struct OpenedLog {
  std::shared_ptr<WalManager> writer;
  std::optional<CheckpointMetadata> checkpoint;
  // The durable records in log order, to be replayed (empty with a replay sink).
  std::vector<WalRecord> records;
  // What opening changed in the files or left out, for the user to hear of.
  std::vector<OpenNote> notes;
};

// Appends records as checksummed frames to the numbered log files of a
// directory, rotates them by size and writes checkpoints. Thread-safe.
//
// A failed write, hand-over or fsync poisons the writer: that call and every
// later append or sync return the stored error until the log is opened again
// (a forcing in the background that fails: every call after it).
//
// With a durability in the background, the disk is waited for by the log's
// own thread (LogThread) only: it forces the newest file, makes the next log
// file ahead, and finishes each rotation, which the append that crosses
// max_log_size only starts: that append hands the old file's frames to the
// operating system, moves on to the file made ahead (or, when the thread has
// not made it yet, creates it itself) and writes its link frame, and
// returns. The thread then forces the old file and the new one, in that
// order, makes the directory entry of a file the append created durable, and
// names the new one in checkpoint.meta; no file is forced before the files
// it follows are whole on the disk, and none is named before its entry is.
// The file after it is asked for at once (and, for the first file, once it
// is half full; or when an image asks for it). Until a rotation is finished,
// a power loss may tear the old file while frames of the new one reached the
// disk, or lose the new file: recovery, which knows that such a rotation is
// never named in checkpoint.meta, ends the log where the old file ends and
// leaves the later files out (see WalRecovery). A file made ahead and never
// used goes when the writer does.
//
// Only the process that opened the log writes to it: in a forked child every
// append, sync and checkpoint fails with OpeningProcess::forked_error(), and
// dropping the writer there hands nothing to the files.
class WalManager {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Opens the log directory `dir` (created when missing): makes the path
  // absolute, takes an exclusive lock on the directory (a second opener fails
  // with an Io error), recovers the log, cuts a damaged tail of the newest
  // file back to its last whole valid frame, opens the active file of the
  // highest sequence (starting it with a PreviousLogFile record when it is
  // empty and follows another) and, when recovery dropped records that no
  // commit followed, appends and syncs a TxAbort so that they can never
  // commit. A "checkpoint.meta" that does not decode is reported as a warning
  // event naming it and written anew: the log, after the newest graph image
  // if there is one, holds the graph; one that is missing, or does not record
  // the active file's length (written before it did), is written too. With
  // an image (the one the metadata names, else the newest by the log
  // position written inside it), the log is read from where the image leaves
  // off, and what it makes needless (older log files and images, a temporary
  // image file) is removed once the metadata names it. An image whose name
  // is not that of the position inside it is refused by name, and nothing is
  // changed. The cut tail, the rewritten metadata and dropped uncommitted
  // records come back as notes.
  static common::Result<OpenedLog> open(std::string_view dir, WalOptions options = {});

  // Built by open() only.
  WalManager(Token, std::string dir, const WalOptions& options, FileSystem& fs,
             std::unique_ptr<DirectoryLock> lock, uint64_t sequence);
  ~WalManager();
  WalManager(const WalManager&) = delete;
  WalManager& operator=(const WalManager&) = delete;

  // Opens the file of the current sequence when no file is active.
  common::Status ensure_active_log();

  // Appends one record. A TxCommit is handed to the operating system before
  // returning; other records may wait in the write buffer. Then applies the
  // durability mode, and rotates when the file reached max_log_size.
  common::Status log(const WalRecord& record);

  // Appends a group of records (normally ending in a TxCommit) under one hold
  // of the file lock and hands the whole group to the operating system before
  // returning, in every durability mode; then as log().
  common::Status log_group(std::span<const WalRecord> records);

  // As log_group, for `records` frames encoded beforehand by append_frame
  // (whole frames, normally ending in a TxCommit). Frames written straight
  // from `frames` when nothing else waits in the write buffer.
  common::Status log_frames(std::string_view frames, uint64_t records);

  // Hands buffered frames to the operating system and forces the file to
  // stable storage. Resets the sync counters even with no active file.
  common::Status sync();

  // Appends Checkpoint{tx}, syncs, and replaces "checkpoint.meta" through a
  // synced temporary file and a rename; the directory is synced afterwards.
  // The metadata records the active file and its length. Rotation writes it
  // too (same epoch and tx), naming the new file.
  common::Status checkpoint(common::TxId tx, common::EpochId epoch);

  // The log files of the directory (exactly the names the writer makes) in
  // sequence order. Never fails: an unlistable directory gives [].
  std::vector<std::string> log_files() const;

  // ---- Graph images ----
  // Syncs the active file and makes the log go on in a new one: the position
  // where the new file's records begin, up to which an image of the graph
  // as it stands when nothing more has been logged holds it. The caller
  // keeps anything from being logged until it has taken its view of the
  // graph; appends may go on while it writes the image.
  common::Result<LogPosition> start_image();
  // The same without waiting for the disk, with a durability in the
  // background: the log moves on to the file made ahead, and the log's
  // thread forces the old one. None, and the next file is asked for, when
  // none was made ahead yet. Otherwise as start_image(), except that the
  // new file's first frame may not be on the disk yet: an image that goes on
  // in it is put in place only once image_cut_on_disk() returned.
  common::Result<std::optional<LogPosition>> try_start_image();
  // Waits until the log's thread made the files up to the position the last
  // try_start_image returned whole on the disk; its failure, if that failed.
  common::Status image_cut_on_disk();
  // Records in checkpoint.meta (with `epoch` and `tx`) that the image
  // written and synced as image_file_name(image.start.sequence) holds the
  // graph up to image.start (the position the last start_image returned),
  // then removes what that makes needless: log files of lower sequences,
  // other images and temporary image files. Only a failure to record is
  // returned; the image then stays unnamed. With a durability in the
  // background the forcing and the metadata are the log's thread's work:
  // the calling thread (the image's) waits for them, appends do not.
  common::Status record_image(const ImageRef& image, common::EpochId epoch, common::TxId tx);
  // Bytes logged since the last image (since the log began, without one),
  // and that image's length (0 without one).
  uint64_t bytes_since_image() const noexcept { return since_image_.load(std::memory_order_relaxed); }
  uint64_t image_length() const noexcept { return image_length_.load(std::memory_order_relaxed); }
  // Bytes logged in all: read back after the image at opening, and appended
  // since. Equal readings mean that nothing was logged between them.
  uint64_t bytes_logged() const;
  // Waits until the log's thread has done what it was handed so far (for
  // tests and benchmarks; callers never need to).
  void settle();

  static std::optional<uint64_t> sequence_from_path(std::string_view path);

  const std::string& dir() const noexcept { return dir_; }
  const WalDurability& durability() const noexcept { return durability_; }
  uint64_t max_log_size() const noexcept { return max_log_size_; }
  uint64_t current_sequence() const noexcept { return current_sequence_.load(); }
  uint64_t records_since_sync() const noexcept { return records_since_sync_.load(); }
  std::optional<uint64_t> last_checkpoint() const;
  // The stored error of a poisoned writer, none while it works.
  std::optional<common::Error> poisoned() const;

 private:
  struct LogFile {
    std::shared_ptr<WritableFile> file;  // shared with a forcing in the background
    std::string buffer;  // frames not yet handed to the operating system
    std::string path;
    uint64_t bytes = 0;     // counted against max_log_size
    uint64_t file_end = 0;  // length of the file as handed over
    uint64_t sequence = 0;
    bool reserved = false;  // space set aside past its end (made ahead)
  };

  common::Result<LogFile> open_log_file(uint64_t sequence);
  // Background: asks the log's thread for the file of the next sequence,
  // once for each.
  void ask_next_file_locked();
  // Background: the file made ahead for the next sequence, if it is ready,
  // and the log's sequence moved on to it. With `claim` the sequence moves
  // on also without one, for a file the caller makes.
  std::optional<LogFile> take_next_file_locked(bool claim);
  // Background: moves the log on to `next` (whose directory entry is durable
  // when `entry_durable`) without waiting for the disk, posts the rest of
  // the rotation to the log's thread, and asks it for the file after.
  common::Status switch_to_locked(LogFile next, bool entry_durable);
  // Background, at the limit: switches to the file made ahead, or to one
  // made here when it is not ready.
  common::Status rotate_when_ready_locked();
  common::Status ensure_active_locked();
  // Writes `link` as the first frame of the empty active file and makes it durable.
  common::Status start_file_locked(const PreviousLogFile& link);
  // Replaces "checkpoint.meta" with `meta`. Call with meta_mutex_ held.
  common::Status write_metadata_locked(const CheckpointMetadata& meta);
  // Replaces "checkpoint.meta" with the last metadata (or `base` before any)
  // changed by `change`.
  template <class Change>
  common::Status update_metadata(const CheckpointMetadata& base, Change&& change);
  common::Status append_locked(std::span<const WalRecord> records, bool group);
  // Applies the durability mode after `records` frames (`has_commit` when one
  // is a commit) were appended from `offset` on, and rotates when due.
  common::Status finish_append_locked(uint64_t offset, uint64_t records, bool has_commit, bool group);
  common::Status hand_over_locked(LogFile& file);
  common::Status sync_locked();
  common::Status rotate_locked();
  common::Status poison_locked(common::Error error);
  // Poisons the writer when a forcing in the background failed.
  common::Status check_background_locked();
  void reset_sync_counters_locked();
  // Removes the log files below `image`'s start, other images and temporary
  // image files, ignoring failures.
  void remove_covered(const ImageRef& image);
  // Fails in a process forked from the one that opened the log.
  common::Status check_process() const;

  const WalDurability durability_;
  const uint64_t max_log_size_;
  const std::string dir_;
  FileSystem& fs_;
  std::unique_ptr<DirectoryLock> dir_lock_;
  const OpeningProcess opener_;

  mutable std::mutex active_mutex_;
  std::optional<LogFile> active_;                         // guarded by active_mutex_
  std::chrono::steady_clock::time_point last_sync_;       // guarded by active_mutex_
  std::optional<common::Error> poisoned_;                 // guarded by active_mutex_
  // The lock order: active_mutex_, then next_mutex_ or meta_mutex_.
  mutable std::mutex meta_mutex_;
  std::optional<CheckpointMetadata> metadata_;            // last read or written; guarded by meta_mutex_
  std::atomic<uint64_t> records_since_sync_{0};
  std::atomic<uint64_t> current_sequence_;
  std::atomic<uint64_t> since_image_{0};
  std::atomic<uint64_t> image_length_{0};
  uint64_t cut_since_ = 0;     // since_image_ at the last start_image; guarded by active_mutex_
  uint64_t imaged_bytes_ = 0;  // logged bytes images took over; guarded by active_mutex_
  // The rest of the last rotation ahead, and of the one that cut the log for
  // an image, on the log's thread; guarded by active_mutex_.
  std::shared_ptr<LogThread::Ticket> rotation_;
  std::shared_ptr<LogThread::Ticket> image_cut_;

  // The log's own thread under a durability in the background; null otherwise.
  std::unique_ptr<LogThread> background_;
  uint64_t next_asked_for_ = 0;  // the sequence last asked for; guarded by active_mutex_
  // The next log file, made ahead by the log's thread.
  mutable std::mutex next_mutex_;
  std::optional<LogFile> next_;  // guarded by next_mutex_
  bool next_failed_ = false;     // making it failed; guarded by next_mutex_

  mutable std::mutex checkpoint_mutex_;
  std::optional<uint64_t> last_checkpoint_;  // guarded by checkpoint_mutex_
};

}  // namespace velmora::wal
