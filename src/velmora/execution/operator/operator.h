#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/common/logical_type.h"

#include "velmora/execution/vector/data_chunk.h"
#include "velmora/execution/operator/operator_error.h"
#include "velmora/execution/operator/run_binding.h"
#include "velmora/execution/operator/stop_request.h"

namespace velmora::execution {

class PartialInput;
class ScanOperator;

// The next chunk of an operator's stream, none at the end of it, or an error.
using ChunkResult = OperatorResult<std::optional<DataChunk>>;

// A physical operator: produces its rows as a stream of chunks pulled by its
// parent; pulls its own input from the children it owns.
//
// An operator implements next_chunk(), reset(), name(), output_types() and,
// when the tree it belongs to may be kept for later runs of its statement,
// rearm(): every run-dependent thing it holds (the view's epoch and
// transaction, the recorder, parameter values, anything looked up from
// them) must come from the binding it is given there.
class Operator {
 public:
  virtual ~Operator() = default;

  // The next chunk, none once the stream has ended (and on every later call
  // until reset), or an error that ends the query. Before each chunk the
  // operator checks whether its statement was asked to stop (see
  // stop_request.h) and, if so, fails with stopped_error(): a statement stops
  // between any two chunks of any of its operators.
  ChunkResult next() {
    if (stop_requested()) [[unlikely]] return stopped();
    return next_chunk();
  }
  // Back to the starting state (children first): the stream starts over from
  // the current store contents.
  virtual void reset() = 0;
  // Binds the operator, its children first, to another run of its statement
  // and brings it back to its starting state as reset() does, so that a tree
  // built once serves call after call with what planning would have given a
  // new tree for that run. False when it cannot be so bound (by default: an
  // operator that does not implement it); its tree must then be built anew.
  virtual bool rearm(const RunBinding& run) {
    (void)run;
    return false;
  }
  // The operator's fixed name ("Scan", "Filter", ...).
  virtual std::string_view name() const noexcept = 0;
  // The type of each output column, fixed when the operator is built: Node
  // for node id columns, Edge for edge id columns, Int64 for counts, Any for
  // values (properties, literals, aggregates); an operator that passes its
  // input's columns on reports its input's types for them.
  virtual const std::vector<common::LogicalType>& output_types() const noexcept = 0;
  // The scan whose nodes drive the operator's rows, when each of its rows
  // comes from one node of that scan and the rest of the graph, so that the
  // rows of the scan's nodes split in parts are the rows of the parts
  // together; none otherwise (by default).
  virtual ScanOperator* morsel_scan() noexcept { return nullptr; }
  // The operator as one whose copies can each read a part of its input (see
  // PartialInput); none for every other (by default).
  virtual PartialInput* partial_input() noexcept { return nullptr; }

 private:
  // The work of next(), after the stop check.
  virtual ChunkResult next_chunk() = 0;
  static ChunkResult stopped();
};

using OperatorPtr = std::unique_ptr<Operator>;

// End of stream as a ChunkResult.
inline ChunkResult end_of_stream() { return std::optional<DataChunk>(); }

}  // namespace velmora::execution
