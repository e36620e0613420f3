#include "velmora/engine/graph_image_format.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstring>
#include <memory>

#include "velmora/core/graph/serial_worker.h"
#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/record_codec.h"

namespace velmora::engine {

using common::Error;
using common::Result;
using common::Status;
using common::Value;

namespace {

enum Kind : uint8_t { kSummary = 1, kNodes = 2, kEdges = 3, kValues = 4, kEnd = 5, kLists = 6 };
// The first version with lists.
constexpr uint32_t kListsVersion = 2;
// The first version whose summary lists equality indexes.
constexpr uint32_t kIndexesVersion = 3;
enum Form : uint8_t { kAny = 0, kInts = 1, kFloats = 2, kStrings = 3 };
constexpr size_t kSectionHead = 5;  // kind, length
constexpr size_t kSectionTail = 4;  // checksum

Error damaged_format(const std::string& what) {
  return Error::storage(common::StorageError{common::StorageError::Kind::Corruption, what});
}

uint32_t crc_of(std::string_view bytes) { return wal::frame_checksum(bytes); }

// ---- Writing ----

unsigned width_for(uint64_t max) { return max == 0 ? 0 : (std::bit_width(max) + 7) / 8; }

template <class Get>
void put_column(std::string& out, size_t n, Get&& get, unsigned min_width = 0) {
  uint64_t max = 0;
  for (size_t i = 0; i < n; ++i) max = std::max<uint64_t>(max, get(i));
  const unsigned w = std::max(width_for(max), min_width);
  out.push_back(static_cast<char>(w));
  if (w == 0) return;
  const size_t at = out.size();
  out.resize(at + n * w);
  char* p = out.data() + at;
  for (size_t i = 0; i < n; ++i, p += w) {
    const uint64_t v = get(i);
    std::memcpy(p, &v, w);  // little-endian: the low bytes
  }
}

// A byte an id at least, even for ids 0, 1, 2, ...: a reader bounds a
// section's count, and the summary's, by the bytes that hold them.
void put_ids(std::string& out, const std::vector<uint64_t>& ids) {
  put_column(out, ids.size(), [&](size_t i) { return i == 0 ? ids[0] : ids[i] - ids[i - 1] - 1; }, 1);
}

uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t unzigzag(uint64_t u) { return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1)); }

Form form_of(const std::vector<Value>& values) {
  if (values.empty()) return kAny;
  const Value::Kind kind = values[0].kind();
  if (kind != Value::Kind::Int64 && kind != Value::Kind::Float64 && kind != Value::Kind::String) return kAny;
  for (const Value& v : values) {
    if (v.kind() != kind) return kAny;
  }
  return kind == Value::Kind::Int64 ? kInts : kind == Value::Kind::Float64 ? kFloats : kStrings;
}

// ---- Reading ----

// Reads a section payload; the first failure is kept and later reads give
// zero values.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  uint8_t byte() {
    const char* p = take(1);
    return p ? static_cast<uint8_t>(*p) : 0;
  }
  uint64_t varint() {
    switch (const uint8_t marker = byte()) {
      case 0xFB: return le(take(2), 2);
      case 0xFC: return le(take(4), 4);
      case 0xFD: return le(take(8), 8);
      case 0xFE:
      case 0xFF: fail("invalid varint marker"); return 0;
      default: return marker;
    }
  }
  // A count of things that each take at least `min_bytes` bytes.
  uint64_t count(uint64_t min_bytes) {
    const uint64_t n = varint();
    if (min_bytes > 0 && n > remaining() / min_bytes) fail("a count larger than its section");
    return ok() ? n : 0;
  }
  std::string_view string() {
    const uint64_t n = varint();
    const char* p = n <= remaining() ? take(static_cast<size_t>(n)) : nullptr;
    if (!p) {
      fail("a string cut short");
      return {};
    }
    const std::string_view s(p, static_cast<size_t>(n));
    if (!wal::is_valid_utf8(s)) fail("a string that is not UTF-8");
    return ok() ? s : std::string_view();
  }
  // n numbers of the column's width (at most T's).
  template <class T>
  void column(size_t n, std::vector<T>& out) {
    const uint8_t w = byte();
    out.resize(n);
    if (!ok()) return;
    if (w > sizeof(T)) return fail("a column wider than its numbers");
    if (w == 0) {
      std::fill(out.begin(), out.end(), T{0});
      return;
    }
    if (n > remaining() / w) return fail("a column cut short");
    const char* p = take(n * w);
    switch (w) {
      case 1: return unpack<1>(p, n, out.data());
      case 2: return unpack<2>(p, n, out.data());
      case 3: return unpack<3>(p, n, out.data());
      case 4: return unpack<4>(p, n, out.data());
      case 5: return unpack<5>(p, n, out.data());
      case 6: return unpack<6>(p, n, out.data());
      case 7: return unpack<7>(p, n, out.data());
      default: return unpack<8>(p, n, out.data());
    }
  }
  // n ascending ids, from their gaps.
  void ids(size_t n, std::vector<uint64_t>& out) {
    column(n, out);
    if (ok() && !ascending_from_gaps(out.data(), n)) fail("an id beyond 64 bits");
  }
  // Turns a first id and the gaps after it into the ids, in place; false
  // when one goes beyond 64 bits.
  static bool ascending_from_gaps(uint64_t* ids, size_t n) {
    if (n == 0) return true;
    bool beyond = false;
    uint64_t last = ids[0];
    for (size_t i = 1; i < n; ++i) {
      const uint64_t id = last + ids[i] + 1;
      beyond |= id <= last;
      ids[i] = last = id;
    }
    return !beyond;
  }
  const char* take(size_t n) {
    if (!ok() || n > remaining()) {
      fail("a section cut short");
      return nullptr;
    }
    const char* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }

  void fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
  }
  bool ok() const noexcept { return error_.empty(); }
  const std::string& error() const noexcept { return error_; }
  size_t remaining() const noexcept { return bytes_.size() - pos_; }

 private:
  static uint64_t le(const char* p, size_t n) {
    uint64_t v = 0;
    if (p) std::memcpy(&v, p, n);
    return v;
  }
  // Little-endian numbers of W bytes: 8-byte loads, masked, while they stay
  // inside the payload, then byte by byte.
  template <size_t W, class T>
  void unpack(const char* p, size_t n, T* out) const {
    if constexpr (W <= sizeof(T)) {
      constexpr uint64_t kMask = W == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * W)) - 1;
      const char* end = bytes_.data() + bytes_.size();
      size_t i = 0;
      for (; i < n && end - p >= 8; ++i, p += W) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        out[i] = static_cast<T>(v & kMask);
      }
      for (; i < n; ++i, p += W) {
        uint64_t v = 0;
        for (size_t b = 0; b < W; ++b) v |= uint64_t{static_cast<uint8_t>(p[b])} << (8 * b);
        out[i] = static_cast<T>(v);
      }
    }
  }

  std::string_view bytes_;
  size_t pos_ = 0;
  std::string error_;
};

// The summary; `labels` gets the number of label names.
Status read_summary(Cursor& in, uint32_t version, core::ImageSink& sink, uint64_t file_size,
                    uint64_t& labels_named) {
  core::ImageSummary s;
  s.epoch = common::EpochId(in.varint());
  s.covered.sequence = in.varint();
  s.covered.offset = in.varint();
  s.next_node_id = in.varint();
  s.next_edge_id = in.varint();
  s.node_count = in.varint();
  s.edge_count = in.varint();
  const uint64_t labels = in.count(2);  // a name and a usage byte each
  for (uint64_t i = 0; i < labels && in.ok(); ++i) s.labels.emplace_back(in.string());
  for (uint64_t i = 0; i < labels && in.ok(); ++i) s.label_used.push_back(in.byte());
  const uint64_t types = in.count(1);
  for (uint64_t i = 0; i < types && in.ok(); ++i) s.edge_types.emplace_back(in.string());
  if (version >= kIndexesVersion) {
    const uint64_t indexes = in.count(2);  // a label id and a key each
    for (uint64_t i = 0; i < indexes && in.ok(); ++i) {
      const uint64_t label = in.varint();
      const std::string_view key = in.string();
      if (label >= s.labels.size()) in.fail("an equality index of a label beyond the dictionary");
      s.equality_indexes.push_back({static_cast<uint32_t>(label), std::string(key)});
    }
  }
  if (!in.ok()) return damaged_format(in.error());
  if (in.remaining() != 0) return damaged_format("bytes after the summary");
  // Every node and edge takes some of the file (a byte at least of its
  // section): a count beyond that is no count of this file's.
  if (s.node_count > file_size || s.edge_count > file_size) return damaged_format("counts more than the file can hold");
  labels_named = s.labels.size();
  return sink.summary(std::move(s));
}

}  // namespace

// ---- ImageEncoder ----

ImageEncoder::ImageEncoder(Output out, uint32_t version) : out_(std::move(out)), version_(version) {}

Status ImageEncoder::section(uint8_t kind) {
  if (payload_.size() > 0xFFFFFFFFu) return Error::internal("graph image section too large");
  frame_.clear();
  frame_.push_back(static_cast<char>(kind));
  wal::put_u32le(frame_, static_cast<uint32_t>(payload_.size()));
  frame_.append(payload_);
  wal::put_u32le(frame_, crc_of(frame_));
  payload_.clear();
  ++sections_;
  return out_(frame_);
}

Status ImageEncoder::summary(core::ImageSummary s) {
  std::string header(kImageMagic);
  wal::put_u32le(header, version_);
  wal::put_u32le(header, crc_of(header));
  VELMORA_TRY(out_(header));
  started_ = true;
  wal::put_varint(payload_, s.epoch.value);
  wal::put_varint(payload_, s.covered.sequence);
  wal::put_varint(payload_, s.covered.offset);
  wal::put_varint(payload_, s.next_node_id);
  wal::put_varint(payload_, s.next_edge_id);
  wal::put_varint(payload_, s.node_count);
  wal::put_varint(payload_, s.edge_count);
  wal::put_varint(payload_, s.labels.size());
  for (const auto& name : s.labels) wal::put_bytes(payload_, name.view());
  for (uint8_t used : s.label_used) payload_.push_back(static_cast<char>(used ? 1 : 0));
  wal::put_varint(payload_, s.edge_types.size());
  for (const auto& name : s.edge_types) wal::put_bytes(payload_, name.view());
  if (version_ >= kIndexesVersion) {
    wal::put_varint(payload_, s.equality_indexes.size());
    for (const auto& index : s.equality_indexes) {
      wal::put_varint(payload_, index.label);
      wal::put_bytes(payload_, index.key);
    }
  }
  return section(kSummary);
}

Status ImageEncoder::nodes(core::ImageNodes& n) {
  wal::put_varint(payload_, n.size());
  put_ids(payload_, n.ids);
  put_column(payload_, n.size(), [&](size_t i) { return n.label_ends[i] - (i == 0 ? 0 : n.label_ends[i - 1]); });
  put_column(payload_, n.labels.size(), [&](size_t i) { return n.labels[i]; });
  nodes_ += n.size();
  return section(kNodes);
}

Status ImageEncoder::edges(core::ImageEdges& e) {
  wal::put_varint(payload_, e.size());
  put_ids(payload_, e.ids);
  put_column(payload_, e.size(), [&](size_t i) { return e.src[i]; });
  put_column(payload_, e.size(), [&](size_t i) { return e.dst[i]; });
  put_column(payload_, e.size(), [&](size_t i) { return e.types[i]; });
  edges_ += e.size();
  return section(kEdges);
}

Status ImageEncoder::lists(core::ImageLists& l) {
  if (version_ < kListsVersion) return {};
  payload_.push_back(static_cast<char>(l.incoming ? 1 : 0));
  wal::put_varint(payload_, l.size());
  put_ids(payload_, l.keys);
  put_column(payload_, l.size(), [&](size_t i) { return l.ends[i] - (i == 0 ? 0 : l.ends[i - 1]); });
  size_t key = 0;  // put_column asks for the numbers in order, twice
  put_column(payload_, l.edges.size(), [&](size_t i) {
    if (i == 0) key = 0;
    while (l.ends[key] <= i) ++key;
    const bool first = i == (key == 0 ? 0 : l.ends[key - 1]);
    return first ? l.edges[i] : l.edges[i] - l.edges[i - 1] - 1;
  });
  put_column(payload_, l.others.size(), [&](size_t i) { return l.others[i]; });
  put_column(payload_, l.types.size(), [&](size_t i) { return l.types[i]; });
  list_entries_ += l.edges.size();
  return section(kLists);
}

Status ImageEncoder::values(core::ImageValues& v) {
  payload_.push_back(static_cast<char>(v.of_edges ? 1 : 0));
  wal::put_bytes(payload_, v.key);
  wal::put_varint(payload_, v.size());
  put_ids(payload_, v.ids);
  const Form form = form_of(v.values);
  payload_.push_back(static_cast<char>(form));
  switch (form) {
    case kInts: put_column(payload_, v.size(), [&](size_t i) { return zigzag(v.values[i].as_int64()); }); break;
    case kFloats:
      for (const Value& x : v.values) wal::put_float64(payload_, x.as_float64());
      break;
    case kStrings:
      put_column(payload_, v.size(), [&](size_t i) { return v.values[i].as_string().size(); });
      for (const Value& x : v.values) payload_.append(x.as_string());
      break;
    default: {
      std::string one;
      for (const Value& x : v.values) {
        one.clear();
        VELMORA_TRY(wal::encode_value(x, one));
        wal::put_bytes(payload_, one);
      }
    }
  }
  values_ += v.size();
  return section(kValues);
}

Status ImageEncoder::finish() {
  const uint64_t before = sections_;
  wal::put_varint(payload_, before);
  wal::put_varint(payload_, nodes_);
  wal::put_varint(payload_, edges_);
  wal::put_varint(payload_, values_);
  if (version_ >= kListsVersion) wal::put_varint(payload_, list_entries_);
  return section(kEnd);
}

// ---- Decoding ----

namespace {

// What decoding a section needs to know of the file and what came before it.
struct DecodeContext {
  uint32_t version = 0;
  uint64_t size = 0;
  uint64_t labels_named = 0;  // set by the summary, before any piece is decoded
};

// Room for a section's bytes, kept from section to section; growing it
// keeps what it held and clears nothing (the bytes are read over it).
class SectionBytes {
 public:
  void resize(size_t n) {
    if (n > room_) {
      const size_t room = std::max(n, room_ + room_ / 2);
      auto bytes = std::make_unique_for_overwrite<char[]>(room);
      std::copy_n(bytes_.get(), size_, bytes.get());
      bytes_ = std::move(bytes);
      room_ = room;
    }
    size_ = n;
  }
  char* data() noexcept { return bytes_.get(); }
  const char* data() const noexcept { return bytes_.get(); }
  size_t size() const noexcept { return size_; }
  char operator[](size_t i) const noexcept { return bytes_[i]; }
  std::string_view view() const noexcept { return std::string_view(bytes_.get(), size_); }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t room_ = 0;
};

// One section: its bytes as read, then what they hold once decoded.
struct Section {
  uint64_t at = 0;     // its offset in the file
  uint64_t after = 0;  // the offset after it
  uint8_t kind = 0;
  SectionBytes frame;  // kind, length, payload, checksum
  // The first fault decoding found, saying where (empty: none).
  std::string fault;
  // The entities, values or list entries it holds.
  uint64_t count = 0;
  core::ImageNodes nodes;
  core::ImageEdges edges;
  core::ImageLists lists;
  core::ImageValues values;
  std::vector<uint64_t> column;
  std::atomic<bool> decoded{false};

  std::string where() const { return " in the section at byte " + std::to_string(at); }
  std::string_view payload() const {
    return frame.view().substr(kSectionHead, frame.size() - kSectionHead - kSectionTail);
  }
};

void decode_nodes(Cursor& in, Section& s, const DecodeContext& c) {
  const uint64_t n = in.count(1);
  core::ImageNodes& piece = s.nodes;
  in.ids(n, piece.ids);
  in.column(n, s.column);
  piece.label_ends.resize(n);
  uint64_t total = 0;
  // A node carries each label at most once: the counts stay small whatever
  // the column's width.
  for (size_t i = 0; i < n && in.ok(); ++i) {
    if (s.column[i] > c.labels_named) in.fail("a node with more labels than the summary names");
    total += s.column[i];
    if (total > UINT32_MAX) in.fail("more labels than a section can hold");
    piece.label_ends[i] = static_cast<uint32_t>(total);
  }
  in.column(in.ok() ? total : 0, piece.labels);
  s.count = n;
}

void decode_edges(Cursor& in, Section& s) {
  const uint64_t n = in.count(1);
  core::ImageEdges& piece = s.edges;
  in.ids(n, piece.ids);
  in.column(n, piece.src);
  in.column(n, piece.dst);
  in.column(n, piece.types);
  s.count = n;
}

void decode_lists(Cursor& in, Section& s, const DecodeContext& c) {
  core::ImageLists& piece = s.lists;
  const uint8_t of = in.byte();
  if (of > 1) in.fail("an unknown direction");
  piece.incoming = of == 1;
  const uint64_t n = in.count(1);
  in.ids(n, piece.keys);
  in.column(n, s.column);
  piece.ends.resize(n);
  uint64_t total = 0;
  for (size_t i = 0; i < n && in.ok(); ++i) {
    // An entry takes a byte of the file at least (but in a column of width
    // 0, which only a node's first could use).
    if (s.column[i] == 0) in.fail("a node listed without edges");
    else if (s.column[i] > c.size - total) in.fail("more list entries than the file can hold");
    total += s.column[i];
    piece.ends[i] = total;
  }
  in.column(in.ok() ? total : 0, piece.edges);
  bool beyond = false;
  for (size_t i = 0, begin = 0; i < n && in.ok(); begin = piece.ends[i++]) {
    beyond |= !Cursor::ascending_from_gaps(piece.edges.data() + begin, piece.ends[i] - begin);
  }
  if (beyond) in.fail("an id beyond 64 bits");
  in.column(in.ok() ? total : 0, piece.others);
  in.column(in.ok() ? total : 0, piece.types);
  s.count = total;
}

void decode_values(Cursor& in, Section& s) {
  core::ImageValues& piece = s.values;
  const uint8_t of = in.byte();
  if (of > 1) in.fail("an unknown entity kind");
  piece.of_edges = of == 1;
  piece.key = std::string(in.string());
  const uint64_t n = in.count(1);
  in.ids(n, piece.ids);
  const uint8_t form = in.byte();
  piece.values.clear();
  piece.values.reserve(in.ok() ? n : 0);
  switch (in.ok() ? form : 255) {
    case kInts:
      in.column(n, s.column);
      if (!in.ok()) break;
      for (size_t i = 0; i < n; ++i) piece.values.push_back(Value::int64(unzigzag(s.column[i])));
      break;
    case kFloats:
      for (size_t i = 0; i < n && in.ok(); ++i) {
        const char* p = in.take(8);
        if (p) piece.values.push_back(Value::float64(std::bit_cast<double>(wal::get_u64le(p))));
      }
      break;
    case kStrings: {
      in.column(n, s.column);
      for (size_t i = 0; i < n && in.ok(); ++i) {
        const char* p = s.column[i] <= in.remaining() ? in.take(s.column[i]) : nullptr;
        if (!p) {
          in.fail("a string cut short");
          break;
        }
        const std::string_view text(p, s.column[i]);
        if (!wal::is_valid_utf8(text)) in.fail("a string that is not UTF-8");
        piece.values.push_back(Value::string(text));
      }
      break;
    }
    case kAny:
      for (size_t i = 0; i < n && in.ok(); ++i) {
        const uint64_t len = in.varint();
        const char* p = len <= in.remaining() ? in.take(len) : nullptr;
        if (!p) {
          in.fail("a value cut short");
          break;
        }
        auto value = wal::decode_value(std::string_view(p, len));
        if (!value.ok()) {
          in.fail("a value that does not decode: " + value.error().to_string());
          break;
        }
        piece.values.push_back(std::move(*value));
      }
      break;
    default: in.fail("an unknown value form");
  }
  s.count = n;
}

// Checks a section read whole and decodes the pieces it holds; the summary
// and the end are read where they are handed on, in order.
void decode_section(Section& s, const DecodeContext& c) {
  s.fault.clear();
  s.count = 0;
  const std::string_view checked(s.frame.data(), s.frame.size() - kSectionTail);
  if (wal::get_u32le(s.frame.data() + checked.size()) != crc_of(checked)) {
    s.fault = "checksum mismatch" + s.where();
    return;
  }
  Cursor in(s.payload());
  switch (s.kind) {
    case kSummary:
    case kEnd: return;
    case kNodes: decode_nodes(in, s, c); break;
    case kEdges: decode_edges(in, s); break;
    case kLists:
      if (c.version < kListsVersion) {
        s.fault = "an unknown section kind " + std::to_string(s.kind) + s.where();
        return;
      }
      decode_lists(in, s, c);
      break;
    case kValues: decode_values(in, s); break;
    default: s.fault = "an unknown section kind " + std::to_string(s.kind) + s.where(); return;
  }
  if (!in.ok()) s.fault = in.error() + s.where();
  else if (in.remaining() != 0) s.fault = "bytes left over" + s.where();
}

// Hands the decoded sections to a sink in file order, keeping the counts
// the end section is checked against.
class Delivery {
 public:
  Delivery(core::ImageSink& sink, DecodeContext& context) : sink_(sink), context_(context) {}

  // The section's content to the sink, or the first fault of the file
  // (this one's, a second summary, a piece before the summary, or what the
  // sink refused).
  Status deliver(Section& s) {
    if (!s.fault.empty()) return damaged_format(s.fault);
    switch (s.kind) {
      case kSummary: {
        if (sections_ != 0) return damaged_format("a second summary" + s.where());
        Cursor in(s.payload());
        VELMORA_TRY(read_summary(in, context_.version, sink_, context_.size, context_.labels_named));
        break;
      }
      case kEnd: return end(s);
      default: {
        if (sections_ == 0) return damaged_format("no summary first");
        Status st = s.kind == kNodes   ? sink_.nodes(s.nodes)
                    : s.kind == kEdges ? sink_.edges(s.edges)
                    : s.kind == kLists ? sink_.lists(s.lists)
                                       : sink_.values(s.values);
        VELMORA_TRY(st);
        (s.kind == kNodes ? nodes_ : s.kind == kEdges ? edges_ : s.kind == kLists ? list_entries_ : values_) +=
            s.count;
      }
    }
    ++sections_;
    return {};
  }

  bool summarised() const noexcept { return sections_ > 0; }

 private:
  Status end(const Section& s) {
    Cursor in(s.payload());
    const uint64_t n_sections = in.varint(), n = in.varint(), e = in.varint(), v = in.varint();
    const uint64_t l = context_.version >= kListsVersion ? in.varint() : 0;
    if (!in.ok() || in.remaining() != 0) return damaged_format(in.ok() ? "bytes after the end" : in.error() + s.where());
    if (n_sections != sections_ || n != nodes_ || e != edges_ || v != values_ || l != list_entries_) {
      return damaged_format("its end section does not count what came before it");
    }
    if (s.after != context_.size) return damaged_format("bytes after its end section");
    return {};
  }

  core::ImageSink& sink_;
  DecodeContext& context_;
  uint64_t sections_ = 0, nodes_ = 0, edges_ = 0, values_ = 0, list_entries_ = 0;
};

}  // namespace

Status decode_image(const std::function<Result<size_t>(std::span<char>)>& read, uint64_t size, core::ImageSink& sink,
                    unsigned decoders) {
  uint64_t offset = 0;
  // Exactly n bytes into `out`, or none: the file ends before them.
  auto read_exactly = [&](char* out, size_t n) -> Result<bool> {
    size_t got = 0;
    while (got < n) {
      VELMORA_ASSIGN_OR_RETURN(size_t k, read(std::span<char>(out + got, n - got)));
      if (k == 0) return false;
      got += k;
    }
    offset += n;
    return true;
  };

  char header[kImageHeaderSize];
  VELMORA_ASSIGN_OR_RETURN(bool whole, read_exactly(header, sizeof header));
  if (!whole) return damaged_format("cut short in its header");
  if (std::string_view(header, kImageMagic.size()) != kImageMagic) return damaged_format("not a graph image");
  if (wal::get_u32le(header + 12) != crc_of(std::string_view(header, 12))) {
    return damaged_format("checksum mismatch in its header");
  }
  DecodeContext context;
  context.version = wal::get_u32le(header + 8);
  context.size = size;
  if (context.version == 0 || context.version > kImageVersion) {
    return damaged_format("unsupported version " + std::to_string(context.version));
  }

  // Reads the next section whole into `s`.
  auto read_section = [&](Section& s) -> Status {
    s.at = offset;
    s.frame.resize(kSectionHead);
    VELMORA_ASSIGN_OR_RETURN(bool whole, read_exactly(s.frame.data(), kSectionHead));
    if (!whole) return damaged_format("cut short before its end section");
    s.kind = static_cast<uint8_t>(s.frame[0]);
    const uint32_t length = wal::get_u32le(s.frame.data() + 1);
    if (uint64_t{length} + kSectionTail > size - offset) return damaged_format("cut short" + s.where());
    s.frame.resize(kSectionHead + length + kSectionTail);
    VELMORA_ASSIGN_OR_RETURN(whole, read_exactly(s.frame.data() + kSectionHead, length + kSectionTail));
    if (!whole) return damaged_format("cut short" + s.where());
    s.after = offset;
    return {};
  };

  // Sections are read here, decoded on the decoders (on this thread when
  // there are none, and until the summary is in), and handed on here in
  // file order; a ring of them is in hand at once. The first fault in file
  // order is the one reported, as when one thread does it all.
  Delivery delivery(sink, context);
  const size_t ring_size = decoders == 0 ? 1 : 4 * size_t{decoders};
  std::vector<std::unique_ptr<Section>> ring(ring_size);
  for (auto& s : ring) s = std::make_unique<Section>();
  // Declared after the ring: they finish their jobs before it goes.
  std::vector<std::unique_ptr<core::SerialWorker>> workers(decoders);
  for (auto& w : workers) w = std::make_unique<core::SerialWorker>(ring_size);
  uint64_t read_count = 0, delivered = 0;
  auto deliver_next = [&]() -> Status {
    Section& s = *ring[delivered % ring_size];
    s.decoded.wait(false, std::memory_order_acquire);
    ++delivered;
    return delivery.deliver(s);
  };
  auto deliver_all = [&]() -> Status {
    while (delivered < read_count) VELMORA_TRY(deliver_next());
    return {};
  };
  for (;;) {
    if (read_count - delivered == ring_size) VELMORA_TRY(deliver_next());
    Section& s = *ring[read_count % ring_size];
    s.decoded.store(false, std::memory_order_relaxed);
    if (Status st = read_section(s); !st.ok()) {
      // A fault earlier in the file comes first.
      VELMORA_TRY(deliver_all());
      return st;
    }
    const bool ahead = !workers.empty() && delivery.summarised();
    ++read_count;
    if (ahead) {
      workers[read_count % workers.size()]->post([&s, &context] {
        decode_section(s, context);
        s.decoded.store(true, std::memory_order_release);
        s.decoded.notify_one();
      });
    } else {
      decode_section(s, context);
      s.decoded.store(true, std::memory_order_relaxed);
      // The summary goes on before anything is decoded after it.
      VELMORA_TRY(deliver_all());
    }
    if (s.kind == kEnd) return deliver_all();
  }
}

}  // namespace velmora::engine
