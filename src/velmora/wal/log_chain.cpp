#include "velmora/wal/log_chain.h"

#include "velmora/common/text.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/log_files.h"

namespace velmora::wal {

using common::Error;
using common::Result;
using common::Status;

namespace {

Error chain_corruption(const std::string& path, const std::string& what) {
  return Error::storage(common::StorageError{common::StorageError::Kind::Corruption,
                                             "WAL corruption detected in " + common::quote(path) + ": " + what});
}

std::string quoted_name(uint64_t sequence) { return common::quote(log_file_name(sequence)); }

}  // namespace

LogChain::LogChain(std::string dir, const std::optional<CheckpointMetadata>& checkpoint,
                   std::optional<LogPosition> start)
    : dir_(std::move(dir)), checkpoint_(checkpoint), start_(start) {}

Result<uint64_t> LogChain::begin_file(const std::string& path, uint64_t sequence, uint64_t size) {
  path_ = path;
  sequence_ = sequence;
  linked_ = false;
  if (!start_ || !read_.empty()) return uint64_t{0};
  if (sequence != start_->sequence) {
    start_file_absent_ = true;
    return uint64_t{0};
  }
  if (size < start_->offset) {
    return chain_corruption(path, "holds " + std::to_string(size) + " bytes where recovery starts at byte " +
                                std::to_string(start_->offset));
  }
  // Read from the middle of a file, the log is one this writer made.
  if (start_->offset > 0) linked_seen_ = true;
  return start_->offset;
}

Status LogChain::first_frame(const WalRecord& record) {
  const auto* link = std::get_if<PreviousLogFile>(&record);
  if (!link) {
    if (read_.empty()) {
      if (!start_file_absent_) return {};
      return chain_corruption(join_path(dir_, log_file_name(start_->sequence)),
                        "missing; recovery starts at byte " + std::to_string(start_->offset) + " of it and " +
                            quoted_name(sequence_) + " does not continue the log from there");
    }
    // Since this writer links every file it starts, a file without a link
    // after one that had it (or after the file that the metadata names, or
    // anywhere after a start position) is none of this log's.
    const bool must_link = linked_seen_ || start_ ||
                           (checkpoint_ && checkpoint_->log_length && sequence_ > checkpoint_->log_sequence);
    if (!must_link) return {};
    return chain_corruption(path_, "not part of the log: it does not continue " + quoted_name(read_.back().sequence) +
                                 " (it does not begin with a record of the file before it)");
  }
  linked_ = linked_seen_ = true;
  const std::string named = quoted_name(link->sequence);
  if (read_.empty() && start_) {
    // At the start file itself (read from offset 0) the link names the file
    // before it, which is not read; a later file continues the start position.
    const bool ok = !start_file_absent_ ? link->sequence + 1 == start_->sequence
                                        : link->sequence == start_->sequence && link->length == start_->offset;
    if (ok) return {};
    return chain_corruption(path_, "continues " + named + " after its " + std::to_string(link->length) +
                                 " bytes, not the log from byte " + std::to_string(start_->offset) + " of " +
                                 quoted_name(start_->sequence) + " where recovery starts");
  }
  const FileRead* before = read_.empty() ? nullptr : &read_.back();
  if (!before || before->sequence < link->sequence) {
    return chain_corruption(join_path(dir_, log_file_name(link->sequence)),
                      "missing; " + quoted_name(sequence_) + " continues the log after its " +
                          std::to_string(link->length) + " bytes");
  }
  if (before->sequence > link->sequence) {
    return chain_corruption(before->path, "not part of the log; " + quoted_name(sequence_) + " continues " + named);
  }
  if (before->length != link->length) {
    return chain_corruption(before->path, "holds " + std::to_string(before->length) + " bytes of whole frames where " +
                                        std::to_string(link->length) + " were written; " + quoted_name(sequence_) +
                                        " continues after them");
  }
  return {};
}

Status LogChain::end_file(uint64_t valid_end, bool any_frame) {
  // Covered bytes of a file that is gone, and nothing continues it.
  if (read_.empty() && start_file_absent_ && !any_frame && start_->offset > 0) {
    return chain_corruption(join_path(dir_, log_file_name(start_->sequence)),
                      "missing; recovery starts at byte " + std::to_string(start_->offset) + " of it");
  }
  read_.push_back(FileRead{path_, sequence_, valid_end});
  return {};
}

Status LogChain::finish() const {
  if (start_ && start_->offset > 0 && read_.empty()) {
    return chain_corruption(join_path(dir_, log_file_name(start_->sequence)),
                      "missing; recovery starts at byte " + std::to_string(start_->offset) + " of it");
  }
  // The file the metadata names must hold at least the bytes it records
  // (unless it lies before the start position).
  if (!checkpoint_ || !checkpoint_->log_length) return {};
  if (start_ && checkpoint_->log_sequence < start_->sequence) return {};
  const std::string recorded =
      std::string(kCheckpointFileName) + " recorded " + std::to_string(*checkpoint_->log_length);
  for (const FileRead& f : read_) {
    if (f.sequence != checkpoint_->log_sequence) continue;
    if (f.length >= *checkpoint_->log_length) return {};
    return chain_corruption(f.path, "holds " + std::to_string(f.length) + " bytes of whole frames where " + recorded);
  }
  return chain_corruption(join_path(dir_, log_file_name(checkpoint_->log_sequence)), "missing; " + recorded + " bytes of it");
}

std::optional<LogChain::FileRead> LogChain::before_newest() const {
  if (read_.size() > 1) return read_[read_.size() - 2];
  if (read_.size() == 1 && start_file_absent_) {
    return FileRead{join_path(dir_, log_file_name(start_->sequence)), start_->sequence, start_->offset};
  }
  return std::nullopt;
}

}  // namespace velmora::wal
