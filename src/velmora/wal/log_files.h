#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::wal {

inline constexpr std::string_view kCheckpointFileName = "checkpoint.meta";
inline constexpr std::string_view kCheckpointTempFileName = "checkpoint.meta.tmp";
// The lookup indexes the graph held at a close that wrote no graph image
// (engine/index_list.h), written through the temporary name.
inline constexpr std::string_view kIndexListFileName = "indexes.meta";
inline constexpr std::string_view kIndexListTempFileName = "indexes.meta.tmp";

// "wal_" + the sequence zero-padded to 8 digits + ".log".
std::string log_file_name(uint64_t sequence);

// The sequence of a log path: the stem of its last component must be "wal_"
// followed by an optional "+" and decimal digits that fit 64 bits. The
// extension is not looked at.
std::optional<uint64_t> sequence_from_path(std::string_view path);

// The sequence of a log file name: only the names the writer makes count,
// exactly log_file_name(sequence) ("wal_0.log", "wal_+7.log", "old.log" and
// "wal_00000000.log.log" are no log files). Two names never give one sequence.
std::optional<uint64_t> log_file_sequence(std::string_view name);

struct LogFileEntry {
  uint64_t sequence = 0;
  std::string name;
};

// The log files among a directory's entry names, in ascending sequence order;
// every other name is left out.
std::vector<LogFileEntry> sorted_log_files(std::vector<std::string> names);

// The graph image that the log goes on from at log file `sequence`:
// "graph_" + the sequence zero-padded to 8 digits + ".img". It is written as
// that name + ".tmp" first.
std::string image_file_name(uint64_t sequence);
inline constexpr std::string_view kImageTempSuffix = ".tmp";
// The sequence of a name image_file_name gives; none for any other name.
std::optional<uint64_t> image_sequence_from_name(std::string_view name);
// True for names image_file_name gives with kImageTempSuffix after them.
bool is_image_temp_name(std::string_view name);
// True for the temporary files a writer of the directory leaves when it dies
// before renaming them into place: a graph image's, checkpoint.meta's and
// indexes.meta's. No other name.
bool is_leftover_temp_name(std::string_view name);

}  // namespace velmora::wal
