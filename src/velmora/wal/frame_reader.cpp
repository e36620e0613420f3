/*
 * Reads framed records through a 256 KiB buffer on two paths. The inline path in the header
 * decodes frames that check_ahead already verified. read_record_general takes frames that straddle
 * refills, other record kinds, and damage. offset_ counts bytes consumed, while valid_end_ moves
 * only after a frame's checksum and decode succeed, so after any error it marks where the intact
 * log ends. is_frame_damage tells those errors apart from failed reads.
 */
#include "velmora/wal/frame_reader.h"

#include <cstring>

#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/record_codec.h"

namespace velmora::wal {

using common::Error;

namespace {
constexpr size_t kReadBufferSize = 256 * 1024;

// This is Storage corruption, which is_frame_damage counts as damage.
Error checksum_mismatch() {
  return Error::storage(common::StorageError{common::StorageError::Kind::Corruption, "WAL checksum mismatch"});
}

Error unexpected_eof() { return Error::io(common::IoError::custom("unexpected end of file")); }
}  // namespace

FrameReader::FrameReader(ReadableFile& file, uint64_t file_size, uint64_t start)
    : file_(file), file_size_(file_size), offset_(start), valid_end_(start), buffer_(kReadBufferSize) {}

// Serves from the buffer first. When the buffer is empty and at least a whole buffer's worth is
// still wanted, it reads straight into `dst` and skips a copy. It stops early only when the file
// read returns 0, and the short count tells the caller.
common::Result<size_t> FrameReader::read_up_to(char* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (buf_pos_ == buf_len_) {
      if (n - done >= buffer_.size()) {
        VELMORA_ASSIGN_OR_RETURN(size_t got, file_.read(std::span<char>(dst + done, n - done)));
        if (got == 0) break;
        done += got;
        continue;
      }
      VELMORA_ASSIGN_OR_RETURN(size_t got, file_.read(std::span<char>(buffer_.data(), buffer_.size())));
      if (got == 0) break;
      buf_pos_ = 0;
      buf_len_ = got;
      // The new contents have not been checked, so the checked range starts over.
      checked_end_ = 0;
    }
    const size_t take = std::min(n - done, buf_len_ - buf_pos_);
    std::memcpy(dst + done, buffer_.data() + buf_pos_, take);
    buf_pos_ += take;
    done += take;
  }
  // offset_ counts all bytes delivered, including those read directly into `dst`.
  offset_ += done;
  return done;
}

// Walks frames from buf_pos_ while header, payload and checksum all lie in the buffer and match.
// For example, 100 buffered bytes holding a frame with a 20-byte payload and then one claiming 200
// bytes give checked_end_ = buf_pos_ + 28. The cut or mismatching frame is left for
// read_record_general to report.
void FrameReader::check_ahead() noexcept {
  size_t at = buf_pos_;
  while (buf_len_ - at >= kFrameOverhead) {
    const char* p = buffer_.data() + at;
    const size_t n = get_u32le(p);
    if (n + kFrameOverhead > buf_len_ - at) break;
    if (frame_checksum(std::string_view(p + 4, n)) != get_u32le(p + 4 + n)) break;
    at += n + kFrameOverhead;
  }
  checked_end_ = at;
}

common::Result<std::optional<WalRecord>> FrameReader::read_record() {
  WalRecord record;
  VELMORA_ASSIGN_OR_RETURN(bool found, read_record_into(record));
  if (!found) return std::optional<WalRecord>();
  return std::optional<WalRecord>(std::move(record));
}

common::Result<bool> FrameReader::read_record_general(WalRecord& out) {
  // The whole frame already sits in the read buffer.
  if (buf_len_ - buf_pos_ >= kFrameOverhead) {
    const char* p = buffer_.data() + buf_pos_;
    const uint64_t n = get_u32le(p);
    if (n + kFrameOverhead <= buf_len_ - buf_pos_) {
      const std::string_view payload(p + 4, n);
      if (frame_checksum(payload) != get_u32le(p + 4 + n)) return checksum_mismatch();
      VELMORA_TRY(decode_record_into(payload, out));
      buf_pos_ += n + kFrameOverhead;
      offset_ += n + kFrameOverhead;
      valid_end_ = offset_;
      return true;
    }
  }
  // Otherwise the frame crosses the end of the buffered data and is assembled through read_up_to,
  // which refills as needed.
  char head[4];
  VELMORA_ASSIGN_OR_RETURN(size_t got, read_up_to(head, 4));
  // Fewer than 4 bytes is a clean end, or 1 to 3 stray bytes; both are reported as no record.
  if (got < 4) return false;
  const uint32_t n = get_u32le(head);
  // The length is checked against the file size before payload_ is resized, so a damaged length
  // fails without a large allocation. For example, with file_size_ 1000, offset_ 990 after the
  // head and n 10, 10 < 14 fails.
  const uint64_t left = file_size_ > offset_ ? file_size_ - offset_ : 0;
  if (uint64_t{n} + 4 > left) return unexpected_eof();
  payload_.resize(n);
  VELMORA_ASSIGN_OR_RETURN(got, read_up_to(payload_.data(), n));
  if (got < n) return unexpected_eof();
  char tail[4];
  VELMORA_ASSIGN_OR_RETURN(got, read_up_to(tail, 4));
  if (got < 4) return unexpected_eof();
  if (frame_checksum(payload_) != get_u32le(tail)) return checksum_mismatch();
  VELMORA_TRY(decode_record_into(payload_, out));
  // offset_ was already advanced by read_up_to; valid_end_ catches up only after the decode
  // succeeds.
  valid_end_ = offset_;
  return true;
}

// Io errors with an errno are failed reads from the file system. Io errors without one, checksum
// mismatches and decode failures count as damage, and any other kind does not.
bool is_frame_damage(const Error& error) noexcept {
  switch (error.kind()) {
    case Error::Kind::Io: return error.io_error().os_errno == 0;
    case Error::Kind::Storage:
    case Error::Kind::Serialization: return true;
    default: return false;
  }
}

}  // namespace velmora::wal
