#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/wal/file_system.h"

namespace velmora::engine {

// The lookup indexes a graph held, by label name and property key, kept in
// the log directory's "indexes.meta" by a close that writes no graph image
// (an image lists them itself), so that the next opening builds them while
// it loads. The list only tells what to build: it holds no data, and a
// stale entry costs a build, nothing more.
//
// Bytes: the magic "VIX1", the entry count (varint), each entry's label and
// key (length-prefixed strings), then the CRC-32 (u32le) of every byte
// before it. Nothing follows.
struct IndexName {
  std::string label;
  std::string key;
  friend bool operator==(const IndexName&, const IndexName&) = default;
};
using IndexList = std::vector<IndexName>;

std::string encode_index_list(const IndexList& list);
// A Serialization error for anything but bytes encode_index_list makes.
common::Result<IndexList> decode_index_list(std::string_view bytes);

// The list in dir/indexes.meta; none when there is no such file. A file that
// cannot be read is an I/O error, one that does not decode a Serialization
// error.
common::Result<std::optional<IndexList>> read_index_list(wal::FileSystem& fs, const std::string& dir);

// Replaces dir/indexes.meta with `list` through a synced temporary file and a
// rename, then syncs the directory: a death at any moment leaves the old
// list or the new one.
common::Status write_index_list(wal::FileSystem& fs, const std::string& dir, const IndexList& list);

}  // namespace velmora::engine
