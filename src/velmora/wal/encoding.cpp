/*
 * Holds the out-of-line parts of the log's primitive decoding. One is the strict UTF-8 scan that
 * is_valid_utf8 falls back to once its ASCII check sees a high bit. The other is the set of
 * ByteReader paths that its inline reads hand off to. ByteReader keeps a position into borrowed
 * bytes and a sticky failure: fail() keeps the first error and moves the position to the end, so
 * each later take() returns null and each read yields a zero value.
 */
#include "velmora/wal/encoding.h"

#include <bit>
#include <cstring>

namespace velmora::wal {

namespace {
// These must match the markers put_varint writes and ByteReader's own kMarker16 and kMarker64; a
// first byte below kMarker16 is the value itself.
constexpr uint8_t kMarker16 = 0xFB;
constexpr uint8_t kMarker32 = 0xFC;
constexpr uint8_t kMarker64 = 0xFD;
constexpr uint8_t kMarker128 = 0xFE;
}  // namespace

bool is_valid_utf8_from(std::string_view text, size_t from) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = from;
  while (i < n) {
    // Sixteen, then eight ASCII bytes at a time.
    while (n - i >= 16) {
      uint64_t a, b;
      std::memcpy(&a, s + i, 8);
      std::memcpy(&b, s + i + 8, 8);
      // A high bit anywhere in the 16 bytes drops to the 8-byte check and then to byte-by-byte
      // decoding at i.
      if ((a | b) & 0x8080808080808080ull) break;
      i += 16;
    }
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    // The 16-byte loop can stop exactly at n, with nothing left for the byte checks.
    if (i == n) break;
    const uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // Lead bytes 0xC0 and 0xC1, continuation bytes and 0xF5 to 0xFF fall to the rejecting branch.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, not merely short.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, below 0x800, and is refused as overlong. ED A0 80
    // decodes to 0xD800, a surrogate. F4 90 80 80 decodes to 0x110000, above the limit.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Only the first description survives; putting pos_ at the end makes remaining() zero from then
// on.
void ByteReader::fail(std::string description) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(description);
  pos_ = bytes_.size();
}

// The pointer is into the borrowed bytes; asking for more than remains fails the reader instead of
// giving a partial span.
const char* ByteReader::take(size_t n) {
  if (failed_) return nullptr;
  if (n > remaining()) {
    fail("unexpected end of payload");
    return nullptr;
  }
  const char* p = bytes_.data() + pos_;
  pos_ += n;
  return p;
}

// varint() comes here for all it does not inline: the 2-byte form with fewer than 3 bytes left,
// the 4- and 8-byte forms, refused markers, empty input, or an already failed reader, where take
// returns null and 0 comes back.
uint64_t ByteReader::long_varint() {
  const char* m = take(1);
  if (!m) return 0;
  const uint8_t marker = static_cast<uint8_t>(*m);
  if (marker < kMarker16) return marker;
  if (marker == kMarker16) {
    const char* p = take(2);
    // For example, FB 34 12 gives 0x1234; with only FB 34 left, take fails with unexpected end of
    // payload.
    return p ? static_cast<uint8_t>(p[0]) | (static_cast<uint64_t>(static_cast<uint8_t>(p[1])) << 8) : 0;
  }
  if (marker == kMarker32) {
    const char* p = take(4);
    return p ? get_u32le(p) : 0;
  }
  if (marker == kMarker64) {
    const char* p = take(8);
    return p ? get_u64le(p) : 0;
  }
  fail(marker == kMarker128 ? "invalid varint marker 0xFE: 128-bit integers are not supported"
                            : "invalid varint marker 0xFF");
  return 0;
}

bool ByteReader::boolean() {
  const char* p = take(1);
  if (!p) return false;
  const uint8_t b = static_cast<uint8_t>(*p);
  if (b > 1) {
    fail("invalid boolean byte " + std::to_string(b) + ", expected 0 or 1");
    return false;
  }
  return b == 1;
}

// The eight bytes are reinterpreted bit for bit, so negative zero and NaN payloads come back
// unchanged.
double ByteReader::float64() {
  const char* p = take(8);
  return p ? std::bit_cast<double>(get_u64le(p)) : 0.0;
}

}  // namespace velmora::wal
