/*
 * Turns the list of lookup indexes into bytes and back, and reads and writes it as a file in a log
 * directory. encode_index_list appends the magic, the count, each entry's label and key, and then
 * a checksum of everything before it. decode_index_list checks the magic, the length and that
 * checksum before it parses an entry, and it rejects leftover bytes. read_index_list treats a
 * missing file as no list. write_index_list replaces the file only through a synced temporary file
 * and a rename.
 */
#include "velmora/engine/index_list.h"

#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/log_files.h"

namespace velmora::engine {

using common::Error;

namespace {
constexpr std::string_view kMagic = "VIX1";

Error damaged_list(std::string what) { return Error::serialization("lookup index list " + std::move(what)); }
}  // namespace

std::string encode_index_list(const IndexList& list) {
  std::string out(kMagic);
  wal::put_varint(out, list.size());
  for (const IndexName& index : list) {
    wal::put_bytes(out, index.label);
    wal::put_bytes(out, index.key);
  }
  wal::put_u32le(out, wal::frame_checksum(out));
  return out;
}

common::Result<IndexList> decode_index_list(std::string_view bytes) {
  // A buffer shorter than the magic fails here rather than as cut short: two bytes give the magic
  // error, while "VIX1" and three more bytes give "cut short".
  if (!bytes.starts_with(kMagic)) return damaged_list("does not begin with its magic");
  if (bytes.size() < kMagic.size() + 4) return damaged_list("cut short");
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  // The checksum covers the magic too, just as encode_index_list computes it over everything it
  // wrote before the checksum.
  if (wal::get_u32le(bytes.data() + body.size()) != wal::frame_checksum(body)) {
    return damaged_list("checksum mismatch");
  }
  wal::ByteReader in(body.substr(kMagic.size()));
  IndexList out;
  const uint64_t count = in.count();
  // Parsing stops at the first failed read; the reader's own error is reported below.
  for (uint64_t i = 0; i < count && !in.failed(); ++i) {
    const std::string_view label = in.string();
    const std::string_view key = in.string();
    out.push_back(IndexName{std::string(label), std::string(key)});
  }
  if (in.failed()) return damaged_list(in.error());
  // A count lower than the entries actually written shows up here as leftover bytes.
  if (in.remaining() != 0) return damaged_list("has bytes after its entries");
  return out;
}

common::Result<std::optional<IndexList>> read_index_list(wal::FileSystem& fs, const std::string& dir) {
  auto bytes = wal::read_all(fs, wal::join_path(dir, wal::kIndexListFileName));
  if (!bytes.ok()) {
    // An absent file yields an empty optional, which is not the same as a file holding an empty
    // list.
    if (wal::is_not_found(bytes.error())) return std::optional<IndexList>();
    return std::move(bytes).error();
  }
  VELMORA_ASSIGN_OR_RETURN(IndexList list, decode_index_list(*bytes));
  return std::optional<IndexList>(std::move(list));
}

common::Status write_index_list(wal::FileSystem& fs, const std::string& dir, const IndexList& list) {
  const std::string temp = wal::join_path(dir, wal::kIndexListTempFileName);
  {
    VELMORA_ASSIGN_OR_RETURN(auto file, fs.create_truncate(temp));
    VELMORA_TRY(wal::write_all(*file, encode_index_list(list)));
    VELMORA_TRY(file->sync());
  }
  // The file object is dropped at the end of the block above, after its sync and before the
  // rename.
  VELMORA_TRY(fs.rename(temp, wal::join_path(dir, wal::kIndexListFileName)));
  // The directory sync makes the rename itself last.
  return fs.sync_dir(dir);
}

}  // namespace velmora::engine
