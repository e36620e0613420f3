/*
 * Computes frame checksums and writes frames. A 4-byte length slot is reserved, the record is
 * encoded after it, then the length is filled in and the payload's CRC-32 appended. Short payloads
 * use a local four-table CRC built at compile time, longer ones libdeflate's, with both computing
 * the same CRC-32, so frame_checksum serves any frame. append_frame and FrameBuilder::close_frame
 * produce the same bytes for the same record.
 */
#include "velmora/wal/frame.h"

#include <libdeflate.h>

#include <bit>
#include <cstring>

#include "velmora/wal/encoding.h"
#include "velmora/wal/record_codec.h"

namespace velmora::wal {

namespace {

// Below this many bytes the checksum is taken here, four bytes a step
// through four tables; libdeflate's folding pays off only for longer runs
// (most records of direct changes take 2 to 30 bytes).
constexpr size_t kShortPayload = 64;

// t[0] is the byte-at-a-time table; t[j] moves a byte's contribution past j further zero bytes,
// which lets four input bytes be folded in one step.
struct Crc32Tables {
  uint32_t t[4][256];
};

// The function is constexpr and kCrc32 is constexpr, so the 4 KiB of tables are computed at
// compile time, not at startup.
constexpr Crc32Tables make_crc32_tables() {
  Crc32Tables out{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    out.t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int j = 1; j < 4; ++j) out.t[j][i] = (out.t[j - 1][i] >> 8) ^ out.t[0][out.t[j - 1][i] & 0xFF];
  }
  return out;
}

constexpr Crc32Tables kCrc32 = make_crc32_tables();

// The four bytes enter the register little-endian, and each table handles the byte at its
// distance; the last 0 to 3 bytes go one at a time. For an empty payload c stays all ones and the
// result is 0.
uint32_t short_crc32(const unsigned char* p, size_t n) noexcept {
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 4; n -= 4, p += 4) {
    c ^= static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
    c = kCrc32.t[3][c & 0xFF] ^ kCrc32.t[2][(c >> 8) & 0xFF] ^ kCrc32.t[1][(c >> 16) & 0xFF] ^ kCrc32.t[0][c >> 24];
  }
  for (; n > 0; --n, ++p) c = kCrc32.t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace

// A 63-byte payload takes the local path and a 64-byte one goes to libdeflate.
uint32_t frame_checksum(std::string_view payload) noexcept {
  if (payload.size() < kShortPayload) {
    return short_crc32(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  }
  return libdeflate_crc32(0, payload.data(), payload.size());
}

// The limit is the largest value the 32-bit length field can hold.
common::Status check_frame_payload_size(uint64_t size) {
  if (size > kMaxFramePayload) {
    return common::Error::serialization("record of " + std::to_string(size) +
                                        " bytes is too large for a log frame (limit 4294967295)");
  }
  return {};
}

// Encoding straight into `out` avoids a separate payload buffer; both failure paths cut `out` back
// to `start`, so frames already there stay intact.
common::Status append_frame(const WalRecord& record, std::string& out) {
  const size_t start = out.size();
  out.append(4, '\0');
  if (auto st = encode_record(record, out); !st.ok()) {
    out.resize(start);
    return st;
  }
  // The size is checked before the cast to uint32_t, so the stored length cannot wrap.
  if (auto st = check_frame_payload_size(out.size() - start - 4); !st.ok()) {
    out.resize(start);
    return st;
  }
  const uint32_t n = static_cast<uint32_t>(out.size() - start - 4);
  const uint32_t crc = frame_checksum(std::string_view(out).substr(start + 4, n));
  // The length is written little-endian into the slot reserved at `start`; put_u32le cannot be
  // used because it appends.
  const uint32_t length = std::endian::native == std::endian::big ? __builtin_bswap32(n) : n;
  std::memcpy(out.data() + start, &length, 4);
  put_u32le(out, crc);
  return {};
}

// These are the same steps as in append_frame after encoding; on false, FrameBuilder::add resizes
// `out_` back to `start`.
bool FrameBuilder::close_frame(size_t start) {
  const uint64_t n = out_.size() - start - 4;
  if (n > kMaxFramePayload) return false;
  const uint32_t crc = frame_checksum(std::string_view(out_).substr(start + 4, n));
  const uint32_t length = std::endian::native == std::endian::big ? __builtin_bswap32(static_cast<uint32_t>(n))
                                                                   : static_cast<uint32_t>(n);
  std::memcpy(out_.data() + start, &length, 4);
  put_u32le(out_, crc);
  return true;
}

}  // namespace velmora::wal
