#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/log_chain.h"
#include "velmora/wal/log_files.h"
#include "velmora/wal/record.h"

namespace velmora::wal {

inline constexpr std::string_view kRecoveryTarget = "velmora_adapters::storage::wal::recovery";

// Receives the durable records in log order.
using RecordSink = std::function<void(WalRecord&&)>;

// What one recovery run found.
struct RecoveredLog {
  // The records that a TxCommit made durable, in log order, with the
  // TxCommit and Checkpoint records themselves (empty when they were handed
  // to a sink instead).
  std::vector<WalRecord> records;
  // The highest sequence among the log file names (at least the start
  // position's), none without log files or start position; with files
  // dropped, the sequence of the file the log ends in.
  std::optional<uint64_t> highest_sequence;
  // Set when the newest log file ends in anything but whole valid frames
  // (a torn tail with nothing whole after it, stray bytes): cut it back to
  // `valid_end` before appending to the log.
  struct Tail {
    std::string path;
    uint64_t valid_end = 0;
    // The damage of the frame that ends the whole ones ("" for 1 to 3 stray
    // bytes, or bytes after a frame boundary that begin no frame).
    std::string damage;
  };
  std::optional<Tail> damaged_tail;
  // True when records without a following commit were dropped at the end,
  // and how many.
  bool discarded_pending = false;
  uint64_t discarded_records = 0;
  // The bytes of whole frames read (from the start position on).
  uint64_t bytes_read = 0;
  // A log file's sequence and the length of its whole valid frames.
  struct FileEnd {
    uint64_t sequence = 0;
    uint64_t length = 0;
  };
  // Log files after the end of the log, left out: they follow a file that
  // a power loss cut short in a rotation the writer had not finished (see
  // recover_internal). Remove them, newest first, before appending.
  struct Dropped {
    std::string path;
    uint64_t size = 0;
    std::string why;
  };
  std::vector<Dropped> dropped;
  // The newest file, and the one read before it (what a PreviousLogFile
  // record at the start of an empty newest file names; with a start position,
  // the position itself when the newest file is the first one read after it).
  std::optional<FileEnd> newest;
  std::optional<FileEnd> before_newest;
};

// Reads a log directory back. Changes nothing on disk: the caller repairs the
// tail it reports (see WalManager::open).
class WalRecovery {
 public:
  explicit WalRecovery(std::string dir, FileSystem& fs = posix_file_system())
      : dir_(std::move(dir)), fs_(fs) {}

  // None when "checkpoint.meta" does not exist; Io when it cannot be statted
  // or read; Serialization when it does not decode.
  common::Result<std::optional<CheckpointMetadata>> read_checkpoint_metadata() const;

  // Reads every log file in sequence order. A damaged frame (cut short, a
  // bad length or checksum, a payload that does not decode) in the newest
  // file with no whole frame after it is a torn tail: it ends the log (a
  // warning event, and `damaged_tail` to cut). With whole frames after it,
  // and anywhere in an older file, it is a Storage corruption error naming
  // the file (and in the newest file the frame's offset and how many whole
  // frames follow it). Empty files after the last one that holds bytes (made
  // ahead by the writer) leave that one the newest. A directory that does
  // not exist holds no log; any other failure to list, stat or read is an Io
  // error.
  //
  // A rotation the writer had not finished when the power went: the writer
  // names a file in checkpoint.meta only once every file before it is whole
  // on the disk. So a file at or after the one the metadata names (with the
  // length extension) that ends short of where the next file says it ends
  // (that file's first frame links to it with a greater length, or is not
  // whole) is taken as cut by the crash, not damaged: the log ends there,
  // as at a torn tail, and the files after it are left out (`dropped`).
  //
  // The chain of files must be whole: a file that begins with a
  // PreviousLogFile record must follow the file it names, of exactly the
  // length it names; and with metadata that records the length of log file
  // `log_sequence`, that file must hold at least that many bytes of whole
  // frames. Otherwise (a file deleted, emptied or cut short) recovery fails
  // with a Storage corruption error naming the file. Logs written before these
  // records existed are read as they are.
  //
  // With a `start` (the end of what a copy of the graph already holds), log
  // files of a lower sequence are not read (they may be absent or left over),
  // and file `start.sequence` is read from `start.offset`, a frame boundary:
  // it must hold at least that many bytes. The first file read may begin with
  // a PreviousLogFile record only when it names exactly that position (with
  // offset 0, a record at the start of file `start.sequence` itself may name
  // any length of the file before it). File `start.sequence` may be absent
  // only when the next file begins with such a record, or when the offset is
  // 0 and no later file holds a frame. Every other check applies from there on.
  common::Result<RecoveredLog> recover_internal(const std::optional<CheckpointMetadata>& checkpoint,
                                                std::optional<LogPosition> start = std::nullopt) const;
  // The same, handing each durable record to `sink` as soon as its commit is
  // read instead of collecting them. When recovery then fails, the records
  // already handed over must be discarded by the caller.
  common::Result<RecoveredLog> recover_internal(const std::optional<CheckpointMetadata>& checkpoint,
                                                const RecordSink& sink,
                                                std::optional<LogPosition> start = std::nullopt) const;

  // The log files of the directory (the names the writer makes; other files
  // are not read) in sequence order.
  common::Result<std::vector<std::string>> ordered_log_files() const;

 private:
  common::Result<std::vector<LogFileEntry>> list_log_files() const;

  std::string dir_;
  FileSystem& fs_;
};

}  // namespace velmora::wal
