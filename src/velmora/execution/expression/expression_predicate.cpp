/*
 * Decides which rows pass a filter; the default select tests candidates one row at a time.
 */
#include "velmora/execution/expression/expression_predicate.h"

namespace velmora::execution {

void Predicate::select(const DataChunk& chunk, std::span<const uint32_t> candidates, std::vector<uint32_t>& passed) {
  // Candidates keep their order in passed, which is appended to and never cleared here.
  for (uint32_t r : candidates) {
    if (evaluate(chunk, r)) passed.push_back(r);
  }
}

bool ExpressionPredicate::evaluate(const DataChunk& chunk, size_t row) {
  auto v = evaluator_.evaluate(chunk, row);
  return v && v->is(common::Value::Kind::Bool) && v->as_bool();
}

}  // namespace velmora::execution
