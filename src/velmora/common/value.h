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
// cells. 16 bytes: a tag and a payload; strings, bytes, lists and maps are
// shared immutable blocks, so a copy costs at most one atomic increment.
class Value {
 public:
  // The variant index; stored by the log encoding and compared by the planner.
  enum class Kind : uint8_t { Null = 0, Bool, Int64, Float64, String, Bytes, Timestamp, List, Map };

  Value() noexcept : kind_(Kind::Null) { payload_.ptr = nullptr; }
  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept : kind_(other.kind_), payload_(other.payload_) {
    other.kind_ = Kind::Null;
    other.payload_.ptr = nullptr;
  }
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value() { reset(); }

  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept;
  static Value int64(int64_t i) noexcept;
  static Value float64(double d) noexcept;
  static Value string(std::string_view s);
  static Value string(SharedString s) noexcept;
  static Value bytes(std::span<const uint8_t> b);
  static Value shared_bytes(SharedArray<uint8_t> b) noexcept;
  static Value timestamp(Timestamp t) noexcept;
  static Value list(std::vector<Value> items);
  static Value shared_list(SharedArray<Value> items) noexcept;
  // Sorts the entries by key bytes; of duplicate keys the last one wins.
  static Value map(std::vector<MapEntry> entries);

  Kind kind() const noexcept { return kind_; }
  size_t index() const noexcept { return static_cast<size_t>(kind_); }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is(Kind k) const noexcept { return kind_ == k; }

  // Accessors; the kind must match.
  bool as_bool() const noexcept { assert(kind_ == Kind::Bool); return payload_.b; }
  int64_t as_int64() const noexcept { assert(kind_ == Kind::Int64); return payload_.i; }
  double as_float64() const noexcept { assert(kind_ == Kind::Float64); return payload_.f; }
  Timestamp as_timestamp() const noexcept { assert(kind_ == Kind::Timestamp); return Timestamp(payload_.i); }
  std::string_view as_string() const noexcept;
  SharedString shared_string() const noexcept;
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
  void reset() noexcept;
  bool shares_block() const noexcept { return kind_ >= Kind::String && kind_ != Kind::Timestamp; }

  Kind kind_;
  union Payload {
    bool b;
    int64_t i;
    double f;
    void* ptr;
  } payload_;
};

struct MapEntry {
  PropertyKey key;
  Value value;
};

static_assert(sizeof(Value) == 16);

// Name of a kind as it appears in debug texts ("Null", "Bool", ..., "Map").
std::string_view kind_name(Value::Kind kind) noexcept;

}  // namespace velmora::common
