/*
 * Shared by hop operators to lay out, check, fill and finish an output chunk whose last two
 * columns hold edge ids and other-end node ids.
 */
#include "velmora/execution/operator/expand/hop_output.h"

#include <utility>

namespace velmora::execution {

using common::LogicalType;

// Input columns get chunk_size room and the two id columns get walked; capacity records chunk_size
// as the row limit.
DataChunk hop_output(const DataChunk& input, size_t chunk_size, size_t walked) {
  DataChunk out;
  out.columns.reserve(input.columns.size() + 2);
  for (const auto& c : input.columns) out.columns.push_back(ValueVector::with_capacity(c.logical_type(), chunk_size));
  out.columns.push_back(ValueVector::with_capacity(LogicalType(LogicalType::Kind::Edge), walked));
  out.columns.push_back(ValueVector::with_capacity(LogicalType(LogicalType::Kind::Node), walked));
  out.capacity = chunk_size;
  return out;
}

// Only the column count and the kinds are compared, not logical types.
bool hop_output_fits(const DataChunk& input, const DataChunk& out) {
  const auto& in = input.columns;
  if (in.size() + 2 != out.columns.size()) return false;
  for (size_t c = 0; c < in.size(); ++c) {
    if (in[c].kind() != out.columns[c].kind()) return false;
  }
  return true;
}

void copy_hop_input_cells(const DataChunk& input, DataChunk& out, std::vector<RowRun>& runs) {
  if (runs.empty()) return;
  for (size_t c = 0; c < input.columns.size(); ++c) out.columns[c].append_row_runs(input.columns[c], runs);
  // Clearing runs keeps a later call from copying the same rows twice.
  runs.clear();
}

DataChunk finish_hop_output(DataChunk out, std::optional<common::EpochId> epoch, std::optional<common::TxId> tx) {
  // Without an epoch the id columns are left unmarked.
  if (epoch) {
    const ReadView view{*epoch, tx ? *tx : common::kSystemTx};
    out.columns[out.columns.size() - 2].mark_visible_to(view);
    out.columns[out.columns.size() - 1].mark_visible_to(view);
  }
  return out;
}

}  // namespace velmora::execution
