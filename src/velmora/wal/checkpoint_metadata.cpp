#include "velmora/wal/checkpoint_metadata.h"

#include "velmora/wal/encoding.h"

namespace velmora::wal {

std::string encode_checkpoint_metadata(const CheckpointMetadata& meta) {
  std::string out;
  put_varint(out, meta.epoch.value);
  put_varint(out, meta.log_sequence);
  put_varint(out, meta.timestamp_ms);
  put_varint(out, meta.tx_id.value);
  return out;
}

common::Result<CheckpointMetadata> decode_checkpoint_metadata(std::string_view bytes) {
  ByteReader in(bytes);
  CheckpointMetadata meta;
  meta.epoch = common::EpochId(in.varint());
  meta.log_sequence = in.varint();
  meta.timestamp_ms = in.varint();
  meta.tx_id = common::TxId(in.varint());
  if (in.failed()) return common::Error::serialization(in.error());
  return meta;
}

}  // namespace velmora::wal
