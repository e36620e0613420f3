#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/record.h"

namespace velmora::wal {

// Reads the frames of one log file in order through a read buffer.
class FrameReader {
 public:
  FrameReader(ReadableFile& file, uint64_t file_size);

  // The next record, none at the end of the file (exactly at a frame boundary
  // or after 1 to 3 stray bytes), or an error: Io "unexpected end of file" for
  // a frame cut short (also when its length exceeds the rest of the file;
  // nothing is reserved for it), Storage corruption "WAL checksum mismatch",
  // Serialization for a payload that does not decode, or the read's Io error.
  common::Result<std::optional<WalRecord>> read_record();
  // The same into `out`: true for a record, false at the end of the file.
  common::Result<bool> read_record_into(WalRecord& out);

  // The offset just past the last whole valid frame read.
  uint64_t valid_end() const noexcept { return valid_end_; }
  uint64_t file_size() const noexcept { return file_size_; }

 private:
  // Fills `dst` with n bytes; returns how many were available before the end.
  common::Result<size_t> read_up_to(char* dst, size_t n);

  ReadableFile& file_;
  uint64_t file_size_;
  uint64_t offset_ = 0;  // bytes consumed
  uint64_t valid_end_ = 0;
  std::vector<char> buffer_;
  size_t buf_pos_ = 0;
  size_t buf_len_ = 0;
  std::string payload_;
};

// True for the errors that mean a damaged frame rather than a failed read.
bool is_frame_damage(const common::Error& error) noexcept;

}  // namespace velmora::wal
