#include "velmora/wal/recovery.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "velmora/common/diagnostics.h"
#include "velmora/common/text.h"
#include "velmora/wal/frame_reader.h"
#include "velmora/wal/log_files.h"

namespace velmora::wal {

using common::Error;
using common::Result;
using common::Status;

namespace {
// Enough for four varints of the longest form and the extensions.
constexpr size_t kMetadataReadLimit = 256;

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

Error corruption(const std::string& path, const std::string& what) {
  return Error::storage(common::StorageError{common::StorageError::Kind::Corruption, damage_text(path, what)});
}

std::string file_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return common::quote(slash == std::string::npos ? path : path.substr(slash + 1));
}

// What recovery learnt of a file it read.
struct FileRead {
  std::string path;
  std::optional<uint64_t> sequence;
  uint64_t length = 0;  // of its whole valid frames
};

// The file `link` names must be `before`, the file read just before `path`,
// and hold exactly the bytes the link records.
Status check_link(const std::string& dir, const std::string& path, const PreviousLogFile& link,
                  const FileRead* before) {
  const std::string named = join_path(dir, log_file_name(link.sequence));
  if (!before || !before->sequence || *before->sequence < link.sequence) {
    return corruption(named, "missing; " + file_name(path) + " continues the log after its " +
                                 std::to_string(link.length) + " bytes");
  }
  if (*before->sequence > link.sequence) {
    return corruption(before->path, "not part of the log; " + file_name(path) + " continues " + file_name(named));
  }
  if (before->length != link.length) {
    return corruption(before->path, "holds " + std::to_string(before->length) + " bytes of whole frames where " +
                                        std::to_string(link.length) + " were written; " + file_name(path) +
                                        " continues after them");
  }
  return {};
}

// The file the metadata names must hold at least the bytes it records.
Status check_metadata(const std::string& dir, const CheckpointMetadata& meta, const std::vector<FileRead>& files) {
  if (!meta.log_length) return {};
  const std::string named = join_path(dir, log_file_name(meta.log_sequence));
  const std::string recorded = std::string(kCheckpointFileName) + " recorded " + std::to_string(*meta.log_length);
  for (const FileRead& f : files) {
    if (f.sequence != meta.log_sequence) continue;
    if (f.length >= *meta.log_length) return {};
    return corruption(f.path, "holds " + std::to_string(f.length) + " bytes of whole frames where " + recorded);
  }
  return corruption(named, "missing; " + recorded + " bytes of it");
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

Result<std::vector<std::string>> WalRecovery::ordered_log_files() const {
  auto names = fs_.list_dir(dir_);
  if (!names.ok()) {
    if (is_not_found(names.error())) return std::vector<std::string>();
    return std::move(names).error();
  }
  struct Entry {
    uint64_t sequence;
    std::string name;
  };
  std::vector<Entry> entries;
  for (auto& name : *names) {
    if (!has_log_extension(name)) continue;
    entries.push_back(Entry{sequence_from_path(name).value_or(0), std::move(name)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.sequence != b.sequence ? a.sequence < b.sequence : a.name < b.name;
  });
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& e : entries) paths.push_back(join_path(dir_, e.name));
  return paths;
}

Result<RecoveredLog> WalRecovery::recover_internal(const std::optional<CheckpointMetadata>& checkpoint,
                                                   std::optional<LogPosition> start) const {
  std::vector<WalRecord> records;
  VELMORA_ASSIGN_OR_RETURN(RecoveredLog out,
                           recover_internal(checkpoint, [&](WalRecord&& r) { records.push_back(std::move(r)); }, start));
  out.records = std::move(records);
  return out;
}

Result<RecoveredLog> WalRecovery::recover_internal(const std::optional<CheckpointMetadata>& checkpoint,
                                                   const RecordSink& sink, std::optional<LogPosition> start) const {
  RecoveredLog out;
  if (auto st = fs_.stat(dir_); !st.ok()) {
    if (is_not_found(st.error()) && !start) return out;
    return std::move(st).error();
  }
  VELMORA_ASSIGN_OR_RETURN(std::vector<std::string> paths, ordered_log_files());
  for (const auto& path : paths) {
    if (auto seq = sequence_from_path(path)) {
      out.highest_sequence = std::max(out.highest_sequence.value_or(0), *seq);
    }
  }
  if (start) {
    // What the image holds is not read again; the log must go on after it.
    std::erase_if(paths, [&](const std::string& p) { return sequence_from_path(p).value_or(0) < start->sequence; });
    if (paths.empty() || sequence_from_path(paths.front()) != start->sequence) {
      return corruption(join_path(dir_, log_file_name(start->sequence)),
                        "missing; the graph image goes on from its byte " + std::to_string(start->offset));
    }
  }

  std::vector<FileRead> read;
  read.reserve(paths.size());
  // Records read since the last commit, abort or checkpoint: the first
  // `pending` slots. Each record is decoded into the next slot, so that
  // slots, and the strings in them, are used again group after group.
  std::vector<WalRecord> slots;
  size_t pending = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const bool newest = i + 1 == paths.size();
    auto file = fs_.open_read(path);
    if (!file.ok()) {
      if (is_not_found(file.error())) continue;
      return std::move(file).error();
    }
    VELMORA_ASSIGN_OR_RETURN(uint64_t size, (*file)->size());
    FrameReader reader(**file, size);
    const uint64_t from = start && i == 0 ? start->offset : 0;
    if (from > 0) {
      VELMORA_ASSIGN_OR_RETURN(bool there, reader.skip_to(from));
      if (!there) {
        return corruption(path, "holds " + std::to_string(size) + " bytes where the graph image goes on from byte " +
                                    std::to_string(from));
      }
    }
    for (bool first = from == 0;; first = false) {
      if (pending == slots.size()) slots.emplace_back();
      WalRecord& record = slots[pending];
      auto next = reader.read_record_into(record);
      if (!next.ok()) {
        if (!is_frame_damage(next.error())) return std::move(next).error();
        const std::string message = damage_message(path, next.error());
        if (!newest) {
          return Error::storage(common::StorageError{common::StorageError::Kind::Corruption, message});
        }
        common::emit_diagnostic(common::DiagnosticLevel::Warn, kRecoveryTarget, message);
        break;
      }
      if (!*next) break;
      // A whole frame naming an id no store hands out is no torn write: the
      // log is refused, wherever the frame lies, rather than cut short.
      if (names_id_beyond_range(record)) {
        return corruption(path, std::string(record_kind_name(record)) + " record names " + id_beyond_range(record) +
                                    ", outside the identifier range (below " +
                                    std::to_string(common::kEntityIdLimit) + ")");
      }
      switch (record.index()) {
        case kIndexOf<TxCommit>:
          for (size_t k = 0; k <= pending; ++k) sink(std::move(slots[k]));
          pending = 0;
          break;
        case kIndexOf<TxAbort>: pending = 0; break;
        case kIndexOf<Checkpoint>:
          sink(std::move(record));
          pending = 0;
          break;
        case kIndexOf<ReserveIds>:
          // Raises the id counters only: it stands alone, also where no commit follows.
          sink(std::move(record));
          break;
        case kIndexOf<PreviousLogFile>:
          // Only the first frame of a file links it to the one before.
          if (first && !(start && std::get<PreviousLogFile>(record).sequence < start->sequence)) {
            VELMORA_TRY(check_link(dir_, path, std::get<PreviousLogFile>(record), read.empty() ? nullptr : &read.back()));
          }
          break;
        default: ++pending; break;
      }
    }
    if (newest && reader.valid_end() < size) {
      out.damaged_tail = RecoveredLog::Tail{path, reader.valid_end()};
    }
    read.push_back(FileRead{path, sequence_from_path(path), reader.valid_end()});
    out.bytes_read += reader.valid_end() - from;
  }
  if (checkpoint) VELMORA_TRY(check_metadata(dir_, *checkpoint, read));
  if (!read.empty() && read.back().sequence) {
    out.newest = RecoveredLog::FileEnd{*read.back().sequence, read.back().length};
    if (read.size() > 1 && read[read.size() - 2].sequence) {
      out.before_newest = RecoveredLog::FileEnd{*read[read.size() - 2].sequence, read[read.size() - 2].length};
    }
  }
  out.discarded_pending = pending != 0;
  return out;
}

}  // namespace velmora::wal
