/*
 * Shares the one Node column type list and cuts a span of node ids into chunks, moving the
 * caller's position forward with each chunk until the span is used up.
 */
#include "velmora/execution/operator/scan/node_id_chunks.h"

#include <algorithm>

#include "velmora/common/no_destructor.h"

namespace velmora::execution {

namespace {
// Never destroyed: a query still running on another thread at process exit
// may read it.
const common::NoDestructor<std::vector<common::LogicalType>> kNodeColumn(
    std::initializer_list<common::LogicalType>{common::LogicalType::Kind::Node});
}  // namespace

const std::vector<common::LogicalType>& node_column_types() noexcept { return *kNodeColumn; }

ChunkResult next_node_id_chunk(std::span<const common::NodeId> ids, size_t& position, size_t chunk_size,
                               std::optional<common::EpochId> epoch, std::optional<common::TxId> tx) {
  // A chunk size of 0 ends the stream at once instead of producing empty chunks forever.
  if (position >= ids.size() || chunk_size == 0) return end_of_stream();
  // For example, 2500 ids, chunk size 1024 and position 2048 give end 2500: a chunk of 452 ids,
  // after which position is 2500.
  const size_t end = std::min(ids.size(), position + chunk_size);
  DataChunk chunk = DataChunk::with_capacity(*kNodeColumn, end - position);
  auto& column = chunk.columns[0];
  column.append_node_ids(ids.subspan(position, end - position));
  // With an epoch, the column is marked visible to that view, using the system transaction when no
  // tx is given.
  if (epoch) column.mark_visible_to({*epoch, tx ? *tx : common::kSystemTx});
  chunk.count = end - position;
  position = end;
  return chunk;
}

}  // namespace velmora::execution
