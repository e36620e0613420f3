#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/log_position.h"
#include "velmora/wal/record.h"

namespace velmora::wal {

// The log files recovery reads, in sequence order, and the checks that they
// follow one another: each file after the first begins with a
// PreviousLogFile record naming the file before it and its length (files of
// logs written before that record existed have none, and are read as they
// are, up to the first file that has one); the file the checkpoint metadata
// names holds at least the bytes it recorded. A file that breaks the chain
// is a Storage corruption error naming it.
class LogChain {
 public:
  LogChain(std::string dir, const std::optional<CheckpointMetadata>& checkpoint, std::optional<LogPosition> start);

  // Before reading the file of `sequence`, `size` bytes long: the offset to
  // read from (the start position's in its own file, else 0).
  common::Result<uint64_t> begin_file(const std::string& path, uint64_t sequence, uint64_t size);
  // The first frame of the file, when it is read from its beginning.
  common::Status first_frame(const WalRecord& record);
  // After reading the file: the end of its whole valid frames, and whether
  // it held any.
  common::Status end_file(uint64_t valid_end, bool any_frame);
  // After the last file.
  common::Status finish() const;

  struct FileRead {
    std::string path;
    uint64_t sequence = 0;
    uint64_t length = 0;  // the end of its whole valid frames
  };
  const std::vector<FileRead>& files() const noexcept { return read_; }
  // What a PreviousLogFile record at the start of the newest file (when it
  // is empty) names: the file before it, or the start position when the
  // newest file is the first one read after it.
  std::optional<FileRead> before_newest() const;

 private:
  const std::string dir_;
  const std::optional<CheckpointMetadata> checkpoint_;
  const std::optional<LogPosition> start_;
  std::vector<FileRead> read_;
  // The file being read.
  std::string path_;
  uint64_t sequence_ = 0;
  bool linked_ = false;
  // Set once a file began with a PreviousLogFile record: every later file must.
  bool linked_seen_ = false;
  // Set when the first file read comes after file `start_->sequence`.
  bool start_file_absent_ = false;
};

}  // namespace velmora::wal
