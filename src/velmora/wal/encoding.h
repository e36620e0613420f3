#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::wal {

// Primitive encodings of the log: little-endian integers, variable-length
// unsigned integers (one byte below 251, else a marker 0xFB/0xFC/0xFD and 2, 4
// or 8 bytes), zigzag-mapped signed integers, raw 64-bit floats, and strings
// and byte strings prefixed by their length. Byte buffers are std::string.

inline void put_u32le(std::string& out, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}
inline void put_u64le(std::string& out, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}
// One load on little-endian hosts (the byte loop is not always recognised
// as one).
inline uint32_t get_u32le(const char* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t get_u64le(const char* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Always the shortest form.
inline void put_varint(std::string& out, uint64_t v) {
  if (v < 0xFB) {
    out.push_back(static_cast<char>(v));
  } else if (v <= 0xFFFF) {
    const char b[3] = {static_cast<char>(0xFB), static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.append(b, 3);
  } else if (v <= 0xFFFFFFFFu) {
    out.push_back(static_cast<char>(0xFC));
    put_u32le(out, static_cast<uint32_t>(v));
  } else {
    out.push_back(static_cast<char>(0xFD));
    put_u64le(out, v);
  }
}
inline void put_zigzag(std::string& out, int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  put_varint(out, (u << 1) ^ static_cast<uint64_t>(v >> 63));
}
inline void put_float64(std::string& out, double v) { put_u64le(out, std::bit_cast<uint64_t>(v)); }
inline void put_bytes(std::string& out, std::string_view bytes) {
  put_varint(out, bytes.size());
  out.append(bytes);
}

// The UTF-8 check from byte `from` on, after an ASCII prefix.
bool is_valid_utf8_from(std::string_view text, size_t from) noexcept;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// An ASCII text (the common case) is checked inline: the high bits of all
// its bytes at once, in 16- or 8-byte loads, with no branch per load.
inline bool is_valid_utf8(std::string_view text) noexcept {
  const char* p = text.data();
  const size_t n = text.size();
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const auto load8 = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  uint64_t high = 0;
  if (n >= 16) {
#if defined(__SSE2__)
    // The last 16 bytes overlap the whole blocks before them.
    __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    for (size_t i = 0; n - i >= 16; i += 16) acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    return _mm_movemask_epi8(acc) == 0 || is_valid_utf8_from(text, 0);
#else
    high = load8(p + n - 8);
    for (size_t i = 0; n - i >= 8; i += 8) high |= load8(p + i);
#endif
  } else if (n >= 8) {
    high = load8(p) | load8(p + n - 8);
  } else {
    // 0 to 7 bytes, as one word.
    if (n >= 4) {
      uint32_t w;
      std::memcpy(&w, p, 4);
      high |= w;
    }
    if (n & 2) {
      uint16_t w;
      std::memcpy(&w, p + (n & 4), 2);
      high |= w;
    }
    if (n & 1) high |= static_cast<uint8_t>(p[n - 1]);
  }
  return (high & kHigh) == 0 || is_valid_utf8_from(text, 0);
}

// Reads primitives from a byte string. The first failure is sticky: later
// reads return zero values, and `failed()` / `error()` report the first
// problem, so callers check once per structural step. The common reads are
// inline: recovery decodes millions of records through them.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) noexcept : bytes_(bytes) {}

  uint64_t varint() {
    if (!failed_ && pos_ < bytes_.size()) {
      const uint8_t marker = static_cast<uint8_t>(bytes_[pos_]);
      if (marker < kMarker16) {
        ++pos_;
        return marker;
      }
      if (marker == kMarker16 && remaining() >= 3) {
        const uint64_t v = static_cast<uint8_t>(bytes_[pos_ + 1]) |
                           (static_cast<uint64_t>(static_cast<uint8_t>(bytes_[pos_ + 2])) << 8);
        pos_ += 3;
        return v;
      }
    }
    return long_varint();
  }
  // A variant index, read as a 32-bit varint (the 8-byte form is refused).
  uint32_t variant_index() {
    if (!failed_ && pos_ < bytes_.size() && static_cast<uint8_t>(bytes_[pos_]) == kMarker64) {
      fail("invalid varint marker 0xFD for a 32-bit variant index");
      return 0;
    }
    return static_cast<uint32_t>(varint());
  }
  int64_t zigzag() {
    const uint64_t u = varint();
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
  bool boolean();
  double float64();
  // A length-prefixed string that must be valid UTF-8.
  std::string_view string() {
    const std::string_view s = bytes();
    if (!failed_ && !is_valid_utf8(s)) {
      fail("invalid UTF-8 in string");
      return {};
    }
    return s;
  }
  // A length-prefixed byte string.
  std::string_view bytes() {
    const uint64_t n = varint();
    if (failed_) return {};
    if (n > remaining()) {
      fail("unexpected end of payload");
      return {};
    }
    const std::string_view out = bytes_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }
  // An element count; each element takes at least one byte, so a count
  // above the bytes left fails here rather than after reserving storage.
  uint64_t count() {
    const uint64_t n = varint();
    if (!failed_ && n > remaining()) fail("unexpected end of payload");
    return failed_ ? 0 : n;
  }

  void fail(std::string description);
  bool failed() const noexcept { return failed_; }
  const std::string& error() const noexcept { return error_; }
  size_t remaining() const noexcept { return bytes_.size() - pos_; }
  size_t position() const noexcept { return pos_; }

 private:
  static constexpr uint8_t kMarker16 = 0xFB;
  static constexpr uint8_t kMarker64 = 0xFD;

  // The multi-byte forms, the markers that are refused, and the end of input.
  uint64_t long_varint();
  const char* take(size_t n);

  std::string_view bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace velmora::wal
