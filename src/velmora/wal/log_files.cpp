/*
 * Builds and parses log file names (wal_, a sequence zero-padded to at least eight digits, .log)
 * and image file names (graph_ in place of wal_, .img), and recognises leftover temporary names. A
 * strict parser accepts a name only when formatting its number gives back the same name, so each
 * sequence has one accepted spelling. sorted_log_files uses this to drop every other file and
 * order the rest by sequence. sequence_from_path is looser: it takes a path's last component,
 * drops one extension and allows a plus sign.
 */
#include "velmora/wal/log_files.h"

#include <algorithm>
#include <cstdio>

#include "velmora/wal/encoding.h"

namespace velmora::wal {

namespace {

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // ".." names no file, so it yields an empty name, which then fails the "wal_" prefix check.
  if (name == "..") return {};
  return name;
}

std::string_view stem_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A dot at index 0 marks a hidden name, not an extension. Only the last extension goes:
  // "wal_5.log.bak" gives "wal_5.log", whose digits "5.log" then fail to parse.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The number `digits` spell in decimal; none for any other character, for no
// digit at all, or for a number beyond 64 bits.
std::optional<uint64_t> decimal_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // This is checked before multiplying: value * 10 + d fits in 64 bits exactly when value <=
    // (UINT64_MAX - d) / 10.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::string log_file_name(uint64_t sequence) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "wal_%08llu.log", static_cast<unsigned long long>(sequence));
  return buf;
}

std::optional<uint64_t> sequence_from_path(std::string_view path) {
  const std::string_view stem = stem_of(last_component(path));
  if (!is_valid_utf8(stem) || !stem.starts_with("wal_")) return std::nullopt;
  std::string_view digits = stem.substr(4);
  // A single leading plus sign is accepted here, so "wal_+12.log" yields 12.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return decimal_value(digits);
}

std::optional<uint64_t> log_file_sequence(std::string_view name) {
  if (!name.starts_with("wal_") || !name.ends_with(".log")) return std::nullopt;
  const std::optional<uint64_t> sequence = sequence_from_path(name);
  // The round trip rejects "wal_12.log" (fewer than eight digits), "wal_+00000012.log" and extra
  // leading zeros.
  if (!sequence || log_file_name(*sequence) != name) return std::nullopt;
  return sequence;
}

std::vector<LogFileEntry> sorted_log_files(std::vector<std::string> names) {
  std::vector<LogFileEntry> out;
  for (auto& name : names) {
    if (auto sequence = log_file_sequence(name)) out.push_back(LogFileEntry{*sequence, std::move(name)});
  }
  std::sort(out.begin(), out.end(), [](const LogFileEntry& a, const LogFileEntry& b) { return a.sequence < b.sequence; });
  return out;
}

std::string image_file_name(uint64_t sequence) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "graph_%08llu.img", static_cast<unsigned long long>(sequence));
  return buf;
}

std::optional<uint64_t> image_sequence_from_name(std::string_view name) {
  constexpr std::string_view kPrefix = "graph_", kSuffix = ".img";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Fewer than eight digits can never match the padded spelling, so such names are rejected before
  // parsing.
  if (digits.size() < 8) return std::nullopt;
  const std::optional<uint64_t> value = decimal_value(digits);
  if (!value || image_file_name(*value) != name) return std::nullopt;  // the one spelling it is written in
  return value;
}

bool is_image_temp_name(std::string_view name) {
  return name.ends_with(kImageTempSuffix) &&
         image_sequence_from_name(name.substr(0, name.size() - kImageTempSuffix.size())).has_value();
}

bool is_leftover_temp_name(std::string_view name) {
  return name == kCheckpointTempFileName || name == kIndexListTempFileName || is_image_temp_name(name);
}

}  // namespace velmora::wal
