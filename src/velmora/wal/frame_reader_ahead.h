#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/frame_reader.h"
#include "velmora/wal/record.h"

namespace velmora::wal {

// Reads the frames of one log file as FrameReader does, their checksums and
// records decoded ahead on threads of its own: the file is read here in
// blocks of whole frames, each block is checked and decoded on a thread
// while the next ones are read, and its records are handed on here in file
// order. From the first frame no block holds decoded (one that fails its
// checksum or does not decode, one cut short or reaching past the end of the
// file, the end itself) a FrameReader takes over at that frame, so that
// where the frames end, and how a damaged one is reported, is exactly what
// FrameReader finds.
//
// With no decoders every frame is read by the FrameReader.
class FrameReaderAhead {
 public:
  static constexpr size_t kBlock = size_t{1} << 20;

  FrameReaderAhead(ReadableFile& file, uint64_t file_size, uint64_t start, unsigned decoders,
                   size_t block = kBlock);
  // Waits for the blocks under way.
  ~FrameReaderAhead();
  FrameReaderAhead(const FrameReaderAhead&) = delete;
  FrameReaderAhead& operator=(const FrameReaderAhead&) = delete;

  // As FrameReader::read_record_into.
  common::Result<bool> read_record_into(WalRecord& out);
  // The offset just past the last whole valid frame handed on.
  uint64_t valid_end() const noexcept { return plain_ ? plain_->valid_end() : valid_end_; }

 private:
  struct Block {
    uint64_t at = 0;            // the file offset of data[0]
    std::string data;           // whole frames in the first `length` bytes
    size_t length = 0;
    std::vector<size_t> ends;   // the end of each frame in `data`
    std::vector<WalRecord> records;
    size_t decoded = 0;         // the frames from the first on that are whole and decode
    std::future<void> done;
  };

  // Reads the next block and hands it to a decoding thread; false when no
  // whole frame is left to read ahead.
  common::Result<bool> read_block(Block& block);
  static void decode(Block& block) noexcept;
  // Keeps `decoders_` blocks under way.
  common::Status top_up();
  // The FrameReader reads on from valid_end_.
  common::Status hand_to_plain();

  ReadableFile& file_;
  const uint64_t file_size_;
  const unsigned decoders_;
  const size_t block_size_;
  uint64_t read_to_;        // the file offset of the next byte to read
  std::string carried_;     // bytes read past the last whole frame of the last block
  bool exhausted_ = false;  // no whole frame left to read ahead
  std::deque<std::unique_ptr<Block>> blocks_;  // in file order, the first being handed on
  std::vector<std::unique_ptr<Block>> spare_;
  size_t next_ = 0;  // the next record of the first block
  uint64_t valid_end_;
  std::optional<FrameReader> plain_;
};

}  // namespace velmora::wal
