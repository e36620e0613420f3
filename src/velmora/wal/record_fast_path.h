#pragma once

#include <string_view>

#include "velmora/wal/record.h"

namespace velmora::wal {

// Decodes the records recovery meets by the million (creations, deletions,
// property writes of scalar and text values, commits) straight from the
// payload bytes. Returns false for anything else and for anything it cannot
// vouch for (a malformed or unusual payload, a list, map or byte string
// value): the general decoder then decodes the payload again and reports
// what is wrong. `out` is unspecified after false.
bool decode_common_record(std::string_view payload, WalRecord& out);

}  // namespace velmora::wal
