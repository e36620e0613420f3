#include "velmora/wal/checkpoint_metadata.h"

#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"

namespace velmora::wal {

namespace {
// 0xFE begins no varint, so no reader takes the extension for a fifth value.
constexpr std::string_view kExtensionMagic = "\xFEVL1";
}  // namespace

std::string encode_checkpoint_metadata(const CheckpointMetadata& meta) {
  std::string out;
  put_varint(out, meta.epoch.value);
  put_varint(out, meta.log_sequence);
  put_varint(out, meta.timestamp_ms);
  put_varint(out, meta.tx_id.value);
  if (meta.log_length) {
    out.append(kExtensionMagic);
    put_varint(out, *meta.log_length);
    put_u32le(out, frame_checksum(out));
  }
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
  const std::string_view rest = bytes.substr(in.position());
  if (!rest.starts_with(kExtensionMagic)) return meta;
  ByteReader ext(rest.substr(kExtensionMagic.size()));
  const uint64_t length = ext.varint();
  const size_t body = in.position() + kExtensionMagic.size() + ext.position();
  if (ext.failed() || bytes.size() - body < 4) {
    return common::Error::serialization("checkpoint metadata extension cut short");
  }
  if (get_u32le(bytes.data() + body) != frame_checksum(bytes.substr(0, body))) {
    return common::Error::serialization("checkpoint metadata checksum mismatch");
  }
  meta.log_length = length;
  return meta;
}

}  // namespace velmora::wal
