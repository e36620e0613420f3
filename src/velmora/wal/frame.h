#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/common/result.h"
#include "velmora/wal/record.h"
#include "velmora/wal/record_encoder.h"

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

// Appends frames to `out` for records given by their fields, without making a
// WalRecord: for each, the bytes append_frame writes for the same record.
//
//   FrameBuilder frames(out);
//   frames.add([&](RecordEncoder& r) { r.create_node(id, labels); });
//
// A record that cannot be framed (one encode_record refuses, or a payload of
// 2^32 bytes or more) writes nothing and makes failed() true.
class FrameBuilder {
 public:
  explicit FrameBuilder(std::string& out) : out_(out) {}

  template <class Fields>
  void add(Fields&& fields) {
    const size_t start = out_.size();
    out_.append(4, '\0');
    RecordEncoder encoder(out_);
    fields(encoder);
    if (encoder.error() || !close_frame(start)) {
      out_.resize(start);
      failed_ = true;
      return;
    }
    ++count_;
  }

  bool failed() const noexcept { return failed_; }
  uint64_t count() const noexcept { return count_; }

 private:
  // Puts in the length of the payload that follows `start` + 4 and appends its
  // checksum; false when it is too long for a frame.
  bool close_frame(size_t start);

  std::string& out_;
  uint64_t count_ = 0;
  bool failed_ = false;
};

}  // namespace velmora::wal
