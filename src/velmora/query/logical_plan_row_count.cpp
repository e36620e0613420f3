/*
 * Turns a SKIP or LIMIT row count, held either as an already resolved number or as an expression,
 * into a uint64_t, and reports every other form as an Internal error that names the clause.
 */
#include "velmora/query/logical_plan_row_count.h"

#include <string>

#include "velmora/query/plan_display.h"

namespace velmora::query {

std::string_view name_of(RowCountClause clause) noexcept {
  return clause == RowCountClause::Skip ? "SKIP" : "LIMIT";
}

common::Result<uint64_t> row_count_of(const common::Value& value, RowCountClause clause) {
  // Only a non-negative Int64 passes, so the cast never sees a negative: Int64(5) yields 5, while
  // Int64(-1), Float64(1.5) or Null fall through to the error.
  if (value.is(common::Value::Kind::Int64) && value.as_int64() >= 0) {
    return static_cast<uint64_t>(value.as_int64());
  }
  std::string message(name_of(clause));
  message += " must be a non-negative integer, got ";
  value.append_debug(message);
  return common::Error::internal(std::move(message));
}

common::Error missing_row_count_parameter(std::string_view name, RowCountClause clause) {
  std::string message = "Missing parameter for ";
  message += name_of(clause);
  message += ": $";
  message += name;
  return common::Error::internal(std::move(message));
}

common::Result<uint64_t> resolve_row_count(const RowCount& count, RowCountClause clause) {
  if (const auto* n = std::get_if<uint64_t>(&count)) return *n;
  const auto& e = std::get<LogicalExpression>(count);
  if (const auto* lit = std::get_if<LogicalExpression::Literal>(&e.data)) {
    return row_count_of(lit->value, clause);
  }
  // A parameter that is still an expression here was never substituted, so it is reported as
  // missing.
  if (const auto* param = std::get_if<LogicalExpression::Parameter>(&e.data)) {
    return missing_row_count_parameter(param->name, clause);
  }
  std::string message(name_of(clause));
  message += " must be an integer literal or a parameter, got ";
  append_display(message, e);
  return common::Error::internal(std::move(message));
}

}  // namespace velmora::query
