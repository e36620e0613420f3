#include "velmora/common/logical_type.h"

#include "velmora/common/text.h"

namespace velmora::common {

void LogicalType::copy_payload(const LogicalType& other) {
  children_.reserve(other.children_.size());
  for (const auto& c : other.children_) children_.push_back(std::make_unique<LogicalType>(*c));
  if (other.fields_) fields_ = std::make_unique<std::vector<Field>>(*other.fields_);
}

LogicalType LogicalType::list(LogicalType element) {
  LogicalType t(Kind::List);
  t.children_.push_back(std::make_unique<LogicalType>(std::move(element)));
  return t;
}

LogicalType LogicalType::map(LogicalType key, LogicalType value) {
  LogicalType t(Kind::Map);
  t.children_.push_back(std::make_unique<LogicalType>(std::move(key)));
  t.children_.push_back(std::make_unique<LogicalType>(std::move(value)));
  return t;
}

LogicalType LogicalType::structure(std::vector<Field> fields) {
  LogicalType t(Kind::Struct);
  t.fields_ = std::make_unique<std::vector<Field>>(std::move(fields));
  return t;
}

const std::vector<LogicalType::Field>& LogicalType::fields() const {
  static const std::vector<Field> kNone;
  return fields_ ? *fields_ : kNone;
}

bool LogicalType::equals(const LogicalType& other) const {
  if (kind_ != other.kind_) return false;
  if (children_.size() != other.children_.size()) return false;
  for (size_t i = 0; i < children_.size(); ++i)
    if (!children_[i]->equals(*other.children_[i])) return false;
  const auto& a = fields();
  const auto& b = other.fields();
  if (a.size() != b.size()) return false;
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
    default: return "Reserved" + std::to_string(static_cast<int>(kind_));
  }
}

}  // namespace velmora::common
