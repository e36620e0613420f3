#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// Wraps stopped_error() as the engine error that next() returns after a stop request.
ChunkResult Operator::stopped() { return OperatorError::engine(stopped_error()); }

}  // namespace velmora::execution
