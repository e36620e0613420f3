#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"

namespace velmora::wal {

// The content of "checkpoint.meta": four varints (epoch, log sequence,
// timestamp in ms, tx id), no frame, no checksum; readers ignore what follows
// them. This writer follows them with a checked extension that records how
// long the log file `log_sequence` was, so that recovery can refuse a newest
// log file that lost what it held: 4 bytes "\xFEVL1", a varint, and the
// CRC-32 (u32le) of every byte before it.
struct CheckpointMetadata {
  common::EpochId epoch;
  uint64_t log_sequence = 0;
  uint64_t timestamp_ms = 0;
  common::TxId tx_id;
  // The length of log file `log_sequence` when the metadata was written; none
  // in metadata without the extension (written before it existed).
  std::optional<uint64_t> log_length = std::nullopt;

  friend bool operator==(const CheckpointMetadata&, const CheckpointMetadata&) = default;
};

std::string encode_checkpoint_metadata(const CheckpointMetadata& meta);
// Reads the first four varints and the extension when one follows them;
// other bytes after the four are ignored. Fewer than four complete varints, a
// bad marker, or an extension that does not check out is a Serialization
// error.
common::Result<CheckpointMetadata> decode_checkpoint_metadata(std::string_view bytes);

}  // namespace velmora::wal
