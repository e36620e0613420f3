#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::wal {

inline constexpr std::string_view kCheckpointFileName = "checkpoint.meta";
inline constexpr std::string_view kCheckpointTempFileName = "checkpoint.meta.tmp";

// "wal_" + the sequence zero-padded to 8 digits + ".log".
std::string log_file_name(uint64_t sequence);

// The sequence of a log path: the stem of its last component must be "wal_"
// followed by an optional "+" and decimal digits that fit 64 bits. The
// extension is not looked at.
std::optional<uint64_t> sequence_from_path(std::string_view path);

// The graph image that the log goes on from at log file `sequence`:
// "graph_" + the sequence zero-padded to 8 digits + ".img". It is written as
// that name + ".tmp" first.
std::string image_file_name(uint64_t sequence);
inline constexpr std::string_view kImageTempSuffix = ".tmp";
// The sequence of a name image_file_name gives; none for any other name.
std::optional<uint64_t> image_sequence_from_name(std::string_view name);
// True for names image_file_name gives with kImageTempSuffix after them.
bool is_image_temp_name(std::string_view name);

// True when the name's extension (after its last ".", a leading "." not
// counting) is exactly "log".
bool has_log_extension(std::string_view name) noexcept;

}  // namespace velmora::wal
