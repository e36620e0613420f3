/*
 * Implements Value's construction, access, comparison and debug text over the 16-byte
 * representation from value.h. Kinds that hold a block keep a SharedArray raw pointer in the
 * payload and retain or release it according to kind. Lists and maps are released through
 * release_container, which queues nested blocks instead of recursing. nesting_depth, equals and
 * append_debug likewise walk children with an explicit frame stack, using child_count and child to
 * treat list items and map values alike.
 */
#include "velmora/common/value.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "absl/container/inlined_vector.h"
#include "velmora/common/text.h"

namespace velmora::common {

namespace {
using Chars = SharedArray<char>;
using Octets = SharedArray<uint8_t>;
using Items = SharedArray<Value>;
using Entries = SharedArray<MapEntry>;

// Destroying a list or map destroys its elements, which may hold the last
// reference to further lists and maps. So that destruction never recurses,
// however deep the nesting, a block that falls to zero while another one is
// being destroyed on this thread is queued instead: linked through its spent
// count word, tagged in the low bit (blocks are 16-aligned) when it is a map.
// The outermost release drains the queue.
thread_local uintptr_t t_doomed = 0;
// Set while the outermost release_container drains the queue; nested releases check it and queue
// instead of destroying.
thread_local bool t_destroying = false;

void destroy_block(uintptr_t tagged) noexcept {
  // Clears the map tag bit to recover the block address.
  void* raw = reinterpret_cast<void*>(tagged & ~uintptr_t{1});
  if (tagged & 1) {
    Entries::destroy_raw(raw);
  } else {
    Items::destroy_raw(raw);
  }
}

// Example: freeing a list whose only element is a map. Destroying the list block runs the
// element's destructor, which drops the map's last reference here while t_destroying is set, so
// the map is pushed onto t_doomed. Back in the outer call, the loop pops the map and destroys it.
// Each link is read before destroy_block, because destruction frees the word that holds it.
void release_container(bool is_map, void* raw) noexcept {
  // Only the last reference continues; drop_raw has then left the count word free to hold the
  // link.
  if (!(is_map ? Entries::drop_raw(raw) : Items::drop_raw(raw))) return;
  const uintptr_t tagged = reinterpret_cast<uintptr_t>(raw) | (is_map ? 1 : 0);
  if (t_destroying) {
    if (is_map) {
      Entries::set_link_raw(raw, t_doomed);
    } else {
      Items::set_link_raw(raw, t_doomed);
    }
    t_doomed = tagged;
    return;
  }
  t_destroying = true;
  destroy_block(tagged);
  while (t_doomed != 0) {
    const uintptr_t next = t_doomed;
    void* next_raw = reinterpret_cast<void*>(next & ~uintptr_t{1});
    t_doomed = (next & 1) ? Entries::link_raw(next_raw) : Items::link_raw(next_raw);
    destroy_block(next);
  }
  t_destroying = false;
}

bool is_container(const Value& v) noexcept {
  return v.is(Value::Kind::List) || v.is(Value::Kind::Map);
}

size_t child_count(const Value& v) noexcept {
  return v.is(Value::Kind::List) ? v.as_list().size() : v.as_map().size();
}

const Value& child(const Value& v, size_t i) noexcept {
  return v.is(Value::Kind::List) ? v.as_list()[i] : v.as_map()[i].value;
}

}  // namespace

void Value::retain_block() const noexcept {
  switch (kind()) {
    case Kind::String: Chars::retain_raw(rep_.wide.payload.ptr); break;
    case Kind::Bytes: Octets::retain_raw(rep_.wide.payload.ptr); break;
    case Kind::List: Items::retain_raw(rep_.wide.payload.ptr); break;
    case Kind::Map: Entries::retain_raw(rep_.wide.payload.ptr); break;
    default: break;
  }
}

void Value::release_block() noexcept {
  switch (kind()) {
    case Kind::String: Chars::release_raw(rep_.wide.payload.ptr); break;
    case Kind::Bytes: Octets::release_raw(rep_.wide.payload.ptr); break;
    case Kind::List: release_container(false, rep_.wide.payload.ptr); break;
    case Kind::Map: release_container(true, rep_.wide.payload.ptr); break;
    default: break;
  }
  rep_.wide = Wide{};
}

// Copying into tmp before the old block is released keeps other alive when it lives inside that
// block, for example as one of this value's own list elements.
Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    Value tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

Value Value::boolean(bool b) noexcept {
  // Zeroing through .i first leaves the bytes after the bool at zero, since copies move the whole
  // 16-byte union.
  Payload p{.i = 0};
  p.b = b;
  return wide(Kind::Bool, p);
}

Value Value::timestamp(Timestamp t) noexcept { return wide(Kind::Timestamp, Payload{.i = t.micros}); }

Value Value::string(std::string_view s) {
  // Texts of up to 14 bytes are stored inline. inline_size is the length plus one so that 0 still
  // means not inline; for example, "abc" stores 4 and the empty string stores 1. Zeroing the
  // buffer sets the bytes after the text.
  if (s.size() > kInlineTextCapacity) return wide(Kind::String, Payload{.ptr = SharedString(s).release_raw()});
  // Written in place, byte fields first: building a Narrow elsewhere and
  // copying it in would reload freshly stored bytes (a store-forwarding stall).
  Value v;
  v.rep_.narrow.kind = Kind::String;
  v.rep_.narrow.inline_size = static_cast<uint8_t>(s.size() + 1);
  std::memset(v.rep_.narrow.text, 0, kInlineTextCapacity);
  if (!s.empty()) std::memcpy(v.rep_.narrow.text, s.data(), s.size());
  return v;
}

Value Value::string(SharedString s) noexcept {
  // Short texts move inline, so that both forms never hold the same text.
  if (s.size() <= kInlineTextCapacity) return string(s.view());
  // Longer texts hand the parameter's reference straight to the value.
  return wide(Kind::String, Payload{.ptr = s.release_raw()});
}

Value Value::bytes(std::span<const uint8_t> b) { return shared_bytes(Octets::copy_of(b)); }

Value Value::shared_bytes(SharedArray<uint8_t> b) noexcept {
  return wide(Kind::Bytes, Payload{.ptr = b.release_raw()});
}

Value Value::list(std::vector<Value> items) { return shared_list(Items::move_from(items)); }

Value Value::shared_list(SharedArray<Value> items) noexcept {
  return wide(Kind::List, Payload{.ptr = items.release_raw()});
}

Value Value::map(std::vector<MapEntry> entries) {
  // Example: (b,1), (a,2), (b,3) sort stably to a2, b1, b3, keeping input order among equal keys.
  // The loop below then overwrites b1 with b3.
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
  return wide(Kind::Map, Payload{.ptr = Entries::move_from(unique).release_raw()});
}

std::string_view Value::block_text() const noexcept {
  auto s = Chars::view_raw(rep_.wide.payload.ptr);
  return {s.data(), s.size()};
}

SharedString Value::shared_string() const {
  assert(is(Kind::String));
  // adopt_raw takes a reference without incrementing, so the retain first gives the new
  // SharedString a reference of its own.
  if (rep_.wide.inline_size != 0) return SharedString(as_string());
  Chars::retain_raw(rep_.wide.payload.ptr);
  return SharedString::adopt_raw(rep_.wide.payload.ptr);
}

std::span<const uint8_t> Value::as_bytes() const noexcept {
  assert(is(Kind::Bytes));
  return Octets::view_raw(rep_.wide.payload.ptr);
}

std::span<const Value> Value::as_list() const noexcept {
  assert(is(Kind::List));
  return Items::view_raw(rep_.wide.payload.ptr);
}

std::span<const MapEntry> Value::as_map() const noexcept {
  assert(is(Kind::Map));
  return Entries::view_raw(rep_.wide.payload.ptr);
}

const Value* Value::map_find(std::string_view key) const noexcept {
  if (!is(Kind::Map)) return nullptr;
  auto entries = as_map();
  // The binary search needs the entries ascending by key, the order Value::map sorts them into.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const MapEntry& e, std::string_view k) { return e.key.view() < k; });
  if (it != entries.end() && it->key.view() == key) return &it->value;
  return nullptr;
}

// Lists and maps are walked with an explicit stack: these operations must not
// recurse, whatever the nesting depth.
namespace {
struct Frame {
  const Value* container;
  size_t next;
};
using FrameStack = absl::InlinedVector<Frame, 16>;
}  // namespace

// When a container is pushed, the stack size is its depth. For List[Map{}, 1], the list reaches 1
// and the map 2, and the scalar adds nothing, so the result is 2. A scalar alone never pushes and
// gives 0.
size_t Value::nesting_depth() const noexcept {
  FrameStack stack;
  size_t deepest = 0;
  const Value* v = this;
  for (;;) {
    if (is_container(*v)) {
      stack.push_back({v, 0});
      deepest = std::max(deepest, stack.size());
    }
    for (;;) {
      if (stack.empty()) return deepest;
      Frame& f = stack.back();
      if (f.next == child_count(*f.container)) {
        stack.pop_back();
        continue;
      }
      v = &child(*f.container, f.next++);
      break;
    }
  }
}

namespace {

// Equality of everything but the elements' values: kind, payload, sizes and,
// for maps, the keys.
bool shallow_equal(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.as_bool() == b.as_bool();
    case Value::Kind::Int64: return a.as_int64() == b.as_int64();
    case Value::Kind::Timestamp: return a.as_timestamp() == b.as_timestamp();
    case Value::Kind::Float64: return a.as_float64() == b.as_float64();
    case Value::Kind::String: return a.as_string() == b.as_string();
    case Value::Kind::Bytes: {
      auto x = a.as_bytes(), y = b.as_bytes();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case Value::Kind::List: return a.as_list().size() == b.as_list().size();
    case Value::Kind::Map: {
      auto x = a.as_map(), y = b.as_map();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (x[i].key != y[i].key) return false;
      return true;
    }
  }
  return false;
}

}  // namespace

bool Value::equals(const Value& other) const noexcept {
  // Frames hold this side's containers; the other side is walked in step.
  absl::InlinedVector<std::pair<Frame, const Value*>, 16> stack;
  const Value* a = this;
  const Value* b = &other;
  for (;;) {
    if (!shallow_equal(*a, *b)) return false;
    // shallow_equal has already matched kind, child count and map keys, so indexing
    // other_container with the same f.next stays in range.
    if (is_container(*a)) stack.push_back({{a, 0}, b});
    for (;;) {
      if (stack.empty()) return true;
      auto& [f, other_container] = stack.back();
      if (f.next == child_count(*f.container)) {
        stack.pop_back();
        continue;
      }
      a = &child(*f.container, f.next);
      b = &child(*other_container, f.next);
      ++f.next;
      break;
    }
  }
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

namespace {

// Null prints bare; other scalars print as the kind name followed by their content in parentheses.
// Bytes show only the first byte and the length, so {7, 8, 9} prints as Bytes([7; 3 bytes]) and an
// empty value as Bytes([0; 0 bytes]).
void append_scalar_debug(const Value& v, std::string& out) {
  if (v.is_null()) {
    out += "Null";
    return;
  }
  out += kind_name(v.kind());
  out += '(';
  switch (v.kind()) {
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::Int64: out += std::to_string(v.as_int64()); break;
    case Value::Kind::Float64: append_float(out, v.as_float64()); break;
    case Value::Kind::String: append_quoted(out, v.as_string()); break;
    case Value::Kind::Bytes: {
      auto b = v.as_bytes();
      out += '[';
      out += std::to_string(b.empty() ? 0 : static_cast<unsigned>(b[0]));
      out += "; ";
      out += std::to_string(b.size());
      out += " bytes]";
      break;
    }
    case Value::Kind::Timestamp: out += v.as_timestamp().debug_string(); break;
    default: break;
  }
  out += ')';
}

}  // namespace

// Opens each container on entry and closes it when its frame runs out. A ", " goes before every
// child but the first, and each map key goes before its value, as in List([Int64(1),
// Map({PropertyKey("k"): Null})]).
void Value::append_debug(std::string& out) const {
  FrameStack stack;
  const Value* v = this;
  for (;;) {
    if (v->is(Kind::List)) {
      out += "List([";
      stack.push_back({v, 0});
    } else if (v->is(Kind::Map)) {
      out += "Map({";
      stack.push_back({v, 0});
    } else {
      append_scalar_debug(*v, out);
    }
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      const bool is_map = f.container->is(Kind::Map);
      if (f.next == child_count(*f.container)) {
        out += is_map ? "})" : "])";
        stack.pop_back();
        continue;
      }
      if (f.next > 0) out += ", ";
      if (is_map) {
        out += f.container->as_map()[f.next].key.debug_string();
        out += ": ";
      }
      v = &child(*f.container, f.next++);
      break;
    }
  }
}

std::string PropertyKey::debug_string() const {
  std::string out = "PropertyKey(";
  append_quoted(out, view());
  out += ')';
  return out;
}

std::string Timestamp::debug_string() const {
  // micros is printed in decimal by std::to_string, with a leading minus for times before the
  // epoch.
  return "Timestamp(" + std::to_string(micros) + "\xCE\xBC" "s)";
}

}  // namespace velmora::common
