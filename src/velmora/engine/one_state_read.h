#pragma once

#include <mutex>

#include "absl/functional/function_ref.h"
#include "velmora/common/result.h"
#include "velmora/engine/query_result.h"
#include "velmora/query/run_gate.h"

namespace velmora::core {
class ChangeSequence;
}

namespace velmora::engine {

// Runs a statement that does not write so that its answer is the answer on
// one state of the graph, whatever writers do meanwhile. `attempt` is one run
// of it, with everything the caller reads of the graph for its answer (the
// result's entities); it takes its view as it begins.
//
// A run goes ahead without a lock and counts only when no write unit began or
// ended during it (`changes`, see core::ChangeSequence): otherwise its answer,
// right or wrong, is dropped and the statement runs again. After a few runs
// that met writes, the last one holds `write_mutex` (letting `gate` go first
// if it has to wait), holding writers back for its length, so that no reader
// starves under steady writes. A stop request ends it between runs as within
// them; a run that stopped is not run again.
common::Result<QueryResult> read_on_one_state(const core::ChangeSequence& changes, std::mutex& write_mutex,
                                              query::RunGate* gate,
                                              absl::FunctionRef<common::Result<QueryResult>()> attempt);

}  // namespace velmora::engine
