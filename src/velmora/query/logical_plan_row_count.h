#pragma once

#include <cstdint>
#include <string_view>

#include "velmora/common/result.h"
#include "velmora/query/logical_plan_items.h"

namespace velmora::query {

// The clause a row count belongs to; its name appears in the messages.
enum class RowCountClause : uint8_t { Skip, Limit };

std::string_view name_of(RowCountClause clause) noexcept;  // "SKIP", "LIMIT"

// The number of rows a SKIP or LIMIT count stands for, once parameters are
// substituted. Errors (Internal), for LIMIT:
//   "LIMIT must be a non-negative integer, got Int64(-1)" (any other literal: Float64(1.5), Null, ...)
//   "Missing parameter for LIMIT: $n"   (a parameter that was never given a value)
//   "LIMIT must be an integer literal or a parameter, got <expression display>"
common::Result<uint64_t> resolve_row_count(const RowCount& count, RowCountClause clause);

// The same checks for a value given directly (a literal, or a parameter's value).
common::Result<uint64_t> row_count_of(const common::Value& value, RowCountClause clause);

// "Missing parameter for LIMIT: $n".
common::Error missing_row_count_parameter(std::string_view name, RowCountClause clause);

}  // namespace velmora::query
