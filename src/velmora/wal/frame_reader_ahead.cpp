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
    : file_(file),
      file_size_(file_size),
      decoders_(decoders),
      block_size_(std::max<size_t>(block, 1)),
      read_to_(start),
      valid_end_(start) {
  if (decoders_ == 0) plain_.emplace(file_, file_size_, start);
}

FrameReaderAhead::~FrameReaderAhead() {
  for (auto& b : blocks_) {
    if (b->done.valid()) b->done.wait();
  }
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
  if (exhausted_) return false;
  b.at = read_to_ - carried_.size();
  b.length = carried_.size();
  if (b.data.size() < b.length) b.data.resize(b.length);
  carried_.copy(b.data.data(), b.length);
  carried_.clear();
  b.ends.clear();
  const uint64_t left = file_size_ > read_to_ ? file_size_ - read_to_ : 0;
  VELMORA_ASSIGN_OR_RETURN(
      bool whole, read_more(file_, b.data, b.length, static_cast<size_t>(std::min<uint64_t>(left, block_size_)), read_to_));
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
      exhausted_ = true;
      break;
    }
    VELMORA_ASSIGN_OR_RETURN(whole, read_more(file_, b.data, b.length, static_cast<size_t>(pos + frame - b.length), read_to_));
  }
  if (!whole || (read_to_ >= file_size_ && b.length - pos < 4)) exhausted_ = true;
  carried_.assign(b.data.data() + pos, b.length - pos);
  b.length = pos;
  if (b.ends.empty()) {
    exhausted_ = true;
    return false;
  }
  try {
    b.done = std::async(std::launch::async, [&b] { decode(b); });
  } catch (const std::system_error&) {
    decode(b);  // no thread to be had: decoded here
  }
  return true;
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

Status FrameReaderAhead::top_up() {
  // One block handed on here, the others decoded meanwhile.
  while (blocks_.size() <= decoders_ && !exhausted_) {
    std::unique_ptr<Block> b;
    if (spare_.empty()) {
      b = std::make_unique<Block>();
    } else {
      b = std::move(spare_.back());
      spare_.pop_back();
    }
    VELMORA_ASSIGN_OR_RETURN(bool read, read_block(*b));
    if (!read) {
      spare_.push_back(std::move(b));
      break;
    }
    blocks_.push_back(std::move(b));
  }
  return {};
}

Status FrameReaderAhead::hand_to_plain() {
  for (auto& b : blocks_) {
    if (b->done.valid()) b->done.wait();
  }
  blocks_.clear();
  spare_.clear();
  carried_ = std::string();
  VELMORA_TRY(file_.seek(valid_end_));
  plain_.emplace(file_, file_size_, valid_end_);
  return {};
}

Result<bool> FrameReaderAhead::read_record_into(WalRecord& out) {
  if (plain_) return plain_->read_record_into(out);
  for (;;) {
    if (blocks_.empty()) {
      VELMORA_TRY(top_up());
      if (blocks_.empty()) break;
    }
    Block& b = *blocks_.front();
    if (b.done.valid()) b.done.get();
    if (next_ < b.decoded) {
      // Swapped rather than moved: what `out` held is freed, or used again,
      // by the thread that decodes into this block next.
      out.swap(b.records[next_]);
      valid_end_ = b.at + b.ends[next_];
      ++next_;
      return true;
    }
    if (next_ < b.ends.size()) break;  // a frame that did not check out or decode
    next_ = 0;
    spare_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
    VELMORA_TRY(top_up());
  }
  VELMORA_TRY(hand_to_plain());
  return plain_->read_record_into(out);
}

}  // namespace velmora::wal
