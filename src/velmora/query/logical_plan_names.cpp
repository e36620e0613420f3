/*
 * Derives the result column name of an unaliased item from its expression, from a property access,
 * or from an aggregate function.
 */
#include "velmora/query/logical_plan_names.h"

#include <cctype>

#include "velmora/gql/token.h"

namespace velmora::query {

std::string default_column_name(const LogicalExpression& e) {
  using E = LogicalExpression;
  switch (e.kind()) {
    case E::Kind::Literal:
      return std::get<E::Literal>(e.data).value.debug_string();
    case E::Kind::Variable:
      return std::get<E::Variable>(e.data).name;
    case E::Kind::Property: {
      const auto& p = std::get<E::Property>(e.data);
      return property_column_name(p.variable, p.property);
    }
    case E::Kind::FunctionCall:
      return std::get<E::FunctionCall>(e.data).name + "(...)";
    default:
      // Every other kind, such as a binary operation or a subquery, gets the same fixed name.
      return "expr";
  }
}

std::string property_column_name(std::string_view variable, std::string_view property) {
  return gql::written_name(variable) + "." + gql::written_name(property, true);
}

std::string aggregate_column_name(AggregateFunction function) {
  std::string name(name_of(function));
  // Lowercases the display name, so "Count" becomes "count" and then "count(...)"; the unsigned
  // char cast keeps tolower defined for bytes above 127.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + "(...)";
}

}  // namespace velmora::query
