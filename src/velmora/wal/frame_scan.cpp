#include "velmora/wal/frame_scan.h"

#include <libdeflate.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/record.h"
#include "velmora/wal/record_codec.h"

namespace velmora::wal {

using common::Result;
using common::Status;

namespace {

constexpr size_t kWindowSize = 1 << 20;
constexpr uint64_t kBaseBudget = 64ull << 20;

// A window of the file, loaded where it is needed.
class FileWindow {
 public:
  FileWindow(ReadableFile& file, uint64_t size) : file_(file), size_(size), buffer_(kWindowSize) {}

  // True when bytes [pos, pos + n) lie in the window as it stands.
  bool holds(uint64_t pos, uint64_t n) const noexcept { return pos >= base_ && pos - base_ + n <= length_; }

  // The bytes [pos, pos + n), n at most kWindowSize and within the file;
  // loads the window from `pos` when it does not hold them.
  Result<const char*> at(uint64_t pos, size_t n) {
    if (!holds(pos, n)) VELMORA_TRY(load(pos));
    if (!holds(pos, n)) return common::Error::io(common::IoError::custom("log file shorter than its length"));
    return buffer_.data() + (pos - base_);
  }

  // Reads [pos, pos + dst.size()) into `dst`, past the window.
  Status read_into(uint64_t pos, std::span<char> dst) {
    VELMORA_TRY(file_.seek(pos));
    size_t done = 0;
    while (done < dst.size()) {
      VELMORA_ASSIGN_OR_RETURN(size_t got, file_.read(dst.subspan(done)));
      if (got == 0) return common::Error::io(common::IoError::custom("log file shorter than its length"));
      done += got;
    }
    return {};
  }

 private:
  Status load(uint64_t pos) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindowSize, size_ - pos));
    base_ = pos;
    length_ = 0;
    VELMORA_TRY(read_into(pos, std::span<char>(buffer_.data(), want)));
    length_ = want;
    return {};
  }

  ReadableFile& file_;
  const uint64_t size_;
  std::vector<char> buffer_;
  uint64_t base_ = 0;
  uint64_t length_ = 0;
};

// Checksums of the bytes after a damaged frame, kept at every kBlock-th byte
// from `origin` on: the checksum of any range [a, b) then follows from the
// two kept ones before a and b and at most 2 * kBlock bytes read, instead of
// from the whole range. So a candidate frame costs the same whatever length
// its length field claims.
class RangeChecksums {
 public:
  static constexpr uint64_t kBlock = 1024;

  RangeChecksums(FileWindow& window, uint64_t origin) : window_(window), origin_(origin) {}

  // Reads [origin, size) once.
  Status build(uint64_t size) {
    std::vector<char> chunk(kWindowSize);
    uint32_t crc = 0;
    kept_.assign(1, 0);
    kept_.reserve(static_cast<size_t>((size - origin_) / kBlock + 1));
    for (uint64_t at = origin_; size - at >= kBlock;) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>((size - at) / kBlock * kBlock, chunk.size()));
      VELMORA_TRY(window_.read_into(at, std::span<char>(chunk.data(), take)));
      for (size_t off = 0; off < take; off += kBlock) {
        crc = libdeflate_crc32(crc, chunk.data() + off, kBlock);
        kept_.push_back(crc);
      }
      at += take;
    }
    return {};
  }

  // The checksum of [a, b) (origin <= a <= b within the file), as a frame's
  // checksum is computed; `read` counts the bytes read for it.
  Result<uint32_t> of(uint64_t a, uint64_t b, uint64_t& read) {
    VELMORA_ASSIGN_OR_RETURN(uint32_t to_a, prefix(a, read));
    VELMORA_ASSIGN_OR_RETURN(uint32_t to_b, prefix(b, read));
    // crc(X || Y) = shift(crc(X), |Y|) ^ crc(Y), and crc32_combine(c, 0, n)
    // is shift(c, n).
    return to_b ^ static_cast<uint32_t>(::crc32_combine(to_a, 0, static_cast<z_off_t>(b - a)));
  }

 private:
  // The checksum of [origin, x).
  Result<uint32_t> prefix(uint64_t x, uint64_t& read) {
    const uint64_t k = std::min<uint64_t>((x - origin_) / kBlock, kept_.size() - 1);
    const uint64_t base = origin_ + k * kBlock;
    const size_t n = static_cast<size_t>(x - base);
    if (n == 0) return kept_[k];
    read += n;
    if (window_.holds(base, n)) {
      VELMORA_ASSIGN_OR_RETURN(const char* p, window_.at(base, n));
      return libdeflate_crc32(kept_[k], p, n);
    }
    VELMORA_TRY(window_.read_into(base, std::span<char>(buffer_.data(), n)));
    return libdeflate_crc32(kept_[k], buffer_.data(), n);
  }

  FileWindow& window_;
  const uint64_t origin_;
  std::vector<uint32_t> kept_;
  std::array<char, kBlock> buffer_{};
};

// Whether a payload beginning with `first` could decode: a variant index
// below the number of record kinds, or the marker of a longer varint form.
bool plausible_first_byte(uint8_t first) noexcept { return first < kWalRecordKinds || first == 0xFB || first == 0xFC; }

}  // namespace

Result<FramesAfterDamage> find_frames_after_damage(ReadableFile& file, uint64_t size, uint64_t damaged) {
  FramesAfterDamage out;
  if (damaged >= size) return out;
  FileWindow window(file, size);
  const uint64_t budget = kBaseBudget + 8 * (size - damaged);
  uint64_t spent = 0;
  RangeChecksums checksums(window, damaged + 1);
  VELMORA_TRY(checksums.build(size));
  std::string payload;
  // The smallest frame that can decode holds one payload byte.
  for (uint64_t pos = damaged + 1; size - pos >= kFrameOverhead + 1;) {
    VELMORA_ASSIGN_OR_RETURN(const char* head, window.at(pos, 5));
    const uint64_t n = get_u32le(head);
    if (n == 0 || n > size - pos - kFrameOverhead || !plausible_first_byte(static_cast<uint8_t>(head[4]))) {
      ++pos;
      continue;
    }
    // The checksum first: over the payload itself when it is short and at
    // hand, else from the kept ones (a few reads whatever n is).
    uint64_t read = 4;
    uint32_t crc = 0;
    uint32_t stored = 0;
    if (n <= 2 * RangeChecksums::kBlock) {
      // The window moves on to it when it ends before (a read per MiB).
      VELMORA_ASSIGN_OR_RETURN(const char* p, window.at(pos, static_cast<size_t>(n + kFrameOverhead)));
      crc = libdeflate_crc32(0, p + 4, static_cast<size_t>(n));
      stored = get_u32le(p + 4 + n);
      read += n;
    } else {
      char tail[4];
      VELMORA_TRY(window.read_into(pos + 4 + n, std::span<char>(tail, 4)));
      VELMORA_ASSIGN_OR_RETURN(crc, checksums.of(pos + 4, pos + 4 + n, read));
      stored = get_u32le(tail);
    }
    // A candidate that is no frame is what the bound is for (garbage can make
    // one at every byte); whole frames are counted, however many: stepping
    // over them reads each byte after the damage about once.
    auto spend = [&](uint64_t bytes) {
      spent += bytes;
      return spent <= budget;
    };
    if (crc != stored) {
      if (!spend(read)) {
        out.searched_all = false;
        break;
      }
      ++pos;
      continue;
    }
    std::string_view body;
    if (n + 8 <= kWindowSize) {
      VELMORA_ASSIGN_OR_RETURN(const char* p, window.at(pos + 4, static_cast<size_t>(n)));
      body = std::string_view(p, n);
    } else {
      payload.resize(n);
      VELMORA_TRY(window.read_into(pos + 4, std::span<char>(payload.data(), payload.size())));
      body = payload;
    }
    WalRecord record;
    if (!decode_record_into(body, record).ok()) {
      if (!spend(read + n)) {
        out.searched_all = false;
        break;
      }
      ++pos;
      continue;
    }
    ++out.whole_frames;
    pos += n + kFrameOverhead;
  }
  return out;
}

}  // namespace velmora::wal
