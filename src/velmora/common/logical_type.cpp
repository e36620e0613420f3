/*
 * Builds composite logical types, each owning a heap payload of child types or named fields, and
 * compares and prints them recursively down that tree. Payload-less kinds carry no payload and
 * count as having no children and no fields.
 */
#include "velmora/common/logical_type.h"

#include <stdexcept>

#include "velmora/common/text.h"

namespace velmora::common {

// The payload is copied by value, so each child LogicalType goes through its own copy constructor
// and deep-copies its own payload in turn.
std::unique_ptr<LogicalType::Payload> LogicalType::copy_payload(const Payload& payload) {
  return std::make_unique<Payload>(payload);
}

const LogicalType& LogicalType::child(size_t i) const {
  // A payload-less kind such as Int64 has no payload, and a Struct has a payload with no children,
  // so element() on either throws here.
  if (!payload_ || i >= payload_->children.size()) throw std::out_of_range("LogicalType has no such child type");
  return payload_->children[i];
}

LogicalType LogicalType::list(LogicalType element) {
  LogicalType t(Kind::List);
  t.payload_ = std::make_unique<Payload>();
  t.payload_->children.push_back(std::move(element));
  return t;
}

LogicalType LogicalType::map(LogicalType key, LogicalType value) {
  LogicalType t(Kind::Map);
  t.payload_ = std::make_unique<Payload>();
  t.payload_->children.reserve(2);
  t.payload_->children.push_back(std::move(key));
  t.payload_->children.push_back(std::move(value));
  return t;
}

LogicalType LogicalType::structure(std::vector<Field> fields) {
  LogicalType t(Kind::Struct);
  t.payload_ = std::make_unique<Payload>();
  t.payload_->fields = std::move(fields);
  return t;
}

const std::vector<LogicalType::Field>& LogicalType::fields() const {
  // A function-local static, so the reference returned for payload-less kinds stays valid after
  // the call.
  static const std::vector<Field> kNone;
  return payload_ ? payload_->fields : kNone;
}

bool LogicalType::equals(const LogicalType& other) const {
  if (kind_ != other.kind_) return false;
  static const std::vector<LogicalType> kNoChildren;
  const auto& mine = payload_ ? payload_->children : kNoChildren;
  const auto& theirs = other.payload_ ? other.payload_->children : kNoChildren;
  // Children are compared first, recursively: List(Int64) and List(String) differ at child 0.
  if (mine.size() != theirs.size()) return false;
  for (size_t i = 0; i < mine.size(); ++i)
    if (!mine[i].equals(theirs[i])) return false;
  const auto& a = fields();
  const auto& b = other.fields();
  if (a.size() != b.size()) return false;
  // Fields match only by exact name and in order: a Struct of (a, b) differs from one of (b, a).
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || !a[i].type.equals(b[i].type)) return false;
  return true;
}

std::string LogicalType::debug_string() const {
  switch (kind_) {
    case Kind::Any: return "Any";
    case Kind::Bool: return "Bool";
    case Kind::Int8: return "Int8";
    case Kind::Int16: return "Int16";
    case Kind::Int32: return "Int32";
    case Kind::Int64: return "Int64";
    case Kind::Float32: return "Float32";
    case Kind::Float64: return "Float64";
    case Kind::String: return "String";
    case Kind::Timestamp: return "Timestamp";
    case Kind::Node: return "Node";
    case Kind::Edge: return "Edge";
    case Kind::List: return "List(" + element().debug_string() + ")";
    case Kind::Map: return "Map(" + key().debug_string() + ", " + value().debug_string() + ")";
    case Kind::Struct: {
      std::string out = "Struct([";
      bool first = true;
      for (const auto& f : fields()) {
        if (!first) out += ", ";
        first = false;
        out += "(" + quote(f.name) + ", " + f.type.debug_string() + ")";
      }
      return out + "])";
    }
    // Reserved kinds print with their number, for example "Reserved10".
    default: return "Reserved" + std::to_string(static_cast<int>(kind_));
  }
}

}  // namespace velmora::common
