#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/operator/sort/sort_order.h"
#include "velmora/execution/parallel/partial_input.h"

namespace velmora::execution {

// ORDER BY followed by LIMIT (and SKIP): the first `keep` rows of the order
// SortOperator gives the same input (its keys, then arrival order for rows
// they do not tell apart), handed out 2,048 per chunk with the input's column
// types. The rows are kept as they arrive in a bounded heap, so the work per
// row is a comparison with the last row kept, and the chunks holding kept
// rows are compacted now and then, so memory follows `keep`, not the input.
class SortTopOperator final : public Operator, public PartialInput {
 public:
  SortTopOperator(OperatorPtr child, std::vector<SortColumn> keys, uint64_t keep);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "SortTop"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return schema_; }

  // Copies that read parts of the input: each keeps its first rows, and the
  // rows one kept are offered to another.
  bool can_merge() const noexcept override { return true; }
  OperatorStatus read_input() override;
  OperatorStatus absorb(Operator& other) override;
  ScanOperator* input_scan() noexcept override { return child_->morsel_scan(); }
  PartialInput* partial_input() noexcept override { return this; }

 private:
  // One kept row: its place in the input, where it is, and where its key
  // cells are in cells_.
  struct Entry {
    uint64_t arrival;
    uint32_t chunk;
    uint32_t row;
    uint32_t slot;
  };

  // Whether the key cells at `a` order before those at `b` (a tie is not).
  std::weak_ordering compare_cells(const common::Value* a, const common::Value* b) const;
  bool before(const Entry& a, const Entry& b) const;
  // Offers every row of `chunk` to the heap; keeps the chunk when a row stayed.
  void take(DataChunk chunk);
  // Copies the kept rows into fresh chunks and drops the others.
  void compact();
  void restart();
  // Charges what the rows kept take; the memory limit error once past it.
  OperatorStatus charge_held();

  OperatorPtr child_;
  std::vector<SortColumn> keys_;
  uint64_t keep_;
  std::vector<common::LogicalType> schema_;

  std::vector<DataChunk> chunks_;
  size_t held_rows_ = 0;               // physical rows of chunks_
  std::vector<common::Value> cells_;   // keys_.size() key cells per slot
  std::vector<common::Value> scratch_;  // the key cells of the row offered
  std::vector<Entry> heap_;            // the last row in order on top
  uint64_t arrivals_ = 0;
  MemoryCharge charge_;  // the rows and key cells kept
  bool read_ = false;
  bool sorted_ = false;
  size_t position_ = 0;
};

}  // namespace velmora::execution
