#include "velmora/wal/frame_reader_ahead.h"

#include <algorithm>
#include <system_error>

#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/record_codec.h"
#include "velmora/wal/record_fast_path.h"

namespace velmora::wal {

using common::Result;
using common::Status;

FrameReaderAhead::FrameReaderAhead(ReadableFile& file, uint64_t file_size, uint64_t start, unsigned decoders,
                                   size_t block)
    : file_(file), file_size_(file_size), block_size_(std::max<size_t>(block, 1)), read_to_(start), valid_end_(start) {
  // The threads wait for the lock until the blocks are made.
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < decoders; ++i) {
    try {
      threads_.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those started do the work
    }
  }
  threads_started_ = threads_.size();
  if (threads_started_ > 0) {
    try {
      threads_.emplace_back([this] { read_ahead(); });
    } catch (const std::system_error&) {
    }
  }
  if (threads_.size() == threads_started_) {
    // No thread to read ahead: the decoders stop at once, finding no block.
    stopping_ = true;
    plain_.emplace(file_, file_size_, start);
    return;
  }
  // Two blocks per decoding thread: one handed on here or waiting to be,
  // while the thread decodes the other.
  for (size_t i = 0; i < 2 * threads_started_; ++i) ring_.push_back(std::make_unique<Block>());
}

FrameReaderAhead::~FrameReaderAhead() { stop(); }

void FrameReaderAhead::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  to_decode_.notify_all();
  to_read_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

namespace {
// Reads until `out` holds `n` more bytes after its first `length`, or the
// file ends. `out` only grows: its bytes are not cleared again block after
// block.
Result<bool> read_more(ReadableFile& file, std::string& out, size_t& length, size_t n, uint64_t& read_to) {
  if (out.size() < length + n) out.resize(length + n);
  size_t got = 0;
  while (got < n) {
    VELMORA_ASSIGN_OR_RETURN(size_t k, file.read(std::span<char>(out.data() + length + got, n - got)));
    if (k == 0) break;
    got += k;
  }
  length += got;
  read_to += got;
  return got == n;
}
}  // namespace

Result<bool> FrameReaderAhead::read_block(Block& b) {
  b.at = read_to_ - carried_.size();
  b.length = carried_.size();
  if (b.data.size() < b.length) b.data.resize(b.length);
  carried_.copy(b.data.data(), b.length);
  carried_.clear();
  b.ends.clear();
  const uint64_t left = file_size_ > read_to_ ? file_size_ - read_to_ : 0;
  VELMORA_ASSIGN_OR_RETURN(
      bool whole, read_more(file_, b.data, b.length, static_cast<size_t>(std::min<uint64_t>(left, block_size_)), read_to_));
  bool more = true;
  size_t pos = 0;
  while (whole && b.length - pos >= 4) {
    const uint64_t frame = uint64_t{get_u32le(b.data.data() + pos)} + kFrameOverhead;
    if (pos + frame <= b.length) {
      pos += static_cast<size_t>(frame);
      b.ends.push_back(pos);
      continue;
    }
    // A frame longer than a block comes whole in a block of its own, when
    // the file holds it.
    if (!b.ends.empty()) break;
    if (b.at + pos + frame > file_size_) {
      more = false;
      break;
    }
    VELMORA_ASSIGN_OR_RETURN(whole, read_more(file_, b.data, b.length, static_cast<size_t>(pos + frame - b.length), read_to_));
  }
  if (!whole || (read_to_ >= file_size_ && b.length - pos < 4) || b.ends.empty()) more = false;
  carried_.assign(b.data.data() + pos, b.length - pos);
  b.length = pos;
  return more;
}

void FrameReaderAhead::decode(Block& b) noexcept {
  b.decoded = 0;
  try {
    if (b.records.size() < b.ends.size()) b.records.resize(b.ends.size());
    size_t from = 0;
    for (size_t i = 0; i < b.ends.size(); ++i) {
      const std::string_view payload(b.data.data() + from + 4, b.ends[i] - from - kFrameOverhead);
      if (frame_checksum(payload) != get_u32le(b.data.data() + b.ends[i] - 4)) return;
      if (!decode_common_record(payload, b.records[i]) && !decode_record_into(payload, b.records[i]).ok()) return;
      b.decoded = i + 1;
      from = b.ends[i];
    }
  } catch (...) {
    // Out of memory, say: the FrameReader meets it again.
  }
}

void FrameReaderAhead::work(size_t thread) noexcept {
  std::unique_lock lock(mutex_);
  for (uint64_t mine = thread;; mine += threads_started_) {
    if (stopping_) return;  // also before any block was made
    Block& b = *ring_[mine % ring_.size()];
    to_decode_.wait(lock, [&] {
      return stopping_ || (exhausted_ && mine >= next_read_) || (b.number == mine && b.state == Block::State::Read);
    });
    if (stopping_ || b.number != mine || b.state != Block::State::Read) return;
    lock.unlock();
    decode(b);
    lock.lock();
    b.state = Block::State::Ready;
    to_hand_.notify_one();
  }
}

void FrameReaderAhead::read_ahead() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    to_read_.wait(lock, [&] { return stopping_ || next_read_ < handing_ + ring_.size(); });
    if (stopping_) return;
    // Free: the block it held was handed on, and its thread waits for this one.
    Block& b = *ring_[next_read_ % ring_.size()];
    lock.unlock();
    Result<bool> more = false;
    try {
      more = read_block(b);
    } catch (...) {
      // Out of memory, say: the block holds no frame, and the FrameReader
      // reads on from the last one handed on.
      b.ends.clear();
    }
    if (!more.ok()) {
      b.read_error = std::move(more).error();
      b.ends.clear();
    }
    b.decoded = 0;
    lock.lock();
    b.number = next_read_++;
    if (!more.ok() || !*more) exhausted_ = true;
    if (b.ends.empty()) {
      b.state = Block::State::Ready;  // nothing to decode: the end, or a failed read
      to_hand_.notify_one();
    } else {
      b.state = Block::State::Read;
    }
    to_decode_.notify_all();
    if (exhausted_) return;
  }
}

Status FrameReaderAhead::hand_to_plain() {
  stop();
  current_ = nullptr;
  ring_.clear();
  carried_ = std::string();
  VELMORA_TRY(file_.seek(valid_end_));
  plain_.emplace(file_, file_size_, valid_end_);
  return {};
}

Result<WalRecord*> FrameReaderAhead::next_slow(WalRecord& slot) {
  for (;;) {
    if (plain_) {
      VELMORA_ASSIGN_OR_RETURN(bool read, plain_->read_record_into(slot));
      return read ? &slot : nullptr;
    }
    if (current_) {
      if (next_ < current_->decoded) return next(slot);
      if (!current_->read_error.ok()) return current_->read_error.error();
      if (next_ < current_->ends.size() || current_->ends.empty()) break;  // damage, or the end
      {
        std::lock_guard lock(mutex_);
        current_->state = Block::State::Free;
        ++handing_;
      }
      to_read_.notify_one();
      current_ = nullptr;
      next_ = 0;
    } else {
      std::unique_lock lock(mutex_);
      Block& b = *ring_[handing_ % ring_.size()];
      to_hand_.wait(lock, [&] {
        return (handing_ < next_read_ && b.state == Block::State::Ready) || (exhausted_ && handing_ == next_read_);
      });
      if (handing_ == next_read_) break;  // no block left
      current_ = &b;
    }
  }
  VELMORA_TRY(hand_to_plain());
  return next_slow(slot);
}

}  // namespace velmora::wal
