#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "velmora/wal/frame.h"

namespace velmora::wal {
namespace {

uint32_t zlib_crc(const char* p, size_t n) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

// The frame checksum must stay zlib's CRC-32 bit for bit: random bytes at
// every length up to 4 KiB (each at a different alignment) and every
// alignment of a cache line for the short and mid lengths.
TEST(FrameChecksum, MatchesZlibAtEveryLengthAndAlignment) {
  constexpr size_t kMaxLength = 4096;
  constexpr size_t kAlignments = 64;
  std::mt19937_64 rng(15);
  std::vector<char> buffer(kMaxLength + kAlignments);
  for (char& c : buffer) c = static_cast<char>(rng());
  for (size_t n = 0; n <= kMaxLength; ++n) {
    const char* p = buffer.data() + n % kAlignments;
    ASSERT_EQ(frame_checksum(std::string_view(p, n)), zlib_crc(p, n)) << "length " << n;
  }
  for (size_t offset = 0; offset < kAlignments; ++offset) {
    for (size_t n = 0; n <= 320; ++n) {
      const char* p = buffer.data() + offset;
      ASSERT_EQ(frame_checksum(std::string_view(p, n)), zlib_crc(p, n)) << "length " << n << " offset " << offset;
    }
  }
}

TEST(FrameChecksum, KnownValuesAndLongRuns) {
  EXPECT_EQ(frame_checksum(""), 0u);
  EXPECT_EQ(frame_checksum("123456789"), 0xCBF43926u);  // the CRC-32 check value
  // Long inputs of one byte value, where a folding error would repeat.
  for (char c : {'\0', '\xFF', 'a'}) {
    const std::string text(1 << 20, c);
    EXPECT_EQ(frame_checksum(text), zlib_crc(text.data(), text.size()));
  }
}

}  // namespace
}  // namespace velmora::wal
