#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/common/logical_type.h"

#include "velmora/execution/vector/data_chunk.h"
#include "velmora/execution/operator/operator_error.h"

namespace velmora::execution {

// The next chunk of an operator's stream, none at the end of it, or an error.
using ChunkResult = OperatorResult<std::optional<DataChunk>>;

// A physical operator: produces its rows as a stream of chunks pulled by its
// parent; pulls its own input from the children it owns.
class Operator {
 public:
  virtual ~Operator() = default;

  // The next chunk, none once the stream has ended (and on every later call
  // until reset), or an error that ends the query.
  virtual ChunkResult next() = 0;
  // Back to the starting state (children first): the stream starts over from
  // the current store contents.
  virtual void reset() = 0;
  // The operator's fixed name ("Scan", "Filter", ...).
  virtual std::string_view name() const noexcept = 0;
  // The type of each output column, fixed when the operator is built: Node
  // for node id columns, Edge for edge id columns, Int64 for counts, Any for
  // values (properties, literals, aggregates); an operator that passes its
  // input's columns on reports its input's types for them.
  virtual const std::vector<common::LogicalType>& output_types() const noexcept = 0;
};

using OperatorPtr = std::unique_ptr<Operator>;

// End of stream as a ChunkResult.
inline ChunkResult end_of_stream() { return std::optional<DataChunk>(); }

}  // namespace velmora::execution
