#include "velmora/wal/wal_manager.h"

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "velmora/common/diagnostics.h"
#include "velmora/common/text.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/leftover_files.h"
#include "velmora/wal/log_files.h"
#include "velmora/wal/recovery.h"
#include "velmora/wal/set_aside.h"

namespace velmora::wal {

using common::Error;
using common::Result;
using common::Status;

namespace {

constexpr size_t kWriteBufferSize = 8192;

Result<std::string> absolute_dir(std::string_view dir) {
  if (dir.find('\0') != std::string_view::npos) {
    return Error::io(common::IoError::custom("log directory path contains a NUL byte"));
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(std::string(dir)), ec);
  if (ec) return Error::io_errno(ec.value());
  return abs.string();
}

// The sequences the names of the graph images in `dir` give, ascending.
Result<std::vector<uint64_t>> image_sequences(FileSystem& fs, const std::string& dir) {
  VELMORA_ASSIGN_OR_RETURN(std::vector<std::string> names, fs.list_dir(dir));
  std::vector<uint64_t> out;
  for (const std::string& name : names) {
    if (auto seq = image_sequence_from_name(name)) out.push_back(*seq);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Error image_corruption(const std::string& path, const std::string& what) {
  return Error::storage(
      common::StorageError{common::StorageError::Kind::Corruption, "Graph image " + common::quote(path) + " " + what});
}

std::string position_text(LogPosition at) {
  return "log file " + std::to_string(at.sequence) + " byte " + std::to_string(at.offset);
}

// An image whose name is not that of the log position written inside it:
// renamed, or copied in from elsewhere. Which graph it holds, and where the
// log goes on after it, its name no longer tells: it is refused, not read.
Error misnamed_image(const std::string& path, uint64_t named, LogPosition at) {
  return image_corruption(path, "goes on at " + position_text(at) + ", not at log file " + std::to_string(named) +
                                    " as its name says (renamed, or copied in from elsewhere); opening changes "
                                    "nothing until it is moved out of the folder or given back its own name " +
                                    common::quote(image_file_name(at.sequence)));
}

bool before(LogPosition a, LogPosition b) {
  return a.sequence != b.sequence ? a.sequence < b.sequence : a.offset < b.offset;
}

// The monotonic clock of the forcing rule, read at every append: on Linux at
// the resolution of the scheduler's tick (a few milliseconds), which is all a
// 100 ms interval needs and costs an append a fraction of the precise clock.
std::chrono::steady_clock::time_point sync_clock() noexcept {
#if defined(__linux__) && defined(CLOCK_MONOTONIC_COARSE)
  timespec ts{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0) {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                        std::chrono::nanoseconds(ts.tv_nsec)));
  }
#endif
  return std::chrono::steady_clock::now();
}

uint64_t now_unix_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

// The log file that checkpoint.meta records as empty (a new log's first
// file, until a close, a rotation or an image records more), when it is empty
// on disk yet was changed after the metadata was written: records were
// written to it and are gone (the file emptied since). Nothing else leaves
// it so: a file cut back to nothing by an opening has its metadata written
// again by that opening.
std::optional<std::string> emptied_log_file(FileSystem& fs, const std::string& dir,
                                            const std::optional<CheckpointMetadata>& checkpoint) {
  if (!checkpoint || checkpoint->log_length != uint64_t{0}) return std::nullopt;
  std::string path = join_path(dir, log_file_name(checkpoint->log_sequence));
  Result<FileStatus> file = fs.stat(path);
  Result<FileStatus> meta = fs.stat(join_path(dir, kCheckpointFileName));
  if (!file.ok() || !meta.ok() || file->size != 0 || !file->modified_ns || !meta->modified_ns) return std::nullopt;
  if (*file->modified_ns <= *meta->modified_ns) return std::nullopt;
  return path;
}

}  // namespace

Result<OpenedLog> WalManager::open(std::string_view dir_in, WalOptions options) {
  FileSystem& fs = options.file_system ? *options.file_system : posix_file_system();
  VELMORA_ASSIGN_OR_RETURN(std::string dir, absolute_dir(dir_in));
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  VELMORA_TRY(create_dirs_durably(fs, dir));
  // The log directory's own entry must survive a power loss too.
  if (const auto slash = dir.rfind('/'); slash != std::string::npos) {
    VELMORA_TRY(fs.sync_dir(slash == 0 ? std::string("/") : dir.substr(0, slash)));
  }
  VELMORA_ASSIGN_OR_RETURN(auto lock, fs.lock_dir(dir));

  WalRecovery recovery(dir, fs);
  auto read_metadata = recovery.read_checkpoint_metadata();
  if (!read_metadata.ok() && read_metadata.error().kind() != Error::Kind::Serialization) {
    return std::move(read_metadata).error();
  }
  const bool damaged_metadata = !read_metadata.ok();
  std::vector<OpenNote> notes;
  const std::optional<CheckpointMetadata> checkpoint =
      damaged_metadata ? std::nullopt : std::move(read_metadata).value();

  // The graph image the log goes on from: the one the metadata names, else
  // the newest by the log position written inside it (one written when the
  // metadata naming it was not, or is damaged): each holds the log up to
  // where it goes on. Every other image must bear the name of its own
  // position, so that the files its name marks as covered (or as older
  // images) are what it covers: one that does not is refused by name.
  VELMORA_ASSIGN_OR_RETURN(std::vector<uint64_t> image_names, image_sequences(fs, dir));
  const bool named = checkpoint && checkpoint->image;
  if ((!image_names.empty() || named) && (!options.load_image || !options.image_start)) {
    return Error::internal("the log directory holds a graph image that nothing loads");
  }
  std::optional<uint64_t> image_sequence;
  if (named) image_sequence = checkpoint->image->start.sequence;
  std::optional<LogPosition> newest_start;
  for (uint64_t sequence : image_names) {
    if (named && sequence == *image_sequence) continue;  // the load checks it
    const std::string path = join_path(dir, image_file_name(sequence));
    VELMORA_ASSIGN_OR_RETURN(LogPosition at, options.image_start(path));
    if (at.sequence != sequence) return misnamed_image(path, sequence, at);
    if (!named && (!newest_start || before(*newest_start, at))) {
      newest_start = at;
      image_sequence = sequence;
    }
  }
  if (damaged_metadata) {
    const std::string from = image_sequence ? "the graph image " +
                                                  common::quote(join_path(dir, image_file_name(*image_sequence))) +
                                                  " and the log after it"
                                            : std::string("the log alone");
    const std::string path = join_path(dir, kCheckpointFileName);
    std::string message = "Damaged checkpoint metadata in " + common::quote(path) + ": " +
                          read_metadata.error().to_string() + "; recovering from " + from + " and writing it anew";
    common::emit_diagnostic(common::DiagnosticLevel::Warn, kRecoveryTarget, message);
    notes.push_back(OpenNote{OpenNote::Kind::MetadataRewritten, path, 0, std::move(message)});
  }
  std::optional<ImageRef> image;
  if (image_sequence) {
    const std::string path = join_path(dir, image_file_name(*image_sequence));
    std::optional<uint64_t> length;
    if (named) {
      length = checkpoint->image->length;
    } else {
      VELMORA_ASSIGN_OR_RETURN(FileStatus status, fs.stat(path));
      length = status.size;
    }
    VELMORA_ASSIGN_OR_RETURN(LogPosition start, options.load_image(path, named ? length : std::nullopt));
    if (named && start != checkpoint->image->start) {
      return image_corruption(path, "goes on at " + position_text(start) + " where " +
                                        std::string(kCheckpointFileName) + " records file " +
                                        std::to_string(checkpoint->image->start.sequence) + " byte " +
                                        std::to_string(checkpoint->image->start.offset));
    }
    // Read whole, it must still go on where its first lines said (and
    // where its name says): the files removed below are those it covers.
    if (start.sequence != *image_sequence) return misnamed_image(path, *image_sequence, start);
    image = ImageRef{start, *length};
  }
  const std::optional<LogPosition> start = image ? std::optional<LogPosition>(image->start) : std::nullopt;
  VELMORA_ASSIGN_OR_RETURN(RecoveredLog recovered, options.replay
                                                       ? recovery.recover_internal(checkpoint, options.replay, start)
                                                       : recovery.recover_internal(checkpoint, start));
  // What a writer that died before renaming left (nothing else writes here
  // now), once the log opens: an opening it refuses changes nothing.
  remove_leftover_temps(fs, dir);

  // Written again below, so that the next opening does not take the file
  // for emptied once more (see emptied_log_file).
  bool restamp = false;
  if (std::optional<std::string> emptied = emptied_log_file(fs, dir, checkpoint)) {
    std::string message = "The log file " + common::quote(*emptied) +
                          " is empty, but it was written to after " + std::string(kCheckpointFileName) +
                          " recorded it empty: the records written to it are gone (something emptied the file), "
                          "and the graph opens without them";
    common::emit_diagnostic(common::DiagnosticLevel::Warn, kRecoveryTarget, message);
    notes.push_back(OpenNote{OpenNote::Kind::LogEmptied, *emptied, 0, std::move(message)});
    restamp = true;
  }

  // Files after the end of the log (a rotation a power loss seems to have
  // cut short) are taken out of it, the newest first and each durably, so
  // that whatever a death leaves on the way is still a run of them after
  // that end. The rule may guess wrong (the older file damaged otherwise):
  // one that holds bytes is set aside, not deleted, with a copy of the file
  // the log now ends in as it stood, so that nothing is lost for good.
  std::optional<SetAside> aside;
  for (const RecoveredLog::Dropped& dropped : recovered.dropped) {
    if (aside || dropped.size == 0) continue;
    VELMORA_ASSIGN_OR_RETURN(aside, SetAside::make(fs, dir));
    if (recovered.newest) VELMORA_TRY(aside->copy(join_path(dir, log_file_name(recovered.newest->sequence))));
  }
  for (auto it = recovered.dropped.rbegin(); it != recovered.dropped.rend(); ++it) {
    const std::string size = std::to_string(it->size) + (it->size == 1 ? " byte" : " bytes");
    std::string message;
    if (it->size == 0) {
      VELMORA_TRY(fs.remove_file(it->path));
      VELMORA_TRY(fs.sync_dir(dir));
      message = "Removed the empty log file " + common::quote(it->path) + ": " + it->why;
    } else {
      VELMORA_TRY(aside->move(it->path));
      message = "Set the log file " + common::quote(it->path) + " (" + size + ") aside in " +
                common::quote(aside->folder()) + ": " + it->why +
                ", so none of it had reached the disk before the files it follows, as far as opening can tell; "
                "the folder also keeps the file the log now ends in as it stood, and nothing reads it";
    }
    notes.push_back(OpenNote{OpenNote::Kind::TailCut, it->path, it->size, std::move(message)});
  }

  if (recovered.damaged_tail) {
    const RecoveredLog::Tail& tail = *recovered.damaged_tail;
    VELMORA_ASSIGN_OR_RETURN(auto file, fs.open_append(tail.path));
    VELMORA_ASSIGN_OR_RETURN(uint64_t size, file->size());
    VELMORA_TRY(file->truncate(tail.valid_end));
    VELMORA_TRY(file->sync());
    restamp = restamp || (tail.valid_end == 0 && checkpoint && checkpoint->log_length == uint64_t{0} &&
                          tail.path == join_path(dir, log_file_name(checkpoint->log_sequence)));
    if (size > tail.valid_end) {
      const uint64_t cut = size - tail.valid_end;
      std::string message = "Cut " + std::to_string(cut) + (cut == 1 ? " byte" : " bytes") +
                            " off the end of the log file " + common::quote(tail.path) + " after byte " +
                            std::to_string(tail.valid_end) + (cut == 1 ? ": it" : ": they") +
                            " held no whole record, as a write cut short by a crash leaves";
      if (!tail.damage.empty()) message += " (" + tail.damage + ")";
      notes.push_back(OpenNote{OpenNote::Kind::TailCut, tail.path, cut, std::move(message)});
    }
  }


  auto writer = std::make_shared<WalManager>(Token{}, dir, options, fs, std::move(lock),
                                            recovered.highest_sequence.value_or(0));
  writer->since_image_ = recovered.bytes_read;
  if (image) writer->image_length_ = image->length;
  {
    std::lock_guard guard(writer->active_mutex_);
    {
      std::lock_guard meta_guard(writer->meta_mutex_);
      writer->metadata_ = checkpoint;
    }
    VELMORA_TRY(writer->ensure_active_locked());
    // An empty newest file (a rotation cut short, or a torn first frame cut
    // back) is linked to the file before it like any rotated file.
    if (writer->active_->file_end == 0 && recovered.before_newest &&
        recovered.newest->sequence == writer->active_->sequence) {
      VELMORA_TRY(writer->start_file_locked(
          PreviousLogFile{recovered.before_newest->sequence, recovered.before_newest->length}));
    }
  }
  if (recovered.discarded_pending) {
    VELMORA_TRY(writer->log(TxAbort{common::kSystemTx}));
    VELMORA_TRY(writer->sync());
    const std::string path = recovered.newest ? join_path(dir, log_file_name(recovered.newest->sequence)) : dir;
    const uint64_t n = recovered.discarded_records;
    notes.push_back(OpenNote{OpenNote::Kind::UncommittedDropped, path, n,
                             "Left out " + std::to_string(n) + (n == 1 ? " record" : " records") +
                                 " at the end of the log in " + common::quote(path) +
                                 " that no commit record follows (a change cut short by a crash, never "
                                 "acknowledged); " +
                                 (n == 1 ? "it is" : "they are") + " marked as rolled back"});
  }
  // Metadata that records the active file's length marks the log as one
  // this writer keeps (every later file begins with a link to the one before
  // it); a log without it, or with metadata written before the length was
  // recorded, gets it now, as does one whose image it does not name (found
  // after a damage or a death before it was named), and one whose file it
  // finds emptied or cut back to nothing (else the next opening would take
  // that file for emptied again). The bytes it records are made durable first.
  if (!checkpoint || !checkpoint->log_length || (image && !named) || restamp) {
    std::lock_guard guard(writer->active_mutex_);
    VELMORA_TRY(writer->sync_locked());
    CheckpointMetadata meta = checkpoint.value_or(CheckpointMetadata{common::EpochId(0), 0, 0, common::kSystemTx});
    meta.log_sequence = writer->active_->sequence;
    meta.timestamp_ms = now_unix_ms();
    meta.log_length = writer->active_->file_end;
    meta.image = image;
    std::lock_guard meta_guard(writer->meta_mutex_);
    VELMORA_TRY(writer->write_metadata_locked(meta));
  }
  // What an earlier removal left, a crash cutting it short.
  if (image) writer->remove_covered(*image);
  return OpenedLog{std::move(writer), checkpoint, std::move(recovered.records), std::move(notes)};
}

WalManager::WalManager(Token, std::string dir, const WalOptions& options, FileSystem& fs,
                       std::unique_ptr<DirectoryLock> lock, uint64_t sequence)
    : durability_(options.durability),
      max_log_size_(options.max_log_size),
      dir_(std::move(dir)),
      fs_(fs),
      dir_lock_(std::move(lock)),
      last_sync_(sync_clock()),
      current_sequence_(sequence) {
  if (durability_.mode == WalDurability::Mode::Batch && durability_.in_background) {
    background_ = std::make_unique<LogThread>(std::chrono::milliseconds(durability_.interval_ms), nullptr, dir_);
  }
}

WalManager::~WalManager() {
  // In a forked child the lock may have been held by a thread that is gone
  // there, and the buffer holds the opener's frames: leave both alone.
  // The thread that forces in the background is not there in a forked child.
  if (!opener_.is_current()) LogThread::abandon(std::move(background_));
  if (!opener_.is_current() && fs_.shared_after_fork()) return;
  bool failed = false;
  {
    std::lock_guard lock(active_mutex_);
    // Hands what is buffered to the operating system, without a sync; nothing
    // is written after a failure.
    if (active_ && !poisoned_) (void)hand_over_locked(*active_);
    failed = poisoned_.has_value();
    // The space set aside past the end of a file made ahead is given back
    // (cutting a file at its own length drops it, and nothing else).
    if (active_ && active_->reserved && !failed) {
      if (Result<uint64_t> size = active_->file->size(); size.ok()) (void)active_->file->truncate(*size);
    }
  }
  // A forcing or rotation in progress ends before the files are let go.
  background_.reset();
  // A file made ahead and never used goes, so that the next opening finds
  // the log as it was left (a death leaves it, empty: opening goes on in it).
  std::lock_guard lock(next_mutex_);
  if (next_ && !failed && next_->sequence > current_sequence_.load()) {
    const std::string path = next_->path;
    next_.reset();
    if (fs_.remove_file(path).ok()) (void)fs_.sync_dir(dir_);
  }
}

Status WalManager::check_process() const {
  if (!opener_.is_current() && fs_.shared_after_fork()) return opener_.forked_error();
  return {};
}

std::optional<uint64_t> WalManager::sequence_from_path(std::string_view path) {
  return wal::sequence_from_path(path);
}

std::optional<uint64_t> WalManager::last_checkpoint() const {
  std::lock_guard lock(checkpoint_mutex_);
  return last_checkpoint_;
}

std::optional<Error> WalManager::poisoned() const {
  std::lock_guard lock(active_mutex_);
  if (!poisoned_ && background_ && background_->failed() && opener_.is_current()) return background_->failure();
  return poisoned_;
}

Result<WalManager::LogFile> WalManager::open_log_file(uint64_t sequence) {
  LogFile out;
  out.path = join_path(dir_, log_file_name(sequence));
  out.sequence = sequence;
  VELMORA_ASSIGN_OR_RETURN(out.file, fs_.open_append(out.path));
  VELMORA_ASSIGN_OR_RETURN(out.file_end, out.file->size());
  out.bytes = out.file_end;
  out.buffer.reserve(kWriteBufferSize);
  return out;
}

Status WalManager::ensure_active_log() {
  VELMORA_TRY(check_process());
  std::lock_guard lock(active_mutex_);
  if (poisoned_) return *poisoned_;
  return ensure_active_locked();
}

Status WalManager::ensure_active_locked() {
  if (active_) return {};
  VELMORA_ASSIGN_OR_RETURN(LogFile file, open_log_file(current_sequence_.load()));
  // The new file's directory entry must be durable before its frames count.
  if (auto st = fs_.sync_dir(dir_); !st.ok()) return poison_locked(std::move(st).error());
  if (background_) background_->set_target(file.file);
  active_ = std::move(file);
  return {};
}

Status WalManager::poison_locked(Error error) {
  if (!poisoned_) poisoned_ = error;
  return error;
}

Status WalManager::check_background_locked() {
  if (poisoned_) return *poisoned_;
  if (background_ && background_->failed() && opener_.is_current()) {
    if (auto failure = background_->failure()) return poison_locked(std::move(*failure));
  }
  return {};
}

void WalManager::reset_sync_counters_locked() {
  records_since_sync_.store(0);
  last_sync_ = sync_clock();
}

Status WalManager::hand_over_locked(LogFile& file) {
  if (file.buffer.empty()) return {};
  size_t written = 0;
  Status st = write_all(*file.file, file.buffer, &written);
  if (!st.ok()) {
    // Cut a partly written frame back so that nothing can follow it; the
    // writer is poisoned either way, and recovery drops a torn tail.
    if (written > 0) (void)file.file->truncate(file.file_end);
    file.buffer.clear();
    return poison_locked(std::move(st).error());
  }
  file.file_end += file.buffer.size();
  file.buffer.clear();
  return {};
}

Status WalManager::sync_locked() {
  VELMORA_TRY(check_background_locked());
  // The files before the active one first: a rotation the log's thread has
  // not finished yet is finished before the active file is forced.
  if (background_ && opener_.is_current()) {
    if (Status st = background_->drain(); !st.ok()) return poison_locked(std::move(st).error());
  }
  if (active_) {
    VELMORA_TRY(hand_over_locked(*active_));
    if (auto st = active_->file->sync(); !st.ok()) return poison_locked(std::move(st).error());
  }
  reset_sync_counters_locked();
  return {};
}

Status WalManager::log(const WalRecord& record) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(active_mutex_);
  return append_locked(std::span<const WalRecord>(&record, 1), false);
}

Status WalManager::log_group(std::span<const WalRecord> records) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(active_mutex_);
  return append_locked(records, true);
}

Status WalManager::append_locked(std::span<const WalRecord> records, bool group) {
  VELMORA_TRY(check_background_locked());
  VELMORA_TRY(ensure_active_locked());
  LogFile& file = *active_;

  const size_t start = file.buffer.size();
  const uint64_t offset = file.file_end + start;
  bool has_commit = false;
  for (const WalRecord& record : records) {
    if (auto st = append_frame(record, file.buffer); !st.ok()) {
      file.buffer.resize(start);
      return st;
    }
    has_commit = has_commit || is_commit(record);
  }
  file.bytes += file.buffer.size() - start;
  since_image_.fetch_add(file.buffer.size() - start, std::memory_order_relaxed);
  return finish_append_locked(offset, records.size(), has_commit, group);
}

Status WalManager::log_frames(std::string_view frames, uint64_t records) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(active_mutex_);
  VELMORA_TRY(check_background_locked());
  VELMORA_TRY(ensure_active_locked());
  LogFile& file = *active_;
  const uint64_t offset = file.file_end + file.buffer.size();
  if (file.buffer.empty()) {
    size_t written = 0;
    if (Status st = write_all(*file.file, frames, &written); !st.ok()) {
      if (written > 0) (void)file.file->truncate(file.file_end);
      return poison_locked(std::move(st).error());
    }
    file.file_end += frames.size();
  } else {
    file.buffer.append(frames);
  }
  file.bytes += frames.size();
  since_image_.fetch_add(frames.size(), std::memory_order_relaxed);
  return finish_append_locked(offset, records, true, true);
}

Status WalManager::finish_append_locked(uint64_t offset, uint64_t records, bool has_commit, bool group) {
  LogFile& file = *active_;
  // A call that fails after its frames reached the file (from `offset` on)
  // cuts them off again, so that a failed append leaves nothing a later
  // recovery would replay.
  auto cut_back = [&](Status st) {
    if (active_ && active_->file_end > offset) {
      (void)active_->file->truncate(offset);
      active_->file_end = offset;
    }
    return st;
  };
  const uint64_t bytes = file.bytes;
  const uint64_t pending = records_since_sync_.fetch_add(records) + records;

  if (background_ && opener_.is_current()) {
    // The frames go to the operating system now; the disk is waited for by
    // the log's thread, never by this call: at once after max_records, else
    // once the interval since its last forcing has passed (it keeps the time
    // itself, so that a database that goes quiet is forced too).
    const bool must_sync = pending >= durability_.max_records;
    const bool handed = must_sync || group || has_commit || bytes >= max_log_size_ ||
                        file.buffer.size() >= kWriteBufferSize;
    if (handed) {
      if (Status st = hand_over_locked(file); !st.ok()) return cut_back(std::move(st));
    }
    if (must_sync) {
      reset_sync_counters_locked();
      background_->force_now();
    } else if (handed) {
      background_->mark_unforced();
    }
    // The records are in the log now: a rotation that fails poisons the
    // writer for later calls.
    if (bytes >= max_log_size_) {
      (void)rotate_when_ready_locked();
    } else if (bytes >= max_log_size_ / 2) {
      ask_next_file_locked();
    }
    return {};
  }
  bool must_sync = false;
  switch (durability_.mode) {
    case WalDurability::Mode::CommitSync: must_sync = has_commit; break;
    case WalDurability::Mode::Batch: {
      const auto elapsed = sync_clock() - last_sync_;
      must_sync = pending >= durability_.max_records ||
                  elapsed >= std::chrono::milliseconds(durability_.interval_ms);
      break;
    }
    case WalDurability::Mode::FlushOnly: break;
  }
  if (must_sync || bytes >= max_log_size_) {
    // Before a rotation too: the old file is made durable before frames go
    // to the next one, so that a crash can only tear the newest file.
    if (Status st = sync_locked(); !st.ok()) return cut_back(std::move(st));
  } else if (group || has_commit || durability_.mode == WalDurability::Mode::FlushOnly ||
             file.buffer.size() >= kWriteBufferSize) {
    if (Status st = hand_over_locked(file); !st.ok()) return cut_back(std::move(st));
  }
  // The records are in the log now: a rotation that fails leaves the old file
  // active (the next append tries again) or poisons the writer for later calls.
  if (bytes >= max_log_size_) (void)rotate_locked();
  return {};
}

Status WalManager::rotate_locked() {
  // A file made ahead for the next sequence is the one to go on in.
  const bool threaded = background_ && opener_.is_current();
  std::optional<LogFile> ahead;
  uint64_t sequence = 0;
  if (threaded) {
    ahead = take_next_file_locked(true);
    sequence = current_sequence_.load();
  } else {
    sequence = current_sequence_.fetch_add(1) + 1;
  }
  LogFile next;
  if (ahead) {
    next = std::move(*ahead);
  } else {
    VELMORA_ASSIGN_OR_RETURN(next, open_log_file(sequence));
  }
  // The old file is synced (see finish_append_locked): its length is final.
  const PreviousLogFile link{active_->sequence, active_->file_end};
  next.bytes = 0;
  active_ = std::move(next);
  if (threaded) background_->set_target(active_->file);
  VELMORA_TRY(start_file_locked(link));
  // The metadata names the new file, so that losing it is noticed too. The
  // earlier metadata stays true if this fails: nothing depends on it.
  const uint64_t length = active_->file_end;
  (void)update_metadata(CheckpointMetadata{common::EpochId(0), 0, now_unix_ms(), common::kSystemTx},
                        [&](CheckpointMetadata& meta) {
                          meta.log_sequence = sequence;
                          meta.log_length = length;
                        });
  return {};
}

void WalManager::ask_next_file_locked() {
  const uint64_t sequence = current_sequence_.load() + 1;
  if (next_asked_for_ == sequence) return;
  next_asked_for_ = sequence;
  // The log may go past `sequence` before this runs or while it does (a
  // rotation that found no file made ahead makes it itself): the file is
  // then the log's, and left as it is.
  auto wanted = [this, sequence] { return current_sequence_.load() < sequence; };  // under next_mutex_
  background_->post([this, sequence, wanted]() -> Status {
    {
      std::lock_guard lock(next_mutex_);
      if (!wanted()) return {};
    }
    Result<LogFile> made = open_log_file(sequence);
    Status st = made.ok() ? Status() : Status(made.error());
    // Nobody wrote to it yet: a file of this name with bytes in it is none
    // this log made ahead, and is not gone on in.
    if (st.ok() && made->file_end != 0) st = Error::internal("the next log file is not empty");
    // Its blocks allocated now, so that the writes filling it and their
    // forcing never wait for the file system to find space.
    if (st.ok()) {
      made->file->reserve(max_log_size_);
      made->reserved = true;
    }
    if (st.ok()) st = fs_.sync_dir(dir_);
    std::lock_guard lock(next_mutex_);
    if (!wanted()) return {};
    if (st.ok()) {
      next_ = std::move(made).value();
    } else {
      next_failed_ = true;  // the rotation then makes it itself, and reports its failure
    }
    return {};
  });
}

std::optional<WalManager::LogFile> WalManager::take_next_file_locked(bool claim) {
  std::lock_guard lock(next_mutex_);
  // Making it failed: asked for again by the next ask.
  if (std::exchange(next_failed_, false)) next_asked_for_ = 0;
  const uint64_t sequence = current_sequence_.load() + 1;
  std::optional<LogFile> out = std::move(next_);
  next_.reset();
  if (out && out->sequence != sequence) out.reset();
  // Moved on under next_mutex_, so that a file the thread is still making
  // for this sequence is never handed out as made ahead.
  if (out || claim) current_sequence_.store(sequence);
  return out;
}

Status WalManager::rotate_when_ready_locked() {
  if (std::optional<LogFile> next = take_next_file_locked(true)) return switch_to_locked(std::move(*next), true);
  // Not made yet (the thread is busy, as with a forcing that the disk holds
  // up), or making it failed: the file is made here, which waits for no
  // disk, and the thread makes its directory entry durable.
  const uint64_t sequence = current_sequence_.load();
  Result<LogFile> made = open_log_file(sequence);
  if (made.ok() && made->file_end == 0) return switch_to_locked(std::move(made).value(), false);
  // It cannot be opened, or holds bytes that are none of this log's: as
  // without a thread (which reports the failure, or goes on in the file).
  {
    std::lock_guard lock(next_mutex_);
    current_sequence_.store(sequence - 1);
  }
  VELMORA_TRY(sync_locked());
  return rotate_locked();
}

Status WalManager::switch_to_locked(LogFile next, bool entry_durable) {
  VELMORA_TRY(hand_over_locked(*active_));
  const PreviousLogFile link{active_->sequence, active_->file_end};
  std::shared_ptr<WritableFile> old = active_->file;
  next.bytes = 0;
  active_ = std::move(next);
  std::string frame;
  VELMORA_TRY(append_frame(link, frame));
  size_t written = 0;
  if (Status st = write_all(*active_->file, frame, &written); !st.ok()) {
    if (written > 0) (void)active_->file->truncate(0);
    return poison_locked(std::move(st).error());
  }
  active_->file_end = frame.size();
  active_->bytes = frame.size();
  // The old file whole on the disk first, then the new one's link and (for
  // a file made here) its directory entry: only then is the new file forced
  // by the thread, and named in checkpoint.meta (the earlier metadata stays
  // true if that fails: nothing depends on it).
  rotation_ = background_->post([this, old = std::move(old), file = active_->file, sequence = active_->sequence,
                                 length = active_->file_end, entry_durable]() mutable -> Status {
    VELMORA_TRY(old->sync());
    old.reset();
    VELMORA_TRY(file->sync());
    if (!entry_durable) VELMORA_TRY(fs_.sync_dir(dir_));
    background_->set_target(file);
    (void)update_metadata(CheckpointMetadata{common::EpochId(0), 0, now_unix_ms(), common::kSystemTx},
                          [&](CheckpointMetadata& meta) {
                            meta.log_sequence = sequence;
                            meta.log_length = length;
                          });
    return {};
  });
  // The file after it is made while this one fills, so that it is normally
  // ready when this one is full.
  ask_next_file_locked();
  return {};
}

Status WalManager::start_file_locked(const PreviousLogFile& link) {
  LogFile& file = *active_;
  if (file.file_end != 0 || !file.buffer.empty()) return {};
  std::string frame;
  VELMORA_TRY(append_frame(link, frame));
  size_t written = 0;
  Status st = write_all(*file.file, frame, &written);
  if (st.ok()) st = file.file->sync();
  if (st.ok()) st = fs_.sync_dir(dir_);
  if (!st.ok()) {
    if (written > 0) (void)file.file->truncate(0);
    return poison_locked(std::move(st).error());
  }
  file.file_end = frame.size();
  file.bytes += frame.size();
  return {};
}

template <class Change>
Status WalManager::update_metadata(const CheckpointMetadata& base, Change&& change) {
  std::lock_guard lock(meta_mutex_);
  CheckpointMetadata meta = metadata_.value_or(base);
  change(meta);
  return write_metadata_locked(meta);
}

Status WalManager::write_metadata_locked(const CheckpointMetadata& meta) {
  const std::string bytes = encode_checkpoint_metadata(meta);
  const std::string temp = join_path(dir_, kCheckpointTempFileName);
  {
    VELMORA_ASSIGN_OR_RETURN(auto file, fs_.create_truncate(temp));
    VELMORA_TRY(write_all(*file, bytes));
    VELMORA_TRY(file->sync());
  }
  VELMORA_TRY(fs_.rename(temp, join_path(dir_, kCheckpointFileName)));
  VELMORA_TRY(fs_.sync_dir(dir_));
  metadata_ = meta;
  return {};
}

Status WalManager::sync() {
  VELMORA_TRY(check_process());
  std::lock_guard lock(active_mutex_);
  if (poisoned_) return *poisoned_;
  return sync_locked();
}

Status WalManager::checkpoint(common::TxId tx, common::EpochId epoch) {
  VELMORA_TRY(check_process());
  {
    std::lock_guard lock(active_mutex_);
    const WalRecord record = Checkpoint{tx};
    VELMORA_TRY(append_locked(std::span<const WalRecord>(&record, 1), false));
    VELMORA_TRY(sync_locked());
    CheckpointMetadata meta{epoch, active_->sequence, now_unix_ms(), tx, active_->file_end};
    std::lock_guard meta_lock(meta_mutex_);
    if (metadata_) meta.image = metadata_->image;  // the log still goes on from the same image
    VELMORA_TRY(write_metadata_locked(meta));
  }
  std::lock_guard lock(checkpoint_mutex_);
  last_checkpoint_ = epoch.value;
  return {};
}

Result<LogPosition> WalManager::start_image() {
  VELMORA_TRY(check_process());
  std::lock_guard lock(active_mutex_);
  if (poisoned_) return *poisoned_;
  VELMORA_TRY(ensure_active_locked());
  VELMORA_TRY(sync_locked());
  const uint64_t before = active_->sequence;
  VELMORA_TRY(rotate_locked());
  if (active_->sequence == before) return Error::internal("the log did not move on to a new file");
  cut_since_ = since_image_.load(std::memory_order_relaxed);
  return LogPosition{active_->sequence, active_->file_end};
}

Result<std::optional<LogPosition>> WalManager::try_start_image() {
  if (!background_) {
    VELMORA_ASSIGN_OR_RETURN(LogPosition at, start_image());
    return std::optional<LogPosition>(at);
  }
  VELMORA_TRY(check_process());
  std::lock_guard lock(active_mutex_);
  VELMORA_TRY(check_background_locked());
  VELMORA_TRY(ensure_active_locked());
  std::optional<LogFile> next = take_next_file_locked(false);
  if (!next) {
    // Not made yet (or making it failed: asked for again).
    ask_next_file_locked();
    return std::optional<LogPosition>();
  }
  VELMORA_TRY(switch_to_locked(std::move(*next), true));
  image_cut_ = rotation_;
  cut_since_ = since_image_.load(std::memory_order_relaxed);
  return std::optional<LogPosition>(LogPosition{active_->sequence, active_->file_end});
}

Status WalManager::image_cut_on_disk() {
  std::shared_ptr<LogThread::Ticket> cut;
  {
    std::lock_guard lock(active_mutex_);
    cut = std::exchange(image_cut_, nullptr);
  }
  if (!cut) return {};
  return background_->wait(cut);
}

void WalManager::settle() {
  if (background_ && opener_.is_current()) (void)background_->drain();
}

uint64_t WalManager::bytes_logged() const {
  std::lock_guard lock(active_mutex_);
  return since_image_.load(std::memory_order_relaxed) + imaged_bytes_;
}

Status WalManager::record_image(const ImageRef& image, common::EpochId epoch, common::TxId tx) {
  VELMORA_TRY(check_process());
  auto record = [&](uint64_t sequence, uint64_t length) {
    return update_metadata(CheckpointMetadata{epoch, 0, 0, tx}, [&](CheckpointMetadata& meta) {
      meta.epoch = epoch;
      meta.tx_id = tx;
      meta.log_sequence = sequence;
      meta.timestamp_ms = now_unix_ms();
      meta.log_length = length;
      meta.image = image;
    });
  };
  if (background_ && opener_.is_current()) {
    // The active file is forced, and the metadata written, by the log's
    // thread after the rotations posted before: appends go on meanwhile.
    Status recorded;
    std::shared_ptr<LogThread::Ticket> ticket;
    {
      std::lock_guard lock(active_mutex_);
      VELMORA_TRY(check_background_locked());
      VELMORA_TRY(ensure_active_locked());
      VELMORA_TRY(hand_over_locked(*active_));
      ticket = background_->post([&, file = active_->file, sequence = active_->sequence,
                                  length = active_->file_end]() -> Status {
        VELMORA_TRY(file->sync());
        recorded = record(sequence, length);
        return {};
      });
    }
    VELMORA_TRY(background_->wait(ticket));
    VELMORA_TRY(recorded);
  }
  {
    std::lock_guard lock(active_mutex_);
    if (!background_ || !opener_.is_current()) {
      if (poisoned_) return *poisoned_;
      VELMORA_TRY(ensure_active_locked());
      VELMORA_TRY(sync_locked());
      VELMORA_TRY(record(active_->sequence, active_->file_end));
    }
    image_length_.store(image.length, std::memory_order_relaxed);
    // What was logged since the image began (in its file and any after it)
    // stays to be counted.
    const uint64_t covered = std::min(cut_since_, since_image_.load(std::memory_order_relaxed));
    since_image_.fetch_sub(covered, std::memory_order_relaxed);
    imaged_bytes_ += covered;
    cut_since_ = 0;
  }
  remove_covered(image);
  return {};
}

void WalManager::remove_covered(const ImageRef& image) {
  auto names = fs_.list_dir(dir_);
  if (!names.ok()) return;
  bool removed = false;
  for (const std::string& name : *names) {
    const std::optional<uint64_t> log = log_file_sequence(name);
    const std::optional<uint64_t> other = image_sequence_from_name(name);
    const bool covered = log && *log < image.start.sequence;
    if (covered || (other && *other != image.start.sequence) || is_image_temp_name(name)) {
      removed = fs_.remove_file(join_path(dir_, name)).ok() || removed;
    }
  }
  if (removed) (void)fs_.sync_dir(dir_);
}

std::vector<std::string> WalManager::log_files() const {
  auto names = fs_.list_dir(dir_);
  if (!names.ok()) return {};
  std::vector<std::string> out;
  for (const auto& entry : sorted_log_files(std::move(names).value())) out.push_back(join_path(dir_, entry.name));
  return out;
}

}  // namespace velmora::wal
