/*
 * Writes WAL record payloads into a string owned by the caller. Each payload is a kind byte
 * followed by the fields in a fixed order. record() reaches the private fields overloads through
 * std::visit, and the public per-kind methods write the same layout from loose arguments. Ids,
 * text and nesting depth are checked as they are written, and only the first failure is kept in
 * error_. Writing carries on after a failure, so out_ still grows and the caller decides whether
 * to keep the bytes.
 */
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"
#include "velmora/wal/encoding.h"
#include "velmora/wal/record.h"

namespace velmora::wal {

// Writes record payloads field by field, from a WalRecord or from the fields
// alone (the same bytes either way). What the decoder would refuse (the
// invalid id, text that is not UTF-8, values nested deeper than
// kMaxValueDepth) is written all the same and noted in error(): the caller
// throws the bytes away then.
class RecordEncoder {
 public:
  explicit RecordEncoder(std::string& out) : out_(out) {}

  void record(const WalRecord& r) {
    // For any index below 251, put_varint writes the same single byte that kind<T>() pushes, so
    // both routes produce the same bytes.
    put_varint(out_, r.index());
    std::visit([this](const auto& rec) { fields(rec); }, r);
  }

  // ---- the payload of one record, from its fields ----
  void create_node(uint64_t id, std::span<const std::string> labels) {
    kind<CreateNode>();
    this->id(id);
    put_varint(out_, labels.size());
    for (const auto& l : labels) text(l);
  }
  void create_edge(uint64_t id, uint64_t src, uint64_t dst, std::string_view edge_type) {
    kind<CreateEdge>();
    this->id(id);
    this->id(src);
    this->id(dst);
    text(edge_type);
  }
  void set_property(bool edge, uint64_t id, std::string_view key, const common::Value& v) {
    // Node and edge records share this field layout; only the kind byte tells them apart.
    edge ? kind<SetEdgeProperty>() : kind<SetNodeProperty>();
    this->id(id);
    text(key);
    value(v, 0);
  }
  void remove_property(bool edge, uint64_t id, std::string_view key) {
    edge ? kind<RemoveEdgeProperty>() : kind<RemoveNodeProperty>();
    this->id(id);
    text(key);
  }
  void delete_entity(bool edge, uint64_t id) {
    edge ? kind<DeleteEdge>() : kind<DeleteNode>();
    this->id(id);
  }
  void commit(uint64_t tx) {
    kind<TxCommit>();
    put_varint(out_, tx);
  }

  // depth counts the containers enclosing v, so a top-level value starts at 0.
  void value(const common::Value& v, size_t depth) {
    using common::Value;
    // The index byte goes first even when the value is refused below, which leaves a container
    // with no count or items.
    out_.push_back(static_cast<char>(v.index()));
    switch (v.kind()) {
      case Value::Kind::Null: break;
      case Value::Kind::Bool: out_.push_back(v.as_bool() ? 1 : 0); break;
      // Zigzag keeps small negative numbers short as varints, and timestamps reuse it for their
      // microseconds.
      case Value::Kind::Int64: put_zigzag(out_, v.as_int64()); break;
      case Value::Kind::Float64: put_float64(out_, v.as_float64()); break;
      case Value::Kind::String: text(v.as_string()); break;
      case Value::Kind::Bytes: {
        auto b = v.as_bytes();
        put_bytes(out_, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        break;
      }
      case Value::Kind::Timestamp: put_zigzag(out_, v.as_timestamp().micros); break;
      case Value::Kind::List:
        // The first container is checked at depth 0 (0 + 1 must not exceed the limit), and one
        // nested inside it at depth 1, so kMaxValueDepth containers may nest.
        if (!enter(depth)) return;
        put_varint(out_, v.as_list().size());
        for (const Value& item : v.as_list()) value(item, depth + 1);
        break;
      case Value::Kind::Map:
        if (!enter(depth)) return;
        put_varint(out_, v.as_map().size());
        // Entries are written in the map's iteration order, and each key gets the same UTF-8 check
        // as other text.
        for (const common::MapEntry& e : v.as_map()) {
          text(e.key.view());
          value(e.value, depth + 1);
        }
        break;
    }
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  template <class T>
  void kind() {
    out_.push_back(static_cast<char>(kIndexOf<T>));  // every index is below 251: one byte
  }
  void id(uint64_t v) {
    // Source, destination and edge ids are all compared against NodeId::kInvalid here.
    if (v == common::NodeId::kInvalid) fail("the invalid id cannot be logged");
    put_varint(out_, v);
  }
  void text(std::string_view s) {
    if (!is_valid_utf8(s)) fail("invalid UTF-8 in string");
    put_bytes(out_, s);
  }
  bool enter(size_t depth) {
    if (depth + 1 > common::kMaxValueDepth) {
      fail("value nesting exceeds " + std::to_string(common::kMaxValueDepth) + " levels");
      return false;
    }
    return true;
  }
  void fail(std::string e) {
    // Only the first failure is kept, so error() describes the earliest problem written.
    if (!error_) error_ = std::move(e);
  }

  void fields(const CreateNode& r) {
    id(r.id.value);
    put_varint(out_, r.labels.size());
    for (const auto& l : r.labels) text(l);
  }
  void fields(const DeleteNode& r) { id(r.id.value); }
  void fields(const CreateEdge& r) {
    id(r.id.value);
    id(r.src.value);
    id(r.dst.value);
    text(r.edge_type);
  }
  void fields(const DeleteEdge& r) { id(r.id.value); }
  void fields(const SetNodeProperty& r) {
    id(r.id.value);
    text(r.key);
    value(r.value, 0);
  }
  void fields(const SetEdgeProperty& r) {
    id(r.id.value);
    text(r.key);
    value(r.value, 0);
  }
  // Transaction ids are written as plain varints with no invalid-id check, as are checkpoint,
  // log-link and counter fields below.
  void fields(const TxCommit& r) { put_varint(out_, r.tx_id.value); }
  void fields(const TxAbort& r) { put_varint(out_, r.tx_id.value); }
  void fields(const Checkpoint& r) { put_varint(out_, r.tx_id.value); }
  void fields(const RemoveNodeProperty& r) {
    id(r.id.value);
    text(r.key);
  }
  void fields(const RemoveEdgeProperty& r) {
    id(r.id.value);
    text(r.key);
  }
  void fields(const PreviousLogFile& r) {
    put_varint(out_, r.sequence);
    put_varint(out_, r.length);
  }
  void fields(const ReserveIds& r) {
    put_varint(out_, r.next_node.value);
    put_varint(out_, r.next_edge.value);
  }

  // A reference to the caller's string, which must outlive the encoder.
  std::string& out_;
  std::optional<std::string> error_;
};

}  // namespace velmora::wal
