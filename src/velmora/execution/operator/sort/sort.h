#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/operator/sort/sort_order.h"
#include "velmora/execution/parallel/partial_input.h"

namespace velmora::execution {

// ORDER BY: reads the whole input, orders its rows by the keys with a stable
// sort (values by sort_compare, null and missing cells placed by each key)
// and hands them out 2,048 per chunk, with the input's column types.
class SortOperator final : public Operator, public PartialInput {
 public:
  SortOperator(OperatorPtr child, std::vector<SortColumn> keys);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "Sort"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return schema_; }

  // Copies that read parts of the input: their rows are put together, then sorted.
  bool can_merge() const noexcept override { return true; }
  OperatorStatus read_input() override;
  OperatorStatus absorb(Operator& other) override;
  ScanOperator* input_scan() noexcept override { return child_->morsel_scan(); }
  PartialInput* partial_input() noexcept override { return this; }

 private:
  // One input row: the index of its chunk in chunks_ and its physical row.
  struct RowRef {
    uint32_t chunk;
    uint32_t row;
  };

  const ValueVector* key_column(const RowRef& ref, size_t column) const;
  bool sort_single_typed_key();
  void restart();
  void sort_general();
  // Sorts the rows read (a stop request or the memory limit ends it early).
  OperatorStatus sort_rows();

  OperatorPtr child_;
  std::vector<SortColumn> keys_;
  std::vector<common::LogicalType> schema_;
  std::vector<DataChunk> chunks_;
  std::vector<RowRef> rows_;
  MemoryCharge charge_;  // the rows held and, while sorting, the sort's own
  size_t position_ = 0;
  bool read_ = false;
  bool sorted_ = false;
};

}  // namespace velmora::execution
