#include "velmora/wal/record_fast_path.h"

#include <bit>
#include <cstdint>
#include <new>

#include "velmora/wal/encoding.h"

namespace velmora::wal {

namespace {

// Builds the new value in the place of the old one: assigning a returned
// value would reload the bytes just stored field by field (a stall that
// costs more than the rest of a small record's decoding).
// `out` is emptied first, so that it stays a value should `make` throw.
template <class Make>
[[gnu::always_inline]] inline void set(Value& out, const Make& make) {
  out = Value();
  ::new (static_cast<void*>(&out)) Value(make());
}

// Reads the payload front to back. Every read checks the bytes left and
// answers false where the general decoder has to take over.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) noexcept : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool varint(uint64_t& v) noexcept {
    const size_t left = static_cast<size_t>(end_ - p_);
    if (left == 0) return false;
    const uint8_t marker = static_cast<uint8_t>(*p_);
    if (marker < 0xFB) {
      v = marker;
      ++p_;
      return true;
    }
    if (marker == 0xFB && left >= 3) {
      v = static_cast<uint8_t>(p_[1]) | (static_cast<uint64_t>(static_cast<uint8_t>(p_[2])) << 8);
      p_ += 3;
      return true;
    }
    if (marker == 0xFC && left >= 5) {
      v = get_u32le(p_ + 1);
      p_ += 5;
      return true;
    }
    if (marker == 0xFD && left >= 9) {
      v = get_u64le(p_ + 1);
      p_ += 9;
      return true;
    }
    return false;
  }
  // A variant index: always one byte as written.
  bool index(uint8_t& i) noexcept {
    if (p_ == end_ || static_cast<uint8_t>(*p_) >= 0xFB) return false;
    i = static_cast<uint8_t>(*p_++);
    return true;
  }
  bool id(uint64_t& v) noexcept { return varint(v) && v != common::NodeId::kInvalid; }
  bool text(std::string_view& s) noexcept {
    uint64_t n;
    if (!varint(n) || n > static_cast<uint64_t>(end_ - p_)) return false;
    s = std::string_view(p_, static_cast<size_t>(n));
    p_ += n;
    return is_valid_utf8(s);
  }
  bool fixed64(uint64_t& v) noexcept {
    if (end_ - p_ < 8) return false;
    v = get_u64le(p_);
    p_ += 8;
    return true;
  }
  bool byte(uint8_t& b) noexcept {
    if (p_ == end_) return false;
    b = static_cast<uint8_t>(*p_++);
    return true;
  }

  // A scalar or text value; false for the container kinds and byte strings.
  [[gnu::always_inline]] bool value(Value& out) {
    uint8_t kind;
    if (!index(kind)) return false;
    uint64_t u;
    switch (kind) {
      case 0: set(out, [&] { return Value::null(); }); return true;
      case 1: {
        uint8_t b;
        if (!byte(b) || b > 1) return false;
        set(out, [&] { return Value::boolean(b == 1); });
        return true;
      }
      case 2:
      case 6: {
        if (!varint(u)) return false;
        const auto i = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
        set(out, [&] { return kind == 2 ? Value::int64(i) : Value::timestamp(common::Timestamp(i)); });
        return true;
      }
      case 3:
        if (!fixed64(u)) return false;
        set(out, [&] { return Value::float64(std::bit_cast<double>(u)); });
        return true;
      case 4: {
        std::string_view s;
        if (!text(s)) return false;
        set(out, [&] { return Value::string(s); });
        return true;
      }
      default: return false;
    }
  }

 private:
  const char* p_;
  const char* end_;
};

// Keeps the text (and its storage) when it is the one held already, as the
// property names of consecutive records mostly are.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (size_t i = 0; n - i >= 8; i += 8) {
      if (get_u64le(p + i) != get_u64le(q + i)) return false;
    }
    return get_u64le(p + n - 8) == get_u64le(q + n - 8);
  }
  if (n >= 4) return get_u32le(p) == get_u32le(q) && get_u32le(p + n - 4) == get_u32le(q + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}
[[gnu::noinline]] void assign_other(std::string& to, std::string_view text) { to.assign(text); }
inline void assign(std::string& to, std::string_view text) {
  if (!same_text(to, text)) assign_other(to, text);
}

// The record's alternative T, keeping the storage of the one `out` holds
// when it is a T already.
template <class T>
T& kept_as(WalRecord& out) {
  if (auto* r = std::get_if<T>(&out)) return *r;
  return out.emplace<T>();
}

}  // namespace

bool decode_common_record(std::string_view payload, WalRecord& out) {
  Cursor in(payload);
  uint8_t kind;
  if (!in.index(kind)) return false;
  uint64_t a, b, c;
  std::string_view s;
  switch (kind) {
    case 0: {
      uint64_t n;
      if (!in.id(a) || !in.varint(n)) return false;
      auto& r = kept_as<CreateNode>(out);
      r.id = NodeId(a);
      // Labels are added as they are read: the count alone reserves nothing.
      for (size_t i = 0; i < n; ++i) {
        if (!in.text(s)) return false;
        if (i < r.labels.size()) {
          assign(r.labels[i], s);
        } else {
          r.labels.emplace_back(s);
        }
      }
      r.labels.resize(static_cast<size_t>(n));
      return true;
    }
    case 1:
      if (!in.id(a)) return false;
      out.emplace<DeleteNode>().id = NodeId(a);
      return true;
    case 2: {
      if (!in.id(a) || !in.id(b) || !in.id(c) || !in.text(s)) return false;
      auto& r = kept_as<CreateEdge>(out);
      r.id = EdgeId(a);
      r.src = NodeId(b);
      r.dst = NodeId(c);
      assign(r.edge_type, s);
      return true;
    }
    case 3:
      if (!in.id(a)) return false;
      out.emplace<DeleteEdge>().id = EdgeId(a);
      return true;
    case 4: {
      if (!in.id(a) || !in.text(s)) return false;
      auto& r = kept_as<SetNodeProperty>(out);
      r.id = NodeId(a);
      assign(r.key, s);
      return in.value(r.value);
    }
    case 5: {
      if (!in.id(a) || !in.text(s)) return false;
      auto& r = kept_as<SetEdgeProperty>(out);
      r.id = EdgeId(a);
      assign(r.key, s);
      return in.value(r.value);
    }
    case 6:
      if (!in.varint(a)) return false;
      out.emplace<TxCommit>().tx_id = TxId(a);
      return true;
    default: return false;
  }
}

}  // namespace velmora::wal
