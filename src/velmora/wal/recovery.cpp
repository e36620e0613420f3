#include "velmora/wal/recovery.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <type_traits>

#include "velmora/common/diagnostics.h"
#include "velmora/common/text.h"
#include "velmora/wal/frame_reader.h"
#include "velmora/wal/frame_reader_ahead.h"
#include "velmora/wal/frame_scan.h"
#include "velmora/wal/log_files.h"

namespace velmora::wal {

using common::Error;
using common::Result;
using common::Status;

namespace {
// Enough for four varints of the longest form and the extensions.
constexpr size_t kMetadataReadLimit = 256;

// Log files with this much to read have their frames decoded on threads
// beside the reading one.
constexpr uint64_t kDecodeAheadFrom = uint64_t{4} << 20;
constexpr unsigned kDecoders = 3;

std::string damage_text(const std::string& path, const std::string& what) {
  return "WAL corruption detected in " + common::quote(path) + ": " + what;
}

std::string damage_message(const std::string& path, const Error& error) { return damage_text(path, error.to_string()); }

// "node id N" for the first node or edge id the record names at or above the
// end of the id range (the store never hands such an id out), else empty.
std::string id_beyond_range(const WalRecord& record) {
  std::string out;
  auto check = [&out](const char* what, uint64_t id) {
    if (out.empty() && id >= common::kEntityIdLimit) out = std::string(what) + " id " + std::to_string(id);
  };
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, CreateEdge>) {
          check("edge", r.id.value);
          check("node", r.src.value);
          check("node", r.dst.value);
        } else if constexpr (std::is_same_v<T, CreateNode> || std::is_same_v<T, DeleteNode> ||
                             std::is_same_v<T, SetNodeProperty> || std::is_same_v<T, RemoveNodeProperty>) {
          check("node", r.id.value);
        } else if constexpr (std::is_same_v<T, DeleteEdge> || std::is_same_v<T, SetEdgeProperty> ||
                             std::is_same_v<T, RemoveEdgeProperty>) {
          check("edge", r.id.value);
        } else if constexpr (std::is_same_v<T, ReserveIds>) {
          // Counters: one above the highest id.
          if (r.next_node.value > 0) check("node", r.next_node.value - 1);
          if (r.next_edge.value > 0) check("edge", r.next_edge.value - 1);
        }
      },
      record);
  return out;
}

// Whether the record names an id that id_beyond_range describes.
bool names_id_beyond_range(const WalRecord& record) noexcept {
  constexpr uint64_t limit = common::kEntityIdLimit;
  switch (record.index()) {
    case kIndexOf<CreateNode>: return std::get<CreateNode>(record).id.value >= limit;
    case kIndexOf<DeleteNode>: return std::get<DeleteNode>(record).id.value >= limit;
    case kIndexOf<CreateEdge>: {
      const auto& r = std::get<CreateEdge>(record);
      return r.id.value >= limit || r.src.value >= limit || r.dst.value >= limit;
    }
    case kIndexOf<DeleteEdge>: return std::get<DeleteEdge>(record).id.value >= limit;
    case kIndexOf<SetNodeProperty>: return std::get<SetNodeProperty>(record).id.value >= limit;
    case kIndexOf<SetEdgeProperty>: return std::get<SetEdgeProperty>(record).id.value >= limit;
    case kIndexOf<TxCommit>:
    case kIndexOf<TxAbort>:
    case kIndexOf<Checkpoint>:
    case kIndexOf<PreviousLogFile>: return false;
    default: return !id_beyond_range(record).empty();
  }
}

// A damaged frame at byte `damaged` of a file of `size` bytes, with what
// follows it (in the file, and the names of the later log files), and how to
// open the log as it stood before it.
std::string damaged_frame_text(uint64_t damaged, uint64_t size, const Error& error, const FramesAfterDamage& after,
                               const std::vector<std::string>& later) {
  std::string text = "the frame at byte " + std::to_string(damaged) + " is damaged (" + error.to_string() + ") and ";
  if (after.whole_frames == 0 && !after.searched_all) {
    text += "the " + std::to_string(size - damaged) + " bytes after it are too many to search for whole frames";
  } else if (after.whole_frames == 0) {
    text += "no whole frame follows it in the file";
  } else {
    text += after.searched_all ? "" : "at least ";
    text += std::to_string(after.whole_frames) +
            (after.whole_frames == 1 ? " whole frame follows it" : " whole frames follow it");
  }
  if (!later.empty()) {
    text += ", and the log goes on in " + common::quote(later.front());
    if (later.size() > 1) text += " and " + std::to_string(later.size() - 1) + " later files";
  }
  text += "; to open the log as it stood before the damage, cut the file to " + std::to_string(damaged) + " bytes";
  if (!later.empty()) text += " and move the later log files out of the folder";
  return text;
}

Error corruption(const std::string& path, const std::string& what) {
  return Error::storage(common::StorageError{common::StorageError::Kind::Corruption, damage_text(path, what)});
}
}  // namespace

Result<std::optional<CheckpointMetadata>> WalRecovery::read_checkpoint_metadata() const {
  const std::string path = join_path(dir_, kCheckpointFileName);
  if (auto st = fs_.stat(path); !st.ok()) {
    if (is_not_found(st.error())) return std::optional<CheckpointMetadata>();
    return std::move(st).error();
  }
  VELMORA_ASSIGN_OR_RETURN(auto file, fs_.open_read(path));
  std::string bytes(kMetadataReadLimit, '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    VELMORA_ASSIGN_OR_RETURN(size_t n, file->read(std::span<char>(bytes.data() + filled, bytes.size() - filled)));
    if (n == 0) break;
    filled += n;
  }
  bytes.resize(filled);
  VELMORA_ASSIGN_OR_RETURN(CheckpointMetadata meta, decode_checkpoint_metadata(bytes));
  return std::optional<CheckpointMetadata>(meta);
}

Result<std::vector<LogFileEntry>> WalRecovery::list_log_files() const {
  auto names = fs_.list_dir(dir_);
  if (!names.ok()) {
    if (is_not_found(names.error())) return std::vector<LogFileEntry>();
    return std::move(names).error();
  }
  return sorted_log_files(std::move(names).value());
}

Result<std::vector<std::string>> WalRecovery::ordered_log_files() const {
  VELMORA_ASSIGN_OR_RETURN(std::vector<LogFileEntry> entries, list_log_files());
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& entry : entries) paths.push_back(join_path(dir_, entry.name));
  return paths;
}

Result<RecoveredLog> WalRecovery::recover_internal(const std::optional<CheckpointMetadata>& checkpoint,
                                                   std::optional<LogPosition> start) const {
  std::vector<WalRecord> records;
  VELMORA_ASSIGN_OR_RETURN(
      RecoveredLog out, recover_internal(checkpoint, [&](WalRecord&& r) { records.push_back(std::move(r)); }, start));
  out.records = std::move(records);
  return out;
}

Result<RecoveredLog> WalRecovery::recover_internal(const std::optional<CheckpointMetadata>& checkpoint,
                                                   const RecordSink& sink, std::optional<LogPosition> start) const {
  RecoveredLog out;
  if (start) out.highest_sequence = start->sequence;
  LogChain chain(dir_, checkpoint, start);
  if (auto st = fs_.stat(dir_); !st.ok()) {
    if (!is_not_found(st.error())) return std::move(st).error();
    VELMORA_TRY(chain.finish());
    return out;
  }
  VELMORA_ASSIGN_OR_RETURN(std::vector<LogFileEntry> entries, list_log_files());
  std::vector<std::pair<uint64_t, std::string>> files;
  files.reserve(entries.size());
  for (const auto& entry : entries) {
    out.highest_sequence = std::max(out.highest_sequence.value_or(0), entry.sequence);
    // Below the start position: what the copy of the graph holds already.
    if (start && entry.sequence < start->sequence) continue;
    files.emplace_back(entry.sequence, join_path(dir_, entry.name));
  }

  // Files made ahead and not written to yet leave the last file that holds
  // bytes the newest.
  size_t with_bytes = files.size();
  for (; with_bytes > 0; --with_bytes) {
    auto status = fs_.stat(files[with_bytes - 1].second);
    if (!status.ok()) {
      if (is_not_found(status.error())) continue;
      return std::move(status).error();
    }
    if (status->size > 0) break;
  }
  // Whether file `i`, whose whole frames end at `end`, is where a power loss
  // ended the log in a rotation the writer had not finished: checkpoint.meta
  // does not name a later file, and the next file says that it ends further
  // on (or, when it is `damaged`, begins with no whole frame).
  auto cut_by_crash = [&](size_t i, uint64_t end, bool damaged) -> Result<bool> {
    if (i + 1 >= files.size() || !checkpoint || !checkpoint->log_length ||
        files[i].first < checkpoint->log_sequence) {
      return false;
    }
    auto next = fs_.open_read(files[i + 1].second);
    if (!next.ok()) {
      if (is_not_found(next.error())) return damaged;
      return std::move(next).error();
    }
    VELMORA_ASSIGN_OR_RETURN(uint64_t size, (*next)->size());
    FrameReader reader(**next, size, 0);
    WalRecord first;
    auto read = reader.read_record_into(first);
    if (!read.ok() && !is_frame_damage(read.error())) return std::move(read).error();
    if (!read.ok() || !*read) return damaged;
    const auto* link = std::get_if<PreviousLogFile>(&first);
    return link && link->sequence == files[i].first && link->length > end;
  };

  // Records read since the last commit, abort or checkpoint: each either
  // `slots[k]`, for the k-th, or held by the reader until it reuses its
  // records (then swapped into that slot). The reader decodes into the next
  // slot, so that slots, and the strings in them, are used again group after
  // group.
  std::deque<WalRecord> slots;
  std::vector<WalRecord*> pending;
  size_t kept = 0;  // the first `kept` pending records are in their slots
  auto keep_pending = [&] {
    for (; kept < pending.size(); ++kept) {
      if (kept == slots.size()) slots.emplace_back();
      if (pending[kept] != &slots[kept]) {
        slots[kept].swap(*pending[kept]);
        pending[kept] = &slots[kept];
      }
    }
  };
  auto clear_pending = [&] {
    pending.clear();
    kept = 0;
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [sequence, path] = files[i];
    const bool newest = i + 1 >= with_bytes;
    bool ends_log = false;
    auto file = fs_.open_read(path);
    if (!file.ok()) {
      if (is_not_found(file.error())) continue;
      return std::move(file).error();
    }
    VELMORA_ASSIGN_OR_RETURN(uint64_t size, (*file)->size());
    VELMORA_ASSIGN_OR_RETURN(uint64_t begin, chain.begin_file(path, sequence, size));
    if (begin > 0) VELMORA_TRY((*file)->seek(begin));
    FrameReaderAhead reader(**file, size, begin, size - begin >= kDecodeAheadFrom ? kDecoders : 0);
    bool any_frame = false;
    std::string tail_damage;
    for (bool first = begin == 0;; first = false) {
      if (pending.size() == slots.size()) slots.emplace_back();
      auto next = reader.next(slots[pending.size()]);
      if (!next.ok()) {
        if (!is_frame_damage(next.error())) return std::move(next).error();
        // A bad frame in the newest file is a torn tail only when nothing
        // whole follows it; frames after it were written, and may have been
        // acknowledged: they are never cut off. In an older file the later
        // files follow it.
        const uint64_t damaged = reader.valid_end();
        VELMORA_ASSIGN_OR_RETURN(FramesAfterDamage after, find_frames_after_damage(**file, size, damaged));
        const bool torn = after.whole_frames == 0 && after.searched_all;
        if (torn && !newest) {
          VELMORA_ASSIGN_OR_RETURN(ends_log, cut_by_crash(i, damaged, true));
        }
        if (!torn || (!newest && !ends_log)) {
          std::vector<std::string> later;
          for (size_t k = i + 1; k < files.size(); ++k) later.push_back(log_file_name(files[k].first));
          return corruption(path, damaged_frame_text(damaged, size, next.error(), after, later));
        }
        const std::string message = damage_message(path, next.error());
        common::emit_diagnostic(common::DiagnosticLevel::Warn, kRecoveryTarget, message);
        tail_damage = next.error().to_string();
        break;
      }
      if (!*next) break;
      WalRecord& record = **next;
      any_frame = true;
      if (first) VELMORA_TRY(chain.first_frame(record));
      // A whole frame naming an id no store hands out is no torn write: the
      // log is refused, wherever the frame lies, rather than cut short.
      if (names_id_beyond_range(record)) {
        return corruption(path, std::string(record_kind_name(record)) + " record names " + id_beyond_range(record) +
                                    ", outside the identifier range (below " +
                                    std::to_string(common::kEntityIdLimit) + ")");
      }
      switch (record.index()) {
        case kIndexOf<TxCommit>:
          for (WalRecord* r : pending) sink(std::move(*r));
          sink(std::move(record));
          clear_pending();
          break;
        case kIndexOf<TxAbort>: clear_pending(); break;
        case kIndexOf<Checkpoint>:
          sink(std::move(record));
          clear_pending();
          break;
        case kIndexOf<ReserveIds>:
          // Raises the id counters only: it stands alone, also where no commit follows.
          sink(std::move(record));
          break;
        case kIndexOf<PreviousLogFile>: break;  // checked by the chain when it is a file's first frame
        default: pending.push_back(&record); break;
      }
      if (!pending.empty() && reader.next_reuses()) keep_pending();
    }
    keep_pending();  // the reader's records go with it
    if (!newest && !ends_log) {
      VELMORA_ASSIGN_OR_RETURN(ends_log, cut_by_crash(i, reader.valid_end(), false));
    }
    if ((newest || ends_log) && reader.valid_end() < size) {
      out.damaged_tail = RecoveredLog::Tail{path, reader.valid_end(), std::move(tail_damage)};
    }
    VELMORA_TRY(chain.end_file(reader.valid_end(), any_frame));
    out.bytes_read += reader.valid_end() - begin;
    if (ends_log) {
      const std::string why = "it goes on from " + common::quote(log_file_name(sequence)) + " past byte " +
                              std::to_string(reader.valid_end()) +
                              ", where a power loss in the middle of a rotation ended that file";
      for (size_t k = i + 1; k < files.size(); ++k) {
        auto status = fs_.stat(files[k].second);
        out.dropped.push_back(RecoveredLog::Dropped{files[k].second, status.ok() ? status->size : 0,
                                                    k == i + 1 ? why : "it comes after " + common::quote(
                                                                           log_file_name(files[i + 1].first))});
      }
      out.highest_sequence = sequence;
      break;
    }
  }
  VELMORA_TRY(chain.finish());
  if (!chain.files().empty()) {
    const auto& newest = chain.files().back();
    out.newest = RecoveredLog::FileEnd{newest.sequence, newest.length};
    if (auto before = chain.before_newest()) out.before_newest = RecoveredLog::FileEnd{before->sequence, before->length};
  }
  out.discarded_pending = !pending.empty();
  out.discarded_records = pending.size();
  return out;
}

}  // namespace velmora::wal
