#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/common/result.h"
#include "velmora/gql/expression.h"
#include "velmora/query/logical_plan.h"

namespace velmora::query {

// Parses a query text and translates the statement into a logical plan.
// Parse errors come back unchanged (syntax errors with position); the
// translator's own failures are internal errors with a fixed message, except
// a plan nested deeper than the parser's bound ("Query is nested too deeply",
// a syntax error).
common::Result<LogicalPlan> translate(std::string_view text);

// True when the expression is, or holds through binary and unary operators, a
// call of COUNT, SUM, AVG, MIN, MAX or COLLECT (any case); the arguments of a
// call are not searched.
bool contains_aggregate(const gql::Expression& e);

// The names that passes after translation make up: "_anon_" and a number
// from 2^32 on, drawn from one process-wide counter (wrapping at 2^32),
// apart from the names translation makes up per statement (GeneratedNames,
// counted from 0) and unique within that cycle.
namespace rand_id {
inline constexpr uint64_t kFirst = uint64_t{1} << 32;
inline std::atomic<uint32_t> counter{0};
std::string next_name();
}  // namespace rand_id

// Processes the escapes of a string literal's text: \' \" \\ \n \t \r become
// the character; any other backslash sequence stays as written.
std::string unescape_string_literal(std::string_view raw);

}  // namespace velmora::query
