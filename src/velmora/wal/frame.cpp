#include "velmora/wal/frame.h"

#include <libdeflate.h>

#include <bit>
#include <cstring>

#include "velmora/wal/encoding.h"
#include "velmora/wal/record_codec.h"

namespace velmora::wal {

uint32_t frame_checksum(std::string_view payload) noexcept {
  return libdeflate_crc32(0, payload.data(), payload.size());
}

common::Status check_frame_payload_size(uint64_t size) {
  if (size > kMaxFramePayload) {
    return common::Error::serialization("record of " + std::to_string(size) +
                                        " bytes is too large for a log frame (limit 4294967295)");
  }
  return {};
}

common::Status append_frame(const WalRecord& record, std::string& out) {
  const size_t start = out.size();
  out.append(4, '\0');
  if (auto st = encode_record(record, out); !st.ok()) {
    out.resize(start);
    return st;
  }
  if (auto st = check_frame_payload_size(out.size() - start - 4); !st.ok()) {
    out.resize(start);
    return st;
  }
  const uint32_t n = static_cast<uint32_t>(out.size() - start - 4);
  const uint32_t crc = frame_checksum(std::string_view(out).substr(start + 4, n));
  const uint32_t length = std::endian::native == std::endian::big ? __builtin_bswap32(n) : n;
  std::memcpy(out.data() + start, &length, 4);
  put_u32le(out, crc);
  return {};
}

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
