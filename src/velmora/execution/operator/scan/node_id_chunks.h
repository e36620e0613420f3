#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// The types of a chunk of one `Node` column.
const std::vector<common::LogicalType>& node_column_types() noexcept;

// The next chunk of at most `chunk_size` of `ids`, from `position` on (which
// it advances), marked visible to the view at `epoch` when there is one; the
// end of the stream once every id went out, or for a chunk size of 0 (which
// would never advance).
ChunkResult next_node_id_chunk(std::span<const common::NodeId> ids, size_t& position, size_t chunk_size,
                               std::optional<common::EpochId> epoch, std::optional<common::TxId> tx);

}  // namespace velmora::execution
