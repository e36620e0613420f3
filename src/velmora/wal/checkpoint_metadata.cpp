/*
 * Encodes and decodes checkpoint metadata as four varints followed by optional extensions, each a
 * magic, varint fields and a CRC-32 over every byte before it. Decoding looks for the length
 * extension before the image one, so the encoder must write them in that order; each checksum
 * covers the base varints and any earlier extension too.
 */
#include "velmora/wal/checkpoint_metadata.h"

#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"

namespace velmora::wal {

namespace {
// 0xFE begins no varint, so no reader takes an extension for a fifth value.
constexpr std::string_view kLengthMagic = "\xFEVL1";
constexpr std::string_view kImageMagic = "\xFEVI1";

common::Error damaged_meta(const char* what) { return common::Error::serialization(what); }

// Checks the CRC after `body` bytes of `bytes`; the bytes after it.
common::Result<std::string_view> checked_tail(std::string_view bytes, size_t body, bool cut) {
  // When the extension's varints read cleanly, body lies within bytes, so the subtraction cannot
  // wrap; fewer than four bytes left means the CRC itself is cut.
  if (cut || bytes.size() - body < 4) return damaged_meta("checkpoint metadata extension cut short");
  if (get_u32le(bytes.data() + body) != frame_checksum(bytes.substr(0, body))) {
    return damaged_meta("checkpoint metadata checksum mismatch");
  }
  return bytes.substr(body + 4);
}
}  // namespace

std::string encode_checkpoint_metadata(const CheckpointMetadata& meta) {
  std::string out;
  put_varint(out, meta.epoch.value);
  put_varint(out, meta.log_sequence);
  put_varint(out, meta.timestamp_ms);
  put_varint(out, meta.tx_id.value);
  if (meta.log_length) {
    out.append(kLengthMagic);
    put_varint(out, *meta.log_length);
    // The checksum covers the whole output so far, base varints included, not just this extension.
    put_u32le(out, frame_checksum(out));
  }
  if (meta.image) {
    out.append(kImageMagic);
    put_varint(out, meta.image->start.sequence);
    put_varint(out, meta.image->start.offset);
    put_varint(out, meta.image->length);
    // When the length extension came first, this checksum covers it and its CRC as well.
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
  std::string_view rest = bytes.substr(in.position());
  if (rest.starts_with(kLengthMagic)) {
    ByteReader ext(rest.substr(kLengthMagic.size()));
    const uint64_t length = ext.varint();
    // body is an offset into the whole input: the bytes consumed before rest, plus the magic and
    // the varints just read.
    const size_t body = bytes.size() - rest.size() + kLengthMagic.size() + ext.position();
    VELMORA_ASSIGN_OR_RETURN(rest, checked_tail(bytes, body, ext.failed()));
    meta.log_length = length;
  }
  if (rest.starts_with(kImageMagic)) {
    ByteReader ext(rest.substr(kImageMagic.size()));
    ImageRef image;
    image.start.sequence = ext.varint();
    image.start.offset = ext.varint();
    image.length = ext.varint();
    const size_t body = bytes.size() - rest.size() + kImageMagic.size() + ext.position();
    VELMORA_ASSIGN_OR_RETURN(rest, checked_tail(bytes, body, ext.failed()));
    meta.image = image;
  }
  // What follows is some other writer's, unless it claims to be an extension.
  if (!rest.empty() && static_cast<uint8_t>(rest[0]) == 0xFE) return damaged_meta("unknown checkpoint metadata extension");
  return meta;
}

}  // namespace velmora::wal
