#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/common/property_key.h"
#include "velmora/common/shared_array.h"
#include "velmora/common/shared_string.h"
#include "velmora/common/timestamp.h"

namespace velmora::common {

// Deepest nesting of lists and maps that any producer of values accepts
// (query literals, Python conversion, the log decoder); check it with
// nesting_depth(). Equality, debug text, nesting_depth and destruction walk
// nested values without recursion and take any depth; code that recurses over
// a value relies on this bound.
inline constexpr size_t kMaxValueDepth = 256;

class Value;
struct MapEntry;

// The dynamically typed value of properties, literals, parameters and result
// cells. 16 bytes: a tag and a payload; bytes, lists, maps and strings longer
// than kInlineTextCapacity are shared immutable blocks, so a copy costs at most
// one atomic increment. Shorter strings sit inside the value itself.
class Value {
 public:
  // The variant index; stored by the log encoding and compared by the planner.
  enum class Kind : uint8_t { Null = 0, Bool, Int64, Float64, String, Bytes, Timestamp, List, Map };

  // The longest text kept inline (no block, no allocation).
  static constexpr size_t kInlineTextCapacity = 14;

  Value() noexcept = default;
  Value(const Value& other) noexcept : rep_(other.rep_) {
    if (holds_block()) retain_block();
  }
  Value(Value&& other) noexcept : rep_(other.rep_) { other.rep_.wide = Wide{}; }
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (holds_block()) release_block();
      rep_ = other.rep_;
      other.rep_.wide = Wide{};
    }
    return *this;
  }
  ~Value() {
    if (holds_block()) release_block();
  }

  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept;
  static Value int64(int64_t i) noexcept { return wide(Kind::Int64, Payload{.i = i}); }
  static Value float64(double d) noexcept { return wide(Kind::Float64, Payload{.f = d}); }
  static Value string(std::string_view s);
  static Value string(SharedString s) noexcept;
  static Value bytes(std::span<const uint8_t> b);
  static Value shared_bytes(SharedArray<uint8_t> b) noexcept;
  static Value timestamp(Timestamp t) noexcept;
  static Value list(std::vector<Value> items);
  static Value shared_list(SharedArray<Value> items) noexcept;
  // Sorts the entries by key bytes; of duplicate keys the last one wins.
  static Value map(std::vector<MapEntry> entries);

  Kind kind() const noexcept { return rep_.wide.kind; }
  size_t index() const noexcept { return static_cast<size_t>(kind()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is(Kind k) const noexcept { return kind() == k; }

  // Accessors; the kind must match.
  bool as_bool() const noexcept { assert(is(Kind::Bool)); return rep_.wide.payload.b; }
  int64_t as_int64() const noexcept { assert(is(Kind::Int64)); return rep_.wide.payload.i; }
  double as_float64() const noexcept { assert(is(Kind::Float64)); return rep_.wide.payload.f; }
  Timestamp as_timestamp() const noexcept { assert(is(Kind::Timestamp)); return Timestamp(rep_.wide.payload.i); }
  // The text of either form of string.
  std::string_view as_string() const noexcept {
    assert(is(Kind::String));
    if (rep_.wide.inline_size != 0) return {rep_.narrow.text, rep_.narrow.inline_size - 1u};
    return block_text();
  }
  // The text as a shared block: a new reference for long texts, a new block
  // (an allocation) for inline ones.
  SharedString shared_string() const;
  std::span<const uint8_t> as_bytes() const noexcept;
  std::span<const Value> as_list() const noexcept;
  std::span<const MapEntry> as_map() const noexcept;
  // A map's value for `key`, or nullptr (binary search over the sorted entries).
  const Value* map_find(std::string_view key) const noexcept;

  // Lists and maps nested inside this value, counting this one: 0 for scalars.
  size_t nesting_depth() const noexcept;

  // Structural equality: variants must match; floats by IEEE (NaN != NaN, 0.0 == -0.0).
  bool equals(const Value& other) const noexcept;
  friend bool operator==(const Value& a, const Value& b) noexcept { return a.equals(b); }

  // "Null", "Int64(-5)", "Float64(1)", "String(\"a\")", "Bytes([7; 3 bytes])", ...
  std::string debug_string() const;
  void append_debug(std::string& out) const;

 private:
  union Payload {
    bool b;
    int64_t i;
    double f;
    void* ptr;
  };
  // Every kind but an inline string: the tag and an 8-byte payload.
  struct Wide {
    Kind kind = Kind::Null;
    uint8_t inline_size = 0;  // 0: not an inline string
    Payload payload{.ptr = nullptr};
  };
  // An inline string: the tag, 1 + its length, its bytes.
  struct Narrow {
    Kind kind;
    uint8_t inline_size;
    char text[kInlineTextCapacity];
  };
  // Both forms start with the tag and the inline size, so these two can be
  // read through either member; copying the union copies all 16 bytes.
  union Rep {
    Rep() noexcept : wide() {}
    Wide wide;
    Narrow narrow;
  };

  static Value wide(Kind kind, Payload payload) noexcept {
    Value v;
    v.rep_.wide.kind = kind;
    v.rep_.wide.payload = payload;
    return v;
  }
  std::string_view block_text() const noexcept;
  // Strings not kept inline, bytes, lists and maps hold a shared block.
  bool holds_block() const noexcept {
    return kind() >= Kind::String && kind() != Kind::Timestamp && rep_.wide.inline_size == 0;
  }
  void retain_block() const noexcept;
  void release_block() noexcept;  // leaves the value holding nothing

  Rep rep_;
};

struct MapEntry {
  PropertyKey key;
  Value value;
};

static_assert(sizeof(Value) == 16);

// Name of a kind as it appears in debug texts ("Null", "Bool", ..., "Map").
std::string_view kind_name(Value::Kind kind) noexcept;

}  // namespace velmora::common
