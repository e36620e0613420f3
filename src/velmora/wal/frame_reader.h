#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/wal/encoding.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/record.h"
#include "velmora/wal/record_fast_path.h"

namespace velmora::wal {

// Reads the frames of one log file in order through a read buffer, from
// `start` on (a frame boundary; the file's read position must stand there).
// Offsets are counted from the start of the file.
class FrameReader {
 public:
  FrameReader(ReadableFile& file, uint64_t file_size, uint64_t start = 0);

  // The next record, none at the end of the file (exactly at a frame boundary
  // or after 1 to 3 stray bytes), or an error: Io "unexpected end of file" for
  // a frame cut short (also when its length exceeds the rest of the file;
  // nothing is reserved for it), Storage corruption "WAL checksum mismatch",
  // Serialization for a payload that does not decode, or the read's Io error.
  common::Result<std::optional<WalRecord>> read_record();
  // The same into `out`: true for a record, false at the end of the file.
  // Inline for the common case: a frame that lies whole in the read buffer,
  // its checksum already checked, holding a record of the kinds recovery
  // meets by the million.
  common::Result<bool> read_record_into(WalRecord& out) {
    if (buf_pos_ >= checked_end_) check_ahead();
    if (checked_end_ > buf_pos_) {
      const char* p = buffer_.data() + buf_pos_;
      const size_t n = get_u32le(p);
      if (decode_common_record(std::string_view(p + 4, n), out)) {
        buf_pos_ += n + kFrameOverhead;
        offset_ += n + kFrameOverhead;
        valid_end_ = offset_;
        return true;
      }
    }
    return read_record_general(out);
  }

  // The offset just past the last whole valid frame read.
  uint64_t valid_end() const noexcept { return valid_end_; }
  uint64_t file_size() const noexcept { return file_size_; }

 private:
  // Any frame: across buffer refills, of any record kind, or damaged.
  common::Result<bool> read_record_general(WalRecord& out);
  // Checks the checksums of the whole frames in the read buffer from
  // `buf_pos_` on, up to the first that does not match: all at once, so that
  // they overlap, rather than one by one between the decoding of records.
  void check_ahead() noexcept;
  // Fills `dst` with n bytes; returns how many were available before the end.
  common::Result<size_t> read_up_to(char* dst, size_t n);

  ReadableFile& file_;
  uint64_t file_size_;
  uint64_t offset_ = 0;  // bytes consumed
  uint64_t valid_end_ = 0;
  std::vector<char> buffer_;
  size_t buf_pos_ = 0;
  size_t buf_len_ = 0;
  // The frames from buf_pos_ up to here lie whole in the buffer and their
  // checksums match (buf_pos_ is always at a frame start while below it).
  size_t checked_end_ = 0;
  std::string payload_;
};

// True for the errors that mean a damaged frame rather than a failed read.
bool is_frame_damage(const common::Error& error) noexcept;

}  // namespace velmora::wal
