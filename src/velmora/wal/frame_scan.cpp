#include "velmora/wal/frame_scan.h"

#include <libdeflate.h>

#include <algorithm>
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
  std::string payload;
  std::vector<char> chunk;
  // The smallest frame that can decode holds one payload byte.
  for (uint64_t pos = damaged + 1; size - pos >= kFrameOverhead + 1;) {
    VELMORA_ASSIGN_OR_RETURN(const char* head, window.at(pos, 5));
    const uint64_t n = get_u32le(head);
    if (n == 0 || n > size - pos - kFrameOverhead || !plausible_first_byte(static_cast<uint8_t>(head[4]))) {
      ++pos;
      continue;
    }
    spent += n + kFrameOverhead;
    if (spent > budget) {
      out.searched_all = false;
      break;
    }
    // The payload, from the window when it holds it with its checksum.
    std::string_view body;
    if (n + 8 <= kWindowSize) {
      VELMORA_ASSIGN_OR_RETURN(const char* p, window.at(pos + 4, static_cast<size_t>(n) + 4));
      body = std::string_view(p, n);
      if (frame_checksum(body) != get_u32le(p + n)) {
        ++pos;
        continue;
      }
    } else {
      // Checksummed chunk by chunk; held whole only when it matches.
      char tail[4];
      VELMORA_TRY(window.read_into(pos + 4 + n, std::span<char>(tail, 4)));
      uint32_t crc = 0;
      chunk.resize(kWindowSize);
      for (uint64_t at = pos + 4, left = n; left > 0;) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
        VELMORA_TRY(window.read_into(at, std::span<char>(chunk.data(), take)));
        crc = libdeflate_crc32(crc, chunk.data(), take);
        at += take;
        left -= take;
      }
      if (crc != get_u32le(tail)) {
        ++pos;
        continue;
      }
      payload.resize(n);
      VELMORA_TRY(window.read_into(pos + 4, std::span<char>(payload.data(), payload.size())));
      body = payload;
    }
    WalRecord record;
    if (!decode_record_into(body, record).ok()) {
      ++pos;
      continue;
    }
    ++out.whole_frames;
    pos += n + kFrameOverhead;
  }
  return out;
}

}  // namespace velmora::wal
