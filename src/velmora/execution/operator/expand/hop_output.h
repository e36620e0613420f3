#pragma once

#include <optional>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/execution/vector/data_chunk.h"

namespace velmora::execution {

// The output chunk of a hop: the input's columns, then the edge id and the
// node id at the other end. Those two get room for `walked` rows, so that a
// walk may overshoot the chunk before the rest is cut back.
DataChunk hop_output(const DataChunk& input, size_t chunk_size, size_t walked);

// Whether `out` (made for an earlier input) still has the input's column kinds.
bool hop_output_fits(const DataChunk& input, const DataChunk& out);

// Copies the input cells of the rows in `runs` into `out`'s input columns and
// empties `runs`.
void copy_hop_input_cells(const DataChunk& input, DataChunk& out, std::vector<RowRun>& runs);

// The finished chunk: with an epoch, its edge and node columns are marked as
// visible to that reader.
DataChunk finish_hop_output(DataChunk out, std::optional<common::EpochId> epoch, std::optional<common::TxId> tx);

}  // namespace velmora::execution
