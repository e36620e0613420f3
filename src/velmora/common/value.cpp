#include "velmora/common/value.h"

#include <algorithm>

#include "velmora/common/text.h"

namespace velmora::common {

namespace {
using Chars = SharedArray<char>;
using Octets = SharedArray<uint8_t>;
using Items = SharedArray<Value>;
using Entries = SharedArray<MapEntry>;
}  // namespace

Value::Value(const Value& other) noexcept : kind_(other.kind_), payload_(other.payload_) {
  switch (kind_) {
    case Kind::String: Chars::retain_raw(payload_.ptr); break;
    case Kind::Bytes: Octets::retain_raw(payload_.ptr); break;
    case Kind::List: Items::retain_raw(payload_.ptr); break;
    case Kind::Map: Entries::retain_raw(payload_.ptr); break;
    default: break;
  }
}

Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    Value tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    reset();
    kind_ = other.kind_;
    payload_ = other.payload_;
    other.kind_ = Kind::Null;
    other.payload_.ptr = nullptr;
  }
  return *this;
}

void Value::reset() noexcept {
  switch (kind_) {
    case Kind::String: Chars::release_raw(payload_.ptr); break;
    case Kind::Bytes: Octets::release_raw(payload_.ptr); break;
    case Kind::List: Items::release_raw(payload_.ptr); break;
    case Kind::Map: Entries::release_raw(payload_.ptr); break;
    default: break;
  }
  kind_ = Kind::Null;
  payload_.ptr = nullptr;
}

Value Value::boolean(bool b) noexcept {
  Value v;
  v.kind_ = Kind::Bool;
  v.payload_.i = 0;
  v.payload_.b = b;
  return v;
}

Value Value::int64(int64_t i) noexcept {
  Value v;
  v.kind_ = Kind::Int64;
  v.payload_.i = i;
  return v;
}

Value Value::float64(double d) noexcept {
  Value v;
  v.kind_ = Kind::Float64;
  v.payload_.f = d;
  return v;
}

Value Value::timestamp(Timestamp t) noexcept {
  Value v;
  v.kind_ = Kind::Timestamp;
  v.payload_.i = t.micros;
  return v;
}

Value Value::string(std::string_view s) { return string(SharedString(s)); }

Value Value::string(SharedString s) noexcept {
  Value v;
  v.kind_ = Kind::String;
  v.payload_.ptr = s.release_raw();
  return v;
}

Value Value::bytes(std::span<const uint8_t> b) { return shared_bytes(Octets::copy_of(b)); }

Value Value::shared_bytes(SharedArray<uint8_t> b) noexcept {
  Value v;
  v.kind_ = Kind::Bytes;
  v.payload_.ptr = b.release_raw();
  return v;
}

Value Value::list(std::vector<Value> items) { return shared_list(Items::move_from(items)); }

Value Value::shared_list(SharedArray<Value> items) noexcept {
  Value v;
  v.kind_ = Kind::List;
  v.payload_.ptr = items.release_raw();
  return v;
}

Value Value::map(std::vector<MapEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MapEntry& a, const MapEntry& b) { return a.key < b.key; });
  // Of equal keys keep the last one given.
  std::vector<MapEntry> unique;
  unique.reserve(entries.size());
  for (auto& e : entries) {
    if (!unique.empty() && unique.back().key == e.key) {
      unique.back() = std::move(e);
    } else {
      unique.push_back(std::move(e));
    }
  }
  Value v;
  v.kind_ = Kind::Map;
  v.payload_.ptr = Entries::move_from(unique).release_raw();
  return v;
}

std::string_view Value::as_string() const noexcept {
  assert(kind_ == Kind::String);
  auto s = Chars::view_raw(payload_.ptr);
  return {s.data(), s.size()};
}

SharedString Value::shared_string() const noexcept {
  assert(kind_ == Kind::String);
  Chars::retain_raw(payload_.ptr);
  return SharedString::adopt_raw(payload_.ptr);
}

std::span<const uint8_t> Value::as_bytes() const noexcept {
  assert(kind_ == Kind::Bytes);
  return Octets::view_raw(payload_.ptr);
}

std::span<const Value> Value::as_list() const noexcept {
  assert(kind_ == Kind::List);
  return Items::view_raw(payload_.ptr);
}

std::span<const MapEntry> Value::as_map() const noexcept {
  assert(kind_ == Kind::Map);
  return Entries::view_raw(payload_.ptr);
}

const Value* Value::map_find(std::string_view key) const noexcept {
  if (kind_ != Kind::Map) return nullptr;
  auto entries = as_map();
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const MapEntry& e, std::string_view k) { return e.key.view() < k; });
  if (it != entries.end() && it->key.view() == key) return &it->value;
  return nullptr;
}

size_t Value::nesting_depth() const noexcept {
  size_t deepest = 0;
  if (kind_ == Kind::List) {
    for (const auto& v : as_list()) deepest = std::max(deepest, v.nesting_depth());
  } else if (kind_ == Kind::Map) {
    for (const auto& e : as_map()) deepest = std::max(deepest, e.value.nesting_depth());
  } else {
    return 0;
  }
  return deepest + 1;
}

bool Value::equals(const Value& other) const noexcept {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return payload_.b == other.payload_.b;
    case Kind::Int64:
    case Kind::Timestamp: return payload_.i == other.payload_.i;
    case Kind::Float64: return payload_.f == other.payload_.f;
    case Kind::String: return as_string() == other.as_string();
    case Kind::Bytes: {
      auto a = as_bytes(), b = other.as_bytes();
      return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    case Kind::List: {
      auto a = as_list(), b = other.as_list();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].equals(b[i])) return false;
      return true;
    }
    case Kind::Map: {
      auto a = as_map(), b = other.as_map();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || !a[i].value.equals(b[i].value)) return false;
      return true;
    }
  }
  return false;
}

std::string_view kind_name(Value::Kind kind) noexcept {
  switch (kind) {
    case Value::Kind::Null: return "Null";
    case Value::Kind::Bool: return "Bool";
    case Value::Kind::Int64: return "Int64";
    case Value::Kind::Float64: return "Float64";
    case Value::Kind::String: return "String";
    case Value::Kind::Bytes: return "Bytes";
    case Value::Kind::Timestamp: return "Timestamp";
    case Value::Kind::List: return "List";
    case Value::Kind::Map: return "Map";
  }
  return "?";
}

std::string Value::debug_string() const {
  std::string out;
  append_debug(out);
  return out;
}

void Value::append_debug(std::string& out) const {
  if (kind_ == Kind::Null) {
    out += "Null";
    return;
  }
  out += kind_name(kind_);
  out += '(';
  switch (kind_) {
    case Kind::Null: break;
    case Kind::Bool: out += payload_.b ? "true" : "false"; break;
    case Kind::Int64: out += std::to_string(payload_.i); break;
    case Kind::Float64: append_float(out, payload_.f); break;
    case Kind::String: append_quoted(out, as_string()); break;
    case Kind::Bytes: {
      auto b = as_bytes();
      out += '[';
      out += std::to_string(b.empty() ? 0 : static_cast<unsigned>(b[0]));
      out += "; ";
      out += std::to_string(b.size());
      out += " bytes]";
      break;
    }
    case Kind::Timestamp: out += as_timestamp().debug_string(); break;
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& v : as_list()) {
        if (!first) out += ", ";
        first = false;
        v.append_debug(out);
      }
      out += ']';
      break;
    }
    case Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& e : as_map()) {
        if (!first) out += ", ";
        first = false;
        out += e.key.debug_string();
        out += ": ";
        e.value.append_debug(out);
      }
      out += '}';
      break;
    }
  }
  out += ')';
}

std::string PropertyKey::debug_string() const {
  std::string out = "PropertyKey(";
  append_quoted(out, view());
  out += ')';
  return out;
}

std::string Timestamp::debug_string() const {
  return "Timestamp(" + std::to_string(micros) + "\xCE\xBC" "s)";
}

}  // namespace velmora::common
