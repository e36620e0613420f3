/*
 * Tests the write-ahead-log byte formats against fixed expectations: record frames, varint and
 * zigzag integers, value encoding, checkpoint metadata and log file names. Most tests encode a
 * value, compare the bytes with a hex string read by unhex, then decode the bytes back and compare
 * with the input. A frame is a four-byte length prefix, a payload and a four-byte checksum, so
 * decoding tests pass the payload alone by cutting four bytes from each end. Other tests feed
 * damaged or oversized input and require a Serialization error, and check that the two record
 * decoders agree.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "test_util.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/log_files.h"
#include "velmora/wal/record_codec.h"
#include "velmora/wal/record_fast_path.h"

namespace velmora::wal {
namespace {

using common::Error;
using common::MapEntry;
using common::Value;
using testing::unhex;

// Uses EXPECT rather than ASSERT, so a failed append still returns whatever bytes were written and
// the calling test goes on to compare them.
std::string frame_of(const WalRecord& r) {
  std::string out;
  EXPECT_TRUE(append_frame(r, out).ok());
  return out;
}

// Every record kind and value kind; the frames were checked against
// Python's zlib.crc32.
TEST(WalCodec, ConformanceFrames) {
  // One record with its full expected frame, written as space-separated hex bytes.
  struct Case {
    WalRecord record;
    const char* frame;
  };
  const Case cases[] = {
      {DeleteNode{NodeId(5)}, "02 00 00 00 01 05 31 D7 A8 28"},
      {TxCommit{TxId(2)}, "02 00 00 00 06 02 55 D4 8D F9"},
      {SetNodeProperty{NodeId(1), "age", Value::int64(-3)},
       "08 00 00 00 04 01 03 61 67 65 02 05 08 A6 68 CF"},
      {CreateNode{NodeId(0), {"Person"}}, "0A 00 00 00 00 00 01 06 50 65 72 73 6F 6E 31 28 42 CE"},
      {CreateNode{NodeId(300), {}}, "05 00 00 00 00 FB 2C 01 00 7E E8 09 BF"},
      {CreateEdge{EdgeId(0), NodeId(0), NodeId(1), "KNOWS"},
       "0A 00 00 00 02 00 00 01 05 4B 4E 4F 57 53 3A 65 73 39"},
      {DeleteEdge{EdgeId(7)}, "02 00 00 00 03 07 9F D4 90 F4"},
      {SetEdgeProperty{EdgeId(0), "w", Value::float64(1.5)},
       "0D 00 00 00 05 00 01 77 03 00 00 00 00 00 00 F8 3F FD CE CE 94"},
      {SetNodeProperty{NodeId(2), "t", Value::list({Value::string("a"), Value::null(), Value::boolean(true)})},
       "0C 00 00 00 04 02 01 74 07 03 04 01 61 00 01 01 A5 54 68 12"},
      {SetNodeProperty{NodeId(2), "m",
                       Value::map({MapEntry{"b", Value::int64(1)},
                                   MapEntry{"a", Value::bytes(std::vector<uint8_t>{0xFF})}})},
       "0F 00 00 00 04 02 01 6D 08 02 01 61 05 01 FF 01 62 02 02 5F D3 71 1E"},
      {SetNodeProperty{NodeId(0), "ts", Value::timestamp(common::Timestamp(1500000))},
       "0B 00 00 00 04 00 02 74 73 06 FC C0 C6 2D 00 6E BF EA 98"},
      {TxCommit{TxId(1)}, "02 00 00 00 06 01 EF 85 84 60"},
      {TxAbort{TxId(2)}, "02 00 00 00 07 02 14 E5 96 E0"},
      {Checkpoint{TxId(1)}, "02 00 00 00 08 01 61 A8 07 FE"},
      {RemoveNodeProperty{NodeId(3), "age"}, "06 00 00 00 09 03 03 61 67 65 F5 EC A9 9D"},
      {RemoveEdgeProperty{EdgeId(4), "w"}, "04 00 00 00 0A 04 01 77 7A 42 8A 9E"},
      {PreviousLogFile{2, 1000}, "05 00 00 00 0B 02 FB E8 03 E8 BA C4 AD"},
      {ReserveIds{NodeId(7), EdgeId(3)}, "03 00 00 00 0C 07 03 0B E7 13 20"},
  };
  // Each case checks both ways: the encoder must produce the exact frame, and decoding its payload
  // must give back an equal record.
  for (const auto& c : cases) {
    const std::string expected = unhex(c.frame);
    EXPECT_EQ(frame_of(c.record), expected) << c.frame;
    // Strips the four-byte length prefix and the four-byte checksum, so a 10-byte frame leaves
    // substr(4, 2), its two payload bytes.
    auto decoded = decode_record(std::string_view(expected).substr(4, expected.size() - 8));
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, c.record) << c.frame;
  }
}

// The table pins the byte form of each integer, including both sides of each width change, so a
// change in the thresholds fails here.
TEST(WalCodec, VarintAndZigzagForms) {
  const std::pair<uint64_t, const char*> varints[] = {
      {0, "00"}, {250, "FA"}, {251, "FB FB 00"}, {300, "FB 2C 01"}, {65535, "FB FF FF"},
      {65536, "FC 00 00 01 00"}, {70000, "FC 70 11 01 00"}, {4294967295u, "FC FF FF FF FF"},
      {4294967296ull, "FD 00 00 00 00 01 00 00 00"},
  };
  // Each value must encode to its listed bytes and read back to itself with the reader's failure
  // flag still clear.
  for (auto [v, hex] : varints) {
    std::string out;
    put_varint(out, v);
    EXPECT_EQ(out, unhex(hex)) << v;
    ByteReader in(out);
    EXPECT_EQ(in.varint(), v);
    EXPECT_FALSE(in.failed());
  }
  // Per the table, small magnitudes of either sign stay in one byte, while both int64 extremes
  // take the nine-byte form.
  const std::pair<int64_t, const char*> zigzags[] = {
      {-1, "01"}, {1, "02"}, {-2, "03"},
      {std::numeric_limits<int64_t>::min(), "FD FF FF FF FF FF FF FF FF"},
      {std::numeric_limits<int64_t>::max(), "FD FE FF FF FF FF FF FF FF"},
  };
  for (auto [v, hex] : zigzags) {
    std::string out;
    put_zigzag(out, v);
    EXPECT_EQ(out, unhex(hex)) << v;
    ByteReader in(out);
    EXPECT_EQ(in.zigzag(), v);
  }
}

// The reader accepts some input the encoder never makes, but refuses each payload listed below.
TEST(WalCodec, ReaderLeniencyAndRejections) {
  // A non-shortest id decodes like the shortest one.
  auto r = decode_record(unhex("01 FB 05 00"));
  // The id here uses a longer form than needed for 5 and must still decode to the same record as
  // the shortest form.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, WalRecord(DeleteNode{NodeId(5)}));
  // Trailing bytes after the record are ignored.
  EXPECT_TRUE(decode_record(unhex("06 02 99 99")).ok());

  // The text only has to appear somewhere in the error string, not match all of it.
  struct Bad {
    const char* payload;
    const char* text;  // part of the description
  };
  // The payloads cover an empty input, bad variant indexes, bad integer markers, a bad boolean,
  // broken UTF-8, short input and invalid ids.
  const Bad bad[] = {
      {"", "unexpected end"},
      {"0D 00", "variant index 0 <= i < 13"},
      {"FB 0D 00", "variant index 0 <= i < 13"},
      {"FD 01 00 00 00 00 00 00 00", "0xFD"},
      {"01 FE 00", "0xFE"},
      {"01 FF", "0xFF"},
      {"04 01 01 61 09", "variant index 0 <= i < 9"},
      {"04 01 01 61 01 02", "boolean"},
      {"04 01 01 61 04 02 C3 28", "UTF-8"},
      {"00 01 01 01 ED", "UTF-8"},
      {"04 01 01 61 04 05 61", "unexpected end"},
      {"04 01 01 61 07 FC FF FF FF FF", "unexpected end"},  // huge count: no reservation
      {"01 FD FF FF FF FF FF FF FF FF", "invalid id"},
      {"02 00 FD FF FF FF FF FF FF FF FF 01 00", "invalid id"},
  };
  // Each bad payload must fail, with the Serialization kind, and the error text must contain the
  // listed words.
  for (const auto& b : bad) {
    auto d = decode_record(unhex(b.payload));
    ASSERT_FALSE(d.ok()) << b.payload;
    EXPECT_EQ(d.error().kind(), Error::Kind::Serialization);
    EXPECT_NE(d.error().to_string().find(b.text), std::string::npos) << d.error().to_string();
  }
}

// Three map entries decode to two. The later duplicate's value, int64(3), is kept, and the result
// comes out ordered by key.
TEST(WalCodec, MapsAcceptAnyKeyOrderAndKeepTheLastDuplicate) {
  auto v = decode_value(unhex("08 03 01 62 02 02 01 61 02 04 01 61 02 06"));
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->as_map().size(), 2u);
  EXPECT_EQ(v->as_map()[0].key.view(), "a");
  EXPECT_EQ(v->as_map()[0].value, Value::int64(3));
  EXPECT_EQ(v->as_map()[1].key.view(), "b");
}

// Negative zero and a NaN with a payload compare wrongly with ==, so the round trip is checked on
// the raw 64-bit patterns.
TEST(WalCodec, FloatsRoundTripBitForBit) {
  const double values[] = {-0.0, std::numeric_limits<double>::infinity(),
                           std::bit_cast<double>(uint64_t{0x7FF8000000000123})};
  for (double d : values) {
    std::string out;
    ASSERT_TRUE(encode_value(Value::float64(d), out).ok());
    auto back = decode_value(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::bit_cast<uint64_t>(back->as_float64()), std::bit_cast<uint64_t>(d));
  }
}

// Texts on both sides of the length kept inside a value encode as their
// length and bytes, and decode back to the same text, alone and nested.
TEST(WalCodec, TextsAroundTheInlineLimitRoundTrip) {
  // The inline capacity of a Value only changes how text is stored in memory; the test proves that
  // the encoded bytes do not depend on it.
  const size_t limit = Value::kInlineTextCapacity;
  // The last short entry ends in a two-byte UTF-8 character, so it is limit + 1 bytes long and the
  // character crosses the limit.
  const std::string texts[] = {"", "a", std::string(limit - 1, 'b'), std::string(limit, 'c'),
                               std::string(limit + 1, 'd'), std::string(limit - 1, 'e') + "\xC3\xA9",
                               std::string(300, 'f')};
  for (const std::string& text : texts) {
    SCOPED_TRACE("length " + std::to_string(text.size()));
    std::string out;
    ASSERT_TRUE(encode_value(Value::string(text), out).ok());
    // The expected bytes are one type byte followed by put_bytes of the text, built the same way
    // at every length.
    std::string want = "\x04";
    put_bytes(want, text);
    EXPECT_EQ(out, want);
    auto back = decode_value(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->as_string(), text);

    // The same text is used as the property key, as a map key and as a string inside a list, so
    // every nesting path sees each length.
    const WalRecord record = SetNodeProperty{NodeId(7), text, Value::map({MapEntry{text, Value::list({Value::string(text)})}})};
    std::string frame;
    ASSERT_TRUE(append_frame(record, frame).ok());
    auto decoded = decode_record(std::string_view(frame).substr(4, frame.size() - 8));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, record);
  }
}

// nested_list(0) is the bare int64(1). Each step wraps the value in a one-element list, so
// nested_list(3) is three lists deep.
Value nested_list(size_t depth) {
  Value v = Value::int64(1);
  for (size_t i = 0; i < depth; ++i) v = Value::list({v});
  return v;
}

// The shortcut for common records decodes exactly what the general decoder
// does, and takes nothing the general decoder refuses: over every record
// kind, then over random damage to their payloads (bytes changed, cut off,
// appended), reusing one record as recovery does.
TEST(WalCodec, CommonRecordShortcutAgreesWithTheGeneralDecoder) {
  const std::vector<WalRecord> records = {
      CreateNode{NodeId(0), {}},
      CreateNode{NodeId(300), {"Person", "Ünïcode", std::string(40, 'L')}},
      DeleteNode{NodeId(70'000)},
      CreateEdge{EdgeId(1ull << 33), NodeId(2), NodeId(250), "KNOWS"},
      DeleteEdge{EdgeId(251)},
      SetNodeProperty{NodeId(1), "name", Value::string(std::string(80, 'a'))},
      SetNodeProperty{NodeId(1), "short", Value::string("é")},
      SetNodeProperty{NodeId(1), "n", Value::null()},
      SetNodeProperty{NodeId(1), "b", Value::boolean(true)},
      SetNodeProperty{NodeId(1), "i", Value::int64(std::numeric_limits<int64_t>::min())},
      SetNodeProperty{NodeId(1), "f", Value::float64(-0.0)},
      SetNodeProperty{NodeId(1), "t", Value::timestamp(common::Timestamp(-5))},
      SetNodeProperty{NodeId(1), "l", Value::list({Value::int64(1), Value::string("x")})},
      SetEdgeProperty{EdgeId(9), "w", Value::float64(2.5)},
      SetEdgeProperty{EdgeId(9), "bytes", Value::bytes(std::vector<uint8_t>{0, 255})},
      TxCommit{TxId(1)},
      TxAbort{TxId(2)},
      Checkpoint{TxId(3)},
      RemoveNodeProperty{NodeId(4), "k"},
      PreviousLogFile{7, 1234},
      ReserveIds{NodeId(10), EdgeId(20)},
  };
  // A fixed seed keeps the damage the same from run to run.
  std::mt19937_64 rng(11);
  // Decoded into again and again without being cleared, as recovery does, so fields left over from
  // an earlier record would show up as a mismatch.
  WalRecord reused;
  size_t shortcut = 0;
  // Whenever the shortcut accepts a payload, the general decoder must accept it too and produce
  // the same record. The public decoder must also succeed exactly when the general one does.
  auto compare = [&](const std::string& payload) {
    WalRecord general;
    const bool general_ok = decode_general_record_into(payload, general).ok();
    if (decode_common_record(payload, reused)) {
      ++shortcut;
      ASSERT_TRUE(general_ok) << ::testing::PrintToString(payload);
      // Compared in their encoding: bit for bit, NaNs too.
      std::string a, b;
      // Comparing the encodings catches NaN payloads and negative zero, which record equality
      // would compare wrongly.
      ASSERT_TRUE(encode_record(reused, a).ok() && encode_record(general, b).ok());
      EXPECT_EQ(a, b) << ::testing::PrintToString(payload);
    }
    WalRecord any;
    EXPECT_EQ(decode_record_into(payload, any).ok(), general_ok);
  };
  for (const WalRecord& r : records) {
    std::string payload;
    ASSERT_TRUE(encode_record(r, payload).ok());
    compare(payload);
    for (int round = 0; round < 400; ++round) {
      std::string damaged = payload;
      // Three kinds of damage. Overwriting one to three bytes, often with marker or edge byte
      // values. Cutting to a strictly shorter length, possibly empty. Appending one to four copies
      // of one random byte.
      switch (rng() % 3) {
        case 0:
          for (uint64_t k = 1 + rng() % 3; k > 0; --k) {
            const uint8_t special[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xC3, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
            damaged[rng() % damaged.size()] = char(rng() % 2 ? special[rng() % std::size(special)] : rng());
          }
          break;
        case 1: damaged.resize(rng() % damaged.size()); break;
        default: damaged.append(1 + rng() % 4, char(rng())); break;
      }
      compare(damaged);
    }
  }
  // 21 records with 401 payloads each give 8421 comparisons; requiring more than 2000 shortcut
  // hits keeps the agreement check meaningful.
  EXPECT_GT(shortcut, 2000u);  // the damage left many payloads the shortcut takes
}

TEST(WalCodec, NestingIsBoundedBothWays) {
  std::string out;
  // The deepest value allowed must round-trip and report exactly that depth.
  ASSERT_TRUE(encode_value(nested_list(common::kMaxValueDepth), out).ok());
  auto back = decode_value(out);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->nesting_depth(), common::kMaxValueDepth);

  // One level more is refused when writing and when reading.
  std::string refused;
  EXPECT_EQ(encode_value(nested_list(common::kMaxValueDepth + 1), refused).error().kind(),
            Error::Kind::Serialization);
  // A refused encode leaves the output buffer empty, with nothing partly written.
  EXPECT_TRUE(refused.empty());
  // Adding the same two bytes that make one list level puts the stored value one level past the
  // limit on the reading side.
  EXPECT_FALSE(decode_value("\x07\x01" + out).ok());

  // A hostile payload of a million nested lists fails without deep recursion.
  std::string deep;
  // Two million bytes describing a million nested lists. Decoding must fail with a "nesting" error
  // and not exhaust the stack.
  for (int i = 0; i < 1000000; ++i) deep += "\x07\x01";
  auto d = decode_value(deep);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().to_string().find("nesting"), std::string::npos);
}

// Invalid ids, broken UTF-8 in a label or string, and too much nesting are refused at write time,
// so the log never holds a record that recovery would reject.
TEST(WalCodec, EncoderRefusesWhatTheReaderWouldRefuse) {
  const WalRecord refused[] = {
      DeleteNode{NodeId::invalid()},
      CreateEdge{EdgeId(1), NodeId(2), NodeId::invalid(), "T"},
      CreateNode{NodeId(1), {std::string("\xC3\x28")}},
      SetNodeProperty{NodeId(1), "k", Value::string(std::string_view("\xFF"))},
      SetNodeProperty{NodeId(1), "k", nested_list(common::kMaxValueDepth + 1)},
  };
  for (const auto& r : refused) {
    // Starts with existing text so the test can check that a failed append leaves earlier bytes
    // untouched and adds none.
    std::string out = "keep";
    auto st = append_frame(r, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), Error::Kind::Serialization);
    EXPECT_EQ(out, "keep");
  }
}

TEST(WalCodec, PayloadSizeLimit) {
  // The largest payload length that fits the four-byte length prefix is accepted; one more is
  // refused.
  EXPECT_TRUE(check_frame_payload_size(0xFFFFFFFFu).ok());
  EXPECT_EQ(check_frame_payload_size(0x100000000ull).error().kind(), Error::Kind::Serialization);
}

TEST(WalCodec, EmptyFramePassesTheChecksumButDoesNotDecode) {
  // The checksum alone cannot reject an empty payload, so the decoder has to.
  EXPECT_EQ(frame_checksum(""), 0u);
  EXPECT_FALSE(decode_record("").ok());
}

TEST(WalCodec, CheckpointMetadata) {
  const CheckpointMetadata meta{common::EpochId(0), 3, 1765000000000ull, TxId(1)};
  const std::string bytes = encode_checkpoint_metadata(meta);
  EXPECT_EQ(bytes.substr(0, 3), unhex("00 03 FD"));
  // Twelve bytes for the four base fields; one byte fewer must fail, and trailing bytes are
  // ignored.
  EXPECT_EQ(bytes.size(), 12u);
  EXPECT_EQ(*decode_checkpoint_metadata(bytes + "junk"), meta);
  EXPECT_EQ(decode_checkpoint_metadata(bytes.substr(0, 11)).error().kind(), Error::Kind::Serialization);
  EXPECT_EQ(decode_checkpoint_metadata("").error().kind(), Error::Kind::Serialization);
  EXPECT_EQ(decode_checkpoint_metadata(unhex("00 00 FE 01")).error().kind(), Error::Kind::Serialization);

  // With the length of the log file: the four varints, "\xFEVL1", a varint
  // and the CRC-32 of all before it. Readers of the four alone ignore it.
  CheckpointMetadata extended = meta;
  extended.log_length = 1000;
  const std::string ext = encode_checkpoint_metadata(extended);
  // The 12 base bytes, the four marker bytes, three bytes for 1000 (which by the varint table
  // takes the three-byte form, like 300), and a four-byte CRC.
  ASSERT_EQ(ext.size(), 12u + 4 + 3 + 4);
  EXPECT_EQ(ext.substr(0, 12), bytes);
  EXPECT_EQ(ext.substr(12, 7), unhex("FE 56 4C 31 FB E8 03"));
  EXPECT_EQ(*decode_checkpoint_metadata(ext), extended);
  EXPECT_EQ(*decode_checkpoint_metadata(ext + "junk"), extended);
  // Any single changed byte is caught or leaves the extension out, never a
  // different length.
  for (size_t i = 0; i < ext.size(); ++i) {
    for (int delta : {1, 0x80, 0xFF}) {
      std::string damaged = ext;
      // XOR with 1, 0x80 or 0xFF flips the lowest bit, the highest bit or all bits of one byte at
      // each position.
      damaged[i] = char(uint8_t(damaged[i]) ^ delta);
      auto d = decode_checkpoint_metadata(damaged);
      // A successful decode is acceptable only if the extension was dropped. A wrong log length
      // must never come through.
      if (d.ok()) {
        EXPECT_FALSE(d->log_length) << i << " " << delta;
      }
    }
  }
  // Without its last CRC byte the extension is an error, not a silent fallback to the base fields.
  EXPECT_EQ(decode_checkpoint_metadata(ext.substr(0, ext.size() - 1)).error().kind(), Error::Kind::Serialization);
}

TEST(WalFileNames, SequenceFromPathAndNames) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"wal_7.txt", 7},
      {"wal_+7.log", 7},
      {"/a/b/wal_00000012.log", 12},
      {"wal_18446744073709551615.log", UINT64_MAX},
      {"wal_-7.log", std::nullopt},
      {"wal_.log", std::nullopt},
      {"wal_7a.log", std::nullopt},
      {".log", std::nullopt},
      {"wal_123456789012345678901.log", std::nullopt},
      {"wal_18446744073709551616.log", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"x/..", std::nullopt},
      {"wal_7.a.log", std::nullopt},
  };
  // sequence_from_path is lenient. It takes any extension, a directory prefix, a plus sign and
  // leading zeros, and refuses a sign of minus, no digits, trailing letters and values past
  // UINT64_MAX.
  for (const auto& [path, seq] : cases) EXPECT_EQ(sequence_from_path(path), seq) << path;
  // Sequences are zero-padded to eight digits, and longer numbers are written in full.
  EXPECT_EQ(log_file_name(0), "wal_00000000.log");
  EXPECT_EQ(log_file_name(42), "wal_00000042.log");
  EXPECT_EQ(log_file_name(123456789), "wal_123456789.log");
}

// Only the names the writer makes are log files.
TEST(WalFileNames, LogFilesAreExactlyTheWritersNames) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"wal_00000000.log", 0},
      {"wal_00000042.log", 42},
      {"wal_123456789.log", 123456789},
      {"wal_18446744073709551615.log", UINT64_MAX},
      {"wal_0.log", std::nullopt},
      {"wal_+0000007.log", std::nullopt},
      {"wal_000000042.log", std::nullopt},
      {"wal_0123456789.log", std::nullopt},
      {"old.log", std::nullopt},
      {"wal_00000000 (copy).log", std::nullopt},
      {"wal_00000000.log.log", std::nullopt},
      {"wal_00000000.LOG", std::nullopt},
      {"wal_00000000.txt", std::nullopt},
      {"checkpoint.meta", std::nullopt},
  };
  // log_file_sequence is strict. A name counts only if log_file_name would produce it, so an
  // unpadded, over-padded, signed or differently cased name is rejected.
  for (const auto& [name, seq] : cases) EXPECT_EQ(log_file_sequence(name), seq) << name;
  std::vector<std::string> names;
  for (const char* n : {"wal_00000010.log", "old.log", "wal_00000009.log", "wal_9.log", "wal_100000000.log",
                        "wal_00000002.log", "notes.txt"}) {
    names.emplace_back(n);
  }
  std::vector<std::string> sorted;
  // Names that are not writer-made log files, including "wal_9.log", are dropped, and the rest
  // come back in ascending sequence order.
  for (const auto& e : sorted_log_files(names)) sorted.push_back(e.name);
  EXPECT_EQ(sorted, (std::vector<std::string>{"wal_00000002.log", "wal_00000009.log", "wal_00000010.log",
                                              "wal_100000000.log"}));
}

}  // namespace
}  // namespace velmora::wal
