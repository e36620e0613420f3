#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::wal {

// Primitive encodings of the log: little-endian integers, variable-length
// unsigned integers (one byte below 251, else a marker 0xFB/0xFC/0xFD and 2, 4
// or 8 bytes), zigzag-mapped signed integers, raw 64-bit floats, and strings
// and byte strings prefixed by their length. Byte buffers are std::string.

void put_u32le(std::string& out, uint32_t v);
void put_u64le(std::string& out, uint64_t v);
uint32_t get_u32le(const char* p) noexcept;
uint64_t get_u64le(const char* p) noexcept;

// Always the shortest form.
void put_varint(std::string& out, uint64_t v);
void put_zigzag(std::string& out, int64_t v);
void put_float64(std::string& out, double v);
void put_bytes(std::string& out, std::string_view bytes);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

// Reads primitives from a byte string. The first failure is sticky: later
// reads return zero values, and `failed()` / `error()` report the first
// problem, so callers check once per structural step.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) noexcept : bytes_(bytes) {}

  uint64_t varint();
  // A variant index, read as a 32-bit varint (the 8-byte form is refused).
  uint32_t variant_index();
  int64_t zigzag();
  bool boolean();
  double float64();
  // A length-prefixed string that must be valid UTF-8.
  std::string_view string();
  // A length-prefixed byte string.
  std::string_view bytes();
  // An element count; each element takes at least one byte, so a count
  // above the bytes left fails here rather than after reserving storage.
  uint64_t count();

  void fail(std::string description);
  bool failed() const noexcept { return failed_; }
  const std::string& error() const noexcept { return error_; }
  size_t remaining() const noexcept { return bytes_.size() - pos_; }
  size_t position() const noexcept { return pos_; }

 private:
  const char* take(size_t n);

  std::string_view bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace velmora::wal
