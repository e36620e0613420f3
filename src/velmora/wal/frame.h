#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/common/result.h"
#include "velmora/wal/record.h"

namespace velmora::wal {

// A frame: u32le payload length n, the payload, u32le CRC-32 of the payload
// (IEEE 802.3, as zlib's crc32 from 0). n + 8 bytes, no padding.
inline constexpr size_t kFrameOverhead = 8;
inline constexpr uint64_t kMaxFramePayload = 0xFFFFFFFFu;

uint32_t frame_checksum(std::string_view payload) noexcept;

// A payload of 2^32 bytes or more cannot be framed.
common::Status check_frame_payload_size(uint64_t size);

// Appends the frame of `record` to `out`; on failure `out` is unchanged.
common::Status append_frame(const WalRecord& record, std::string& out);

}  // namespace velmora::wal
