#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::common {

// The static type of a query variable, a plan column or a column vector.
// Composite payloads are owned: copies are deep and share nothing.
class LogicalType {
 public:
  // Declaration order; the unnamed positions are produced by nothing.
  enum class Kind : uint8_t {
    Any = 0, Reserved1, Bool, Int8, Int16, Int32, Int64, Float32, Float64, String,
    Reserved10, Reserved11, Reserved12, Timestamp, Reserved14, List, Map, Struct, Node, Edge,
    Reserved20
  };
  struct Field;

  LogicalType() = default;  // Any
  LogicalType(Kind kind) : kind_(kind) {}  // NOLINT: payload-less kinds
  LogicalType(const LogicalType& other);
  LogicalType(LogicalType&&) noexcept = default;
  LogicalType& operator=(const LogicalType& other);
  LogicalType& operator=(LogicalType&&) noexcept = default;
  ~LogicalType();

  static LogicalType any() { return Kind::Any; }
  static LogicalType list(LogicalType element);
  static LogicalType map(LogicalType key, LogicalType value);
  static LogicalType structure(std::vector<Field> fields);

  Kind kind() const noexcept { return kind_; }
  bool is(Kind k) const noexcept { return kind_ == k; }
  // List element type; Map key and value types; Struct fields. The kind must match.
  const LogicalType& element() const { return child(0); }
  const LogicalType& key() const { return child(0); }
  const LogicalType& value() const { return child(1); }
  const std::vector<Field>& fields() const;

  LogicalType clone() const { return *this; }
  bool equals(const LogicalType& other) const;
  friend bool operator==(const LogicalType& a, const LogicalType& b) { return a.equals(b); }

  // "Int64", "List(Int64)", "Map(String, Any)", "Struct([(\"a\", Int64)])".
  std::string debug_string() const;

 private:
  struct Payload;

  // Child `i` (List: the element; Map: the key, then the value); throws
  // std::out_of_range when there is none.
  const LogicalType& child(size_t i) const;
  // The deep copy of a composite type's payload (copies of payload-less
  // kinds, nearly all of them, stay inline).
  static std::unique_ptr<Payload> copy_payload(const Payload& payload);

  Kind kind_ = Kind::Any;
  // What a composite type is made of; none for every other kind, which then
  // copies, moves and drops as its kind alone.
  std::unique_ptr<Payload> payload_;
};

struct LogicalType::Field {
  std::string name;
  LogicalType type;
};

struct LogicalType::Payload {
  std::vector<LogicalType> children;  // List: 1, Map: 2
  std::vector<Field> fields;          // Struct
};

inline LogicalType::LogicalType(const LogicalType& other)
    : kind_(other.kind_), payload_(other.payload_ ? copy_payload(*other.payload_) : nullptr) {}

inline LogicalType& LogicalType::operator=(const LogicalType& other) {
  if (this != &other) {
    LogicalType copy(other);
    *this = std::move(copy);
  }
  return *this;
}

inline LogicalType::~LogicalType() = default;

}  // namespace velmora::common
