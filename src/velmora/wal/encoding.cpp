#include "velmora/wal/encoding.h"

#include <bit>
#include <cstring>

namespace velmora::wal {

namespace {
constexpr uint8_t kMarker16 = 0xFB;
constexpr uint8_t kMarker32 = 0xFC;
constexpr uint8_t kMarker64 = 0xFD;
constexpr uint8_t kMarker128 = 0xFE;
}  // namespace

void put_u32le(std::string& out, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(b, 4);
}

void put_u64le(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(b, 8);
}

uint32_t get_u32le(const char* p) noexcept {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

uint64_t get_u64le(const char* p) noexcept {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

void put_varint(std::string& out, uint64_t v) {
  if (v < kMarker16) {
    out.push_back(static_cast<char>(v));
  } else if (v <= 0xFFFF) {
    out.push_back(static_cast<char>(kMarker16));
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  } else if (v <= 0xFFFFFFFFu) {
    out.push_back(static_cast<char>(kMarker32));
    put_u32le(out, static_cast<uint32_t>(v));
  } else {
    out.push_back(static_cast<char>(kMarker64));
    put_u64le(out, v);
  }
}

void put_zigzag(std::string& out, int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  put_varint(out, (u << 1) ^ static_cast<uint64_t>(v >> 63));
}

void put_float64(std::string& out, double v) { put_u64le(out, std::bit_cast<uint64_t>(v)); }

void put_bytes(std::string& out, std::string_view bytes) {
  put_varint(out, bytes.size());
  out.append(bytes);
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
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
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

void ByteReader::fail(std::string description) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(description);
  pos_ = bytes_.size();
}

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

uint64_t ByteReader::varint() {
  const char* m = take(1);
  if (!m) return 0;
  const uint8_t marker = static_cast<uint8_t>(*m);
  if (marker < kMarker16) return marker;
  if (marker == kMarker16) {
    const char* p = take(2);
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

uint32_t ByteReader::variant_index() {
  if (!failed_ && remaining() > 0 && static_cast<uint8_t>(bytes_[pos_]) == kMarker64) {
    fail("invalid varint marker 0xFD for a 32-bit variant index");
    return 0;
  }
  return static_cast<uint32_t>(varint());
}

int64_t ByteReader::zigzag() {
  const uint64_t u = varint();
  return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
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

double ByteReader::float64() {
  const char* p = take(8);
  return p ? std::bit_cast<double>(get_u64le(p)) : 0.0;
}

std::string_view ByteReader::bytes() {
  const uint64_t n = varint();
  if (failed_) return {};
  const char* p = take(n > remaining() ? remaining() + 1 : static_cast<size_t>(n));
  return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view{};
}

std::string_view ByteReader::string() {
  const std::string_view s = bytes();
  if (!failed_ && !is_valid_utf8(s)) {
    fail("invalid UTF-8 in string");
    return {};
  }
  return s;
}

uint64_t ByteReader::count() {
  const uint64_t n = varint();
  if (!failed_ && n > remaining()) fail("unexpected end of payload");
  return failed_ ? 0 : n;
}

}  // namespace velmora::wal
