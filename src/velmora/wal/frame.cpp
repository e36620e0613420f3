#include "velmora/wal/frame.h"

#include <libdeflate.h>

#include <algorithm>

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
  const size_t n = out.size() - start - 4;
  if (auto st = check_frame_payload_size(n); !st.ok()) {
    out.resize(start);
    return st;
  }
  std::string len;
  put_u32le(len, static_cast<uint32_t>(n));
  std::copy(len.begin(), len.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  put_u32le(out, frame_checksum(std::string_view(out).substr(start + 4, n)));
  return {};
}

}  // namespace velmora::wal
