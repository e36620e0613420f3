/*
 * Turns log records and property values into bytes through RecordEncoder and reads them back with
 * a Decoder over a ByteReader. Decoding reads a variant index, then that alternative's fields in
 * order, and checks the reader's failed() mostly once per value or record rather than after each
 * field. decode_record_into tries the fast path first and falls back to the general Decoder. Both
 * encoders cut `out` back to its earlier length on error, so a failed encode leaves it as it was.
 */
#include "velmora/wal/record_codec.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "velmora/wal/encoding.h"
#include "velmora/wal/record_encoder.h"
#include "velmora/wal/record_fast_path.h"

namespace velmora::wal {

using common::Error;
using common::MapEntry;
using common::Status;
using common::Value;

namespace {

// Value alternatives the decoder accepts, indices 0 through 8.
constexpr size_t kValueKinds = 9;
// Storage reserved ahead of the elements actually read.
constexpr size_t kMaxReserveBytes = 1 << 20;

// Counts come from the input, so reservation is capped at 1 MiB worth of elements: a count of a
// trillion with a 16-byte T reserves 65536; later elements grow the vector as they are pushed.
template <class T>
size_t capped_reserve(uint64_t count) {
  return static_cast<size_t>(std::min<uint64_t>(count, kMaxReserveBytes / sizeof(T)));
}

// With index 15 and 13 kinds: "invalid value: integer `15`, expected variant index 0 <= i < 13".
std::string index_error(uint64_t index, size_t kinds) {
  return "invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < " +
         std::to_string(kinds);
}

std::string depth_error() {
  return "value nesting exceeds " + std::to_string(common::kMaxValueDepth) + " levels";
}

// ---- decoding ----

// The record's alternative T, reusing the one `out` already holds (and its
// strings' storage) when it is a T.
template <class T>
T& reuse(WalRecord& out) {
  // Reusing the held alternative keeps its strings' capacity when one record object decodes many
  // records of the same kind.
  if (auto* r = std::get_if<T>(&out)) return *r;
  return out.emplace<T>();
}

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : in_(bytes) {}

  uint64_t id() {
    const uint64_t v = in_.varint();
    // Checked only after a successful read, so a read error is not overwritten by this message.
    if (!in_.failed() && v == common::NodeId::kInvalid) in_.fail("record names the invalid id " + std::to_string(v));
    return v;
  }

  Value value(size_t depth) {
    const uint32_t index = in_.variant_index();
    if (in_.failed()) return {};
    switch (index) {
      case 0: return Value::null();
      case 1: return Value::boolean(in_.boolean());
      case 2: return Value::int64(in_.zigzag());
      case 3: return Value::float64(in_.float64());
      case 4: {
        // A failed read yields a null value; the caller sees the failure on the reader.
        auto s = in_.string();
        return in_.failed() ? Value() : Value::string(s);
      }
      case 5: {
        auto b = in_.bytes();
        if (in_.failed()) return {};
        return Value::bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
      }
      case 6: return Value::timestamp(common::Timestamp(in_.zigzag()));
      case 7: {
        // Only lists and maps count toward depth: with kMaxValueDepth D, a list at depth D-1 is
        // accepted and one at depth D fails.
        if (!enter(depth)) return {};
        const uint64_t n = in_.count();
        std::vector<Value> items;
        items.reserve(capped_reserve<Value>(n));
        // The loop stops at the first failed read, so a huge bogus count does not keep looping
        // once reading fails.
        for (uint64_t i = 0; i < n && !in_.failed(); ++i) items.push_back(value(depth + 1));
        return in_.failed() ? Value() : Value::list(std::move(items));
      }
      case 8: {
        if (!enter(depth)) return {};
        const uint64_t n = in_.count();
        std::vector<MapEntry> entries;
        entries.reserve(capped_reserve<MapEntry>(n));
        for (uint64_t i = 0; i < n && !in_.failed(); ++i) {
          auto key = in_.string();
          // A failed key ends the map before its value is read.
          if (in_.failed()) break;
          common::PropertyKey k(key);
          Value v = value(depth + 1);
          entries.push_back(MapEntry{std::move(k), std::move(v)});
        }
        return in_.failed() ? Value() : Value::map(std::move(entries));
      }
      default:
        in_.fail(index_error(index, kValueKinds));
        return {};
    }
  }

  // Decodes into `out`; false on failure.
  bool record(WalRecord& out) {
    const uint32_t index = in_.variant_index();
    if (in_.failed()) return false;
    switch (index) {
      case 0: {
        // CreateNode, unlike CreateEdge and the property records, is built fresh rather than
        // reused.
        auto& r = out.emplace<CreateNode>();
        r.id = NodeId(id());
        const uint64_t n = in_.count();
        r.labels.reserve(capped_reserve<std::string>(n));
        for (uint64_t i = 0; i < n && !in_.failed(); ++i) r.labels.emplace_back(in_.string());
        break;
      }
      case 1: out.emplace<DeleteNode>().id = NodeId(id()); break;
      case 2: {
        auto& r = reuse<CreateEdge>(out);
        r.id = EdgeId(id());
        r.src = NodeId(id());
        r.dst = NodeId(id());
        // assign reuses the string's existing storage.
        r.edge_type.assign(in_.string());
        break;
      }
      case 3: out.emplace<DeleteEdge>().id = EdgeId(id()); break;
      case 4: {
        auto& r = reuse<SetNodeProperty>(out);
        r.id = NodeId(id());
        r.key.assign(in_.string());
        r.value = value(0);
        break;
      }
      case 5: {
        auto& r = reuse<SetEdgeProperty>(out);
        r.id = EdgeId(id());
        r.key.assign(in_.string());
        r.value = value(0);
        break;
      }
      // Transaction ids are not checked against the invalid id as node and edge ids are.
      case 6: out.emplace<TxCommit>().tx_id = TxId(in_.varint()); break;
      case 7: out.emplace<TxAbort>().tx_id = TxId(in_.varint()); break;
      case 8: out.emplace<Checkpoint>().tx_id = TxId(in_.varint()); break;
      case 9: {
        auto& r = out.emplace<RemoveNodeProperty>();
        r.id = NodeId(id());
        r.key = in_.string();
        break;
      }
      case 10: {
        auto& r = out.emplace<RemoveEdgeProperty>();
        r.id = EdgeId(id());
        r.key = in_.string();
        break;
      }
      case 11: {
        auto& r = out.emplace<PreviousLogFile>();
        r.sequence = in_.varint();
        r.length = in_.varint();
        break;
      }
      case 12: {
        auto& r = out.emplace<ReserveIds>();
        r.next_node = NodeId(in_.varint());
        r.next_edge = EdgeId(in_.varint());
        break;
      }
      default: in_.fail(index_error(index, kWalRecordKinds)); break;
    }
    // On failure, `out` may hold a partly filled alternative.
    return !in_.failed();
  }

  ByteReader& reader() { return in_; }

 private:
  bool enter(size_t depth) {
    if (depth + 1 > common::kMaxValueDepth) {
      in_.fail(depth_error());
      return false;
    }
    return true;
  }

  ByteReader in_;
};

}  // namespace

Status encode_record(const WalRecord& record, std::string& out) {
  // The earlier length is kept so a failure removes only this record's bytes and leaves what `out`
  // held before.
  const size_t start = out.size();
  RecordEncoder enc(out);
  enc.record(record);
  if (enc.error()) {
    out.resize(start);
    return Error::serialization(*enc.error());
  }
  return {};
}

common::Result<WalRecord> decode_record(std::string_view payload) {
  // A fresh record, so nothing from an earlier decode is reused.
  WalRecord record;
  VELMORA_TRY(decode_record_into(payload, record));
  return record;
}

Status decode_record_into(std::string_view payload, WalRecord& out) {
  // The fast path answers true or false only; on false the general decoder either decodes the
  // record or reports the error.
  if (decode_common_record(payload, out)) return {};
  return decode_general_record_into(payload, out);
}

Status decode_general_record_into(std::string_view payload, WalRecord& out) {
  Decoder dec(payload);
  if (!dec.record(out)) return Error::serialization(dec.reader().error());
  return {};
}

Status encode_value(const Value& value, std::string& out) {
  const size_t start = out.size();
  RecordEncoder enc(out);
  enc.value(value, 0);
  if (enc.error()) {
    out.resize(start);
    return Error::serialization(*enc.error());
  }
  return {};
}

common::Result<Value> decode_value(std::string_view bytes) {
  Decoder dec(bytes);
  Value v = dec.value(0);
  // The value is returned only when no read failed.
  if (dec.reader().failed()) return Error::serialization(dec.reader().error());
  return v;
}

}  // namespace velmora::wal
