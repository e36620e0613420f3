#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/wal/log_position.h"

namespace velmora::wal {

// The graph image a checkpoint names (log_files.h gives its file name): it
// holds every change logged before `start`, and is `length` bytes long.
struct ImageRef {
  LogPosition start;
  uint64_t length = 0;
  friend bool operator==(const ImageRef&, const ImageRef&) = default;
};

// The content of "checkpoint.meta": four varints (epoch, log sequence,
// timestamp in ms, tx id), no frame, no checksum; readers ignore what follows
// them. This writer follows them with checked extensions, each a 4-byte magic
// beginning with 0xFE (which begins no varint), its fields, and the CRC-32
// (u32le) of every byte of the file before the CRC:
//   "\xFEVL1" varint: how long the log file `log_sequence` was, so that
//     recovery can refuse a newest log file that lost what it held;
//   "\xFEVI1" varints start sequence, start offset, length: the graph image
//     the log goes on from.
struct CheckpointMetadata {
  common::EpochId epoch;
  uint64_t log_sequence = 0;
  uint64_t timestamp_ms = 0;
  common::TxId tx_id;
  // The length of log file `log_sequence` when the metadata was written; none
  // in metadata without the extension (written before it existed).
  std::optional<uint64_t> log_length = std::nullopt;
  // The graph image, none before the first one.
  std::optional<ImageRef> image = std::nullopt;

  friend bool operator==(const CheckpointMetadata&, const CheckpointMetadata&) = default;
};

std::string encode_checkpoint_metadata(const CheckpointMetadata& meta);
// Reads the first four varints and the extensions that follow them; other
// bytes after them are ignored, unless they begin with 0xFE. Fewer than four
// complete varints, a bad marker, an extension that does not check out or an
// unknown one is a Serialization error.
common::Result<CheckpointMetadata> decode_checkpoint_metadata(std::string_view bytes);

}  // namespace velmora::wal
