#pragma once

#include <string>
#include <string_view>

#include "velmora/common/result.h"
#include "velmora/wal/record.h"

namespace velmora::wal {

// Appends the payload bytes of `record` to `out`. Refuses (Serialization) what
// the decoder would refuse: an invalid node or edge id, text that is not
// UTF-8, values nested deeper than kMaxValueDepth. `out` is unchanged then.
common::Status encode_record(const WalRecord& record, std::string& out);

// Decodes one record from a payload; bytes after the record are ignored.
// Failures are Serialization errors describing the problem.
common::Result<WalRecord> decode_record(std::string_view payload);
// The same into `out`, which is left unspecified on failure.
common::Status decode_record_into(std::string_view payload, WalRecord& out);
// The decoder for every payload, without the shortcut for the common records
// (decode_common_record) that decode_record_into takes first.
common::Status decode_general_record_into(std::string_view payload, WalRecord& out);

// The value encoding on its own (an index byte, then the payload).
common::Status encode_value(const common::Value& value, std::string& out);
common::Result<common::Value> decode_value(std::string_view bytes);

}  // namespace velmora::wal
