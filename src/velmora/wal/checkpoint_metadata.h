#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"

namespace velmora::wal {

// The content of "checkpoint.meta": four varints, no frame, no checksum.
struct CheckpointMetadata {
  common::EpochId epoch;
  uint64_t log_sequence = 0;
  uint64_t timestamp_ms = 0;
  common::TxId tx_id;

  friend bool operator==(const CheckpointMetadata&, const CheckpointMetadata&) = default;
};

std::string encode_checkpoint_metadata(const CheckpointMetadata& meta);
// Reads the first four varints; bytes after them are ignored. Fewer than four
// complete varints or a bad marker is a Serialization error.
common::Result<CheckpointMetadata> decode_checkpoint_metadata(std::string_view bytes);

}  // namespace velmora::wal
