#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmora/common/result.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/frame_reader.h"
#include "velmora/wal/record.h"

namespace velmora::wal {

// Reads the frames of one log file as FrameReader does, the file read and
// the frames checked and decoded on threads of its own: one thread reads the
// file in blocks of whole frames, dealt out in turn to the decoding threads;
// each of those checks and decodes its blocks, while the next ones are read,
// into records that stay its own (so that decoding into them again finds
// them in its cache). The records are handed on here in file order, in
// place. At most two blocks per decoding thread are held at a time. From the
// first frame no block holds decoded (one that fails its checksum or does
// not decode, one cut short or reaching past the end of the file, the end
// itself) a FrameReader takes over at that frame, so that where the frames
// end, and how a damaged one is reported, is exactly what FrameReader finds.
// A failed read is reported once the records before its block have been
// handed on.
//
// With no decoders every frame is read by the FrameReader.
class FrameReaderAhead {
 public:
  static constexpr size_t kBlock = size_t{256} << 10;

  FrameReaderAhead(ReadableFile& file, uint64_t file_size, uint64_t start, unsigned decoders,
                   size_t block = kBlock);
  // Stops the threads.
  ~FrameReaderAhead();
  FrameReaderAhead(const FrameReaderAhead&) = delete;
  FrameReaderAhead& operator=(const FrameReaderAhead&) = delete;

  // The next record, as FrameReader::read_record_into reads it, or null at
  // the end of the file: decoded into `slot`, or held here (not copied, so
  // that the threads' records are read here but never written). A record
  // held here stays as it is until the call after the one at which
  // next_reuses() turns true; the caller may move from it meanwhile.
  common::Result<WalRecord*> next(WalRecord& slot) {
    if (current_ && next_ < current_->decoded) {
      valid_end_ = current_->at + current_->ends[next_];
      return &current_->records[next_++];
    }
    return next_slow(slot);
  }
  // Whether the next call to next() may reuse the records handed on so far.
  bool next_reuses() const noexcept { return !current_ || next_ >= current_->decoded; }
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
    common::Status read_error;  // the read of the block failed
    uint64_t number = 0;
    enum class State : uint8_t { Free, Read, Ready } state = State::Free;  // Ready: decoded
  };

  common::Result<WalRecord*> next_slow(WalRecord& slot);
  void work(size_t thread) noexcept;
  // Reads blocks while fewer than two per decoding thread are held, until
  // none is left to read.
  void read_ahead() noexcept;
  // Reads the next block; false when no whole frame is left to read ahead.
  common::Result<bool> read_block(Block& block);
  static void decode(Block& block) noexcept;
  void stop() noexcept;
  // The FrameReader reads on from valid_end_.
  common::Status hand_to_plain();

  ReadableFile& file_;
  const uint64_t file_size_;
  const size_t block_size_;
  // Touched by the thread that reads ahead only.
  uint64_t read_to_;     // the file offset of the next byte to read
  std::string carried_;  // bytes read past the last whole frame of the last block

  std::mutex mutex_;
  std::condition_variable to_read_;    // a block handed on, or stop
  std::condition_variable to_decode_;  // a block read, or stop
  std::condition_variable to_hand_;    // a block decoded
  // Block n in ring_[n % size], decoded by thread n % threads.
  std::vector<std::unique_ptr<Block>> ring_;
  uint64_t next_read_ = 0;  // the number of the next block to read
  uint64_t handing_ = 0;    // the number of the block handed on here
  size_t threads_started_ = 0;  // the decoding ones
  bool exhausted_ = false;      // no whole frame left to read ahead
  bool stopping_ = false;
  std::vector<std::thread> threads_;

  Block* current_ = nullptr;  // block `handing_`, once ready
  size_t next_ = 0;           // the next record of the current block
  uint64_t valid_end_;
  std::optional<FrameReader> plain_;
};

}  // namespace velmora::wal
