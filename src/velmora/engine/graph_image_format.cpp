#include "velmora/engine/graph_image_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

Error damaged(const std::string& what) {
  return Error::storage(common::StorageError{common::StorageError::Kind::Corruption, what});
}

uint32_t crc_of(std::string_view bytes) { return wal::frame_checksum(bytes); }

// ---- Writing ----

unsigned width_for(uint64_t max) { return max == 0 ? 0 : (std::bit_width(max) + 7) / 8; }

template <class Get>
void put_column(std::string& out, size_t n, Get&& get) {
  uint64_t max = 0;
  for (size_t i = 0; i < n; ++i) max = std::max<uint64_t>(max, get(i));
  const unsigned w = width_for(max);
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

void put_ids(std::string& out, const std::vector<uint64_t>& ids) {
  put_column(out, ids.size(), [&](size_t i) { return i == 0 ? ids[0] : ids[i] - ids[i - 1] - 1; });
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
    for (size_t i = 1; i < n && ok(); ++i) {
      const uint64_t id = out[i - 1] + out[i] + 1;
      if (id <= out[i - 1]) return fail("an id beyond 64 bits");
      out[i] = id;
    }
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
  if (!in.ok()) return damaged(in.error());
  if (in.remaining() != 0) return damaged("bytes after the summary");
  // Every node and edge takes some of the file (a byte at least of its
  // section): a count beyond that is no count of this file's.
  if (s.node_count > file_size || s.edge_count > file_size) return damaged("counts more than the file can hold");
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

Status decode_image(const std::function<Result<size_t>(std::span<char>)>& read, uint64_t size, core::ImageSink& sink) {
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
  if (!whole) return damaged("cut short in its header");
  if (std::string_view(header, kImageMagic.size()) != kImageMagic) return damaged("not a graph image");
  if (wal::get_u32le(header + 12) != crc_of(std::string_view(header, 12))) {
    return damaged("checksum mismatch in its header");
  }
  const uint32_t version = wal::get_u32le(header + 8);
  if (version == 0 || version > kImageVersion) return damaged("unsupported version " + std::to_string(version));

  uint64_t sections = 0, nodes = 0, edges = 0, values = 0, list_entries = 0, labels_named = 0;
  std::string frame;
  core::ImageNodes node_piece;
  core::ImageEdges edge_piece;
  core::ImageValues value_piece;
  core::ImageLists list_piece;
  std::vector<uint64_t> column;
  for (;;) {
    const uint64_t at = offset;
    const std::string where = " in the section at byte " + std::to_string(at);
    frame.resize(kSectionHead);
    VELMORA_ASSIGN_OR_RETURN(whole, read_exactly(frame.data(), kSectionHead));
    if (!whole) return damaged("cut short before its end section");
    const uint8_t kind = static_cast<uint8_t>(frame[0]);
    const uint32_t length = wal::get_u32le(frame.data() + 1);
    if (uint64_t{length} + kSectionTail > size - offset) return damaged("cut short" + where);
    frame.resize(kSectionHead + length + kSectionTail);
    VELMORA_ASSIGN_OR_RETURN(whole, read_exactly(frame.data() + kSectionHead, length + kSectionTail));
    if (!whole) return damaged("cut short" + where);
    const std::string_view checked(frame.data(), kSectionHead + length);
    if (wal::get_u32le(frame.data() + checked.size()) != crc_of(checked)) return damaged("checksum mismatch" + where);
    Cursor in(checked.substr(kSectionHead));
    Status st;
    switch (kind) {
      case kSummary:
        if (sections != 0) return damaged("a second summary" + where);
        st = read_summary(in, version, sink, size, labels_named);
        break;
      case kNodes: {
        const uint64_t n = in.count(1);
        in.ids(n, node_piece.ids);
        in.column(n, column);
        node_piece.label_ends.resize(n);
        uint64_t total = 0;
        // A node carries each label at most once: the counts stay small
        // whatever the column's width.
        for (size_t i = 0; i < n && in.ok(); ++i) {
          if (column[i] > labels_named) in.fail("a node with more labels than the summary names");
          total += column[i];
          if (total > UINT32_MAX) in.fail("more labels than a section can hold");
          node_piece.label_ends[i] = static_cast<uint32_t>(total);
        }
        in.column(in.ok() ? total : 0, node_piece.labels);
        if (in.ok() && in.remaining() == 0) st = sink.nodes(node_piece);
        nodes += n;
        break;
      }
      case kEdges: {
        const uint64_t n = in.count(1);
        in.ids(n, edge_piece.ids);
        in.column(n, edge_piece.src);
        in.column(n, edge_piece.dst);
        in.column(n, edge_piece.types);
        if (in.ok() && in.remaining() == 0) st = sink.edges(edge_piece);
        edges += n;
        break;
      }
      case kLists: {
        if (version < kListsVersion) return damaged("an unknown section kind " + std::to_string(kind) + where);
        const uint8_t of = in.byte();
        if (of > 1) in.fail("an unknown direction");
        list_piece.incoming = of == 1;
        const uint64_t n = in.count(1);
        in.ids(n, list_piece.keys);
        in.column(n, column);
        list_piece.ends.resize(n);
        uint64_t total = 0;
        for (size_t i = 0; i < n && in.ok(); ++i) {
          // An entry takes a byte of the file at least (but in a column of
          // width 0, which only a node's first could use).
          if (column[i] == 0) in.fail("a node listed without edges");
          else if (column[i] > size - total) in.fail("more list entries than the file can hold");
          total += column[i];
          list_piece.ends[i] = total;
        }
        in.column(in.ok() ? total : 0, list_piece.edges);
        for (size_t i = 0, begin = 0; i < n && in.ok(); begin = list_piece.ends[i++]) {
          for (size_t at = begin + 1; at < list_piece.ends[i] && in.ok(); ++at) {
            const uint64_t id = list_piece.edges[at - 1] + list_piece.edges[at] + 1;
            if (id <= list_piece.edges[at - 1]) in.fail("an id beyond 64 bits");
            list_piece.edges[at] = id;
          }
        }
        in.column(in.ok() ? total : 0, list_piece.others);
        in.column(in.ok() ? total : 0, list_piece.types);
        if (in.ok() && in.remaining() == 0) st = sink.lists(list_piece);
        list_entries += total;
        break;
      }
      case kValues: {
        const uint8_t of = in.byte();
        if (of > 1) in.fail("an unknown entity kind");
        value_piece.of_edges = of == 1;
        value_piece.key = std::string(in.string());
        const uint64_t n = in.count(1);
        in.ids(n, value_piece.ids);
        const uint8_t form = in.byte();
        value_piece.values.clear();
        value_piece.values.reserve(in.ok() ? n : 0);
        switch (in.ok() ? form : 255) {
          case kInts:
            in.column(n, column);
            for (size_t i = 0; i < n && in.ok(); ++i) value_piece.values.push_back(Value::int64(unzigzag(column[i])));
            break;
          case kFloats:
            for (size_t i = 0; i < n && in.ok(); ++i) {
              const char* p = in.take(8);
              if (p) value_piece.values.push_back(Value::float64(std::bit_cast<double>(wal::get_u64le(p))));
            }
            break;
          case kStrings: {
            in.column(n, column);
            for (size_t i = 0; i < n && in.ok(); ++i) {
              const char* p = column[i] <= in.remaining() ? in.take(column[i]) : nullptr;
              if (!p) {
                in.fail("a string cut short");
                break;
              }
              const std::string_view s(p, column[i]);
              if (!wal::is_valid_utf8(s)) in.fail("a string that is not UTF-8");
              value_piece.values.push_back(Value::string(s));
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
              value_piece.values.push_back(std::move(*value));
            }
            break;
          default: in.fail("an unknown value form");
        }
        if (in.ok() && in.remaining() == 0) st = sink.values(value_piece);
        values += n;
        break;
      }
      case kEnd: {
        const uint64_t s = in.varint(), n = in.varint(), e = in.varint(), v = in.varint();
        const uint64_t l = version >= kListsVersion ? in.varint() : 0;
        if (!in.ok() || in.remaining() != 0) return damaged(in.ok() ? "bytes after the end" : in.error() + where);
        if (s != sections || n != nodes || e != edges || v != values || l != list_entries) {
          return damaged("its end section does not count what came before it");
        }
        if (offset != size) return damaged("bytes after its end section");
        return {};
      }
      default: return damaged("an unknown section kind " + std::to_string(kind) + where);
    }
    if (!in.ok()) return damaged(in.error() + where);
    if (in.remaining() != 0) return damaged("bytes left over" + where);
    if (kind != kSummary && sections == 0) return damaged("no summary first");
    VELMORA_TRY(st);
    ++sections;
  }
}

}  // namespace velmora::engine
