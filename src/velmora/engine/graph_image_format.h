#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/common/result.h"
#include "velmora/core/graph/store_image.h"

namespace velmora::engine {

// The bytes of a graph image file.
//
// A 16-byte header: the magic "VLMGRAPH", the format version (u32le) and the
// CRC-32 of those 12 bytes (u32le). Then sections, each: its kind (one byte),
// its payload length (u32le), the payload, and the CRC-32 of kind, length and
// payload (u32le). Sections come in this order: one summary, node pieces,
// edge pieces, list pieces (version 2 on: outgoing, then incoming), value
// pieces, and one end section, which counts what came before it; nothing
// follows it. All integers are little-endian.
//
// Inside payloads, numbers are the log's varints (wal/encoding.h) and
// strings its length-prefixed UTF-8 strings; a column of n unsigned numbers
// is a width byte w (0 to 8) and then n numbers of w bytes each. Ascending
// ids go as a column of gaps: the first id, then each id less the one before
// it less 1.
//
//   summary  varint epoch, covered log sequence, covered offset, node and
//            edge counters, node and edge counts; label count, names, one
//            byte per label (1: used); edge-type count, names; (version 3
//            on) the equality indexes the store held: count, then each
//            index's label id (varint) and property key (string)
//   nodes    varint n; ids (gaps); label counts; label ids
//   edges    varint n; ids (gaps); sources; targets; type ids
//   lists    byte 0 (outgoing: the edges leaving each node) or 1 (incoming:
//            those reaching it); varint n; node ids (gaps); per node its
//            number of edges (at least 1); then the edges, node by node,
//            each node's ascending: their ids (one column for all: the
//            first id of each node, and after it each id less the one
//            before it less 1), their other ends, their type ids. A node's
//            edges never spread over two pieces.
//   values   byte 0 (nodes) or 1 (edges); key (string); varint n; ids
//            (gaps); a form byte and the values: 1 all Int64 (a column of
//            zigzag numbers), 2 all Float64 (8 bytes each), 3 all String
//            (a column of byte lengths, then the bytes), 0 any (each value
//            as a length-prefixed byte string holding the log's value
//            encoding)
//   end      varint sections before it, nodes, edges, values, and (version
//            2 on) list entries
// Version 1 had no lists: its loader builds the adjacency from the edges.
// Versions 1 and 2 list no equality indexes: a store loaded from them makes
// each on its first lookup.
inline constexpr std::string_view kImageMagic = "VLMGRAPH";
inline constexpr uint32_t kImageVersion = 3;
inline constexpr size_t kImageHeaderSize = 16;

// Encodes the content it receives and hands the bytes to `out` in order.
class ImageEncoder final : public core::ImageSink {
 public:
  using Output = std::function<common::Status(std::string_view)>;
  // `version` below kImageVersion writes an older version (for tests of
  // older images): lists are left out of version 1, equality indexes out of
  // versions 1 and 2.
  explicit ImageEncoder(Output out, uint32_t version = kImageVersion);

  common::Status summary(core::ImageSummary summary) override;
  common::Status nodes(core::ImageNodes& nodes) override;
  common::Status edges(core::ImageEdges& edges) override;
  common::Status lists(core::ImageLists& lists) override;
  common::Status values(core::ImageValues& values) override;
  // Writes the end section.
  common::Status finish();

 private:
  common::Status section(uint8_t kind);

  Output out_;
  uint32_t version_;
  bool started_ = false;
  std::string payload_;
  std::string frame_;
  uint64_t sections_ = 0;
  uint64_t nodes_ = 0;
  uint64_t edges_ = 0;
  uint64_t values_ = 0;
  uint64_t list_entries_ = 0;
};

// Threads that decode the sections of an image while it is read.
inline constexpr unsigned kImageDecoders = 3;

// Reads an image's bytes: `read` fills a buffer and returns how many bytes it
// got (0 at the end); `size` is the file's length. Hands the content to
// `sink` as it is checked, section by section, in file order, on the calling
// thread; the sections after the summary are checked and decoded on
// `decoders` threads of their own meanwhile (none: on the calling thread).
// A file that is cut short, longer than its end section, of another
// version, or whose checksums or payloads do not check out fails with a
// Storage corruption error saying where: the first such fault in the file,
// whatever the threads. The sink may have received part of the content by
// then. Reads versions 1 and 2.
common::Status decode_image(const std::function<common::Result<size_t>(std::span<char>)>& read, uint64_t size,
                            core::ImageSink& sink, unsigned decoders = kImageDecoders);

}  // namespace velmora::engine
