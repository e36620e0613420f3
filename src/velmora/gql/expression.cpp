/*
 * Defines the move operations and destructor of Exists here, where QueryStatement is a complete
 * type, so its owning pointer can destroy it.
 */
#include "velmora/gql/expression.h"

#include "velmora/gql/statement.h"

namespace velmora::gql {

Expression::Exists::Exists(std::unique_ptr<QueryStatement> q) noexcept : query(std::move(q)) {}
Expression::Exists::Exists(Exists&&) noexcept = default;
Expression::Exists& Expression::Exists::operator=(Exists&&) noexcept = default;
Expression::Exists::~Exists() = default;

}  // namespace velmora::gql
