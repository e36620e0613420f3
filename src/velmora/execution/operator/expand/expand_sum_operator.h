#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/expression/evaluator.h"
#include "velmora/execution/operator/expand/expand_count_operator.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// A value summed along the edges of a hop: per edge, its `property`, or
// `factor * property` (`property * factor` when not `factor_left`) with the
// factor computed once per input row.
struct HopSum {
  std::string property;
  std::optional<Expression> factor;
  bool factor_left = true;
};

// One hop counted per row, as ExpandCountOperator counts it (one hop, no
// source labels, no type alternatives), with sums along the same edges:
// for every input row, the count as an Int64 column after the input's
// columns, then per HopSum a column holding the sum over the row's edges of
// the values a row per edge would hold (a non-number, a null and an
// integer product that overflows add nothing; Null when nothing was added),
// as partial_sum_value gives it, for a SumOfSums to add up.
// An input row whose integer sum would not fit 64 bits is handed out as
// several rows, each with the count of the edges its sums cover: the counts
// of a row's outputs add up to its count. Rows that count 0 are left out.
class ExpandSumOperator final : public Operator {
 public:
  ExpandSumOperator(OperatorPtr child, std::shared_ptr<core::LpgStore> store, HopCount hop, std::vector<HopSum> sums,
                    const VariableColumns& columns, std::optional<common::TxId> tx, common::EpochId epoch);

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "ExpandSum"; }
  // The input's columns, then the count and the sums.
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }
  ScanOperator* morsel_scan() noexcept override { return child_->morsel_scan(); }

  // A number read from a property or computed from one.
  struct Number {
    enum class Kind : uint8_t { None, Int, Float } kind = Kind::None;
    int64_t i = 0;
    double f = 0;
  };

 private:
  // The hop's filter; none when it can keep nothing (an edge type or a
  // target label no record ever had).
  void make_filter();
  OperatorResult<std::optional<DataChunk>> sum_chunk(const DataChunk& chunk);

  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
  HopCount hop_;
  std::vector<HopSum> sums_;
  std::vector<std::optional<ExpressionEvaluator>> factors_;  // per sum, its factor's evaluator
  std::optional<common::TxId> tx_;
  common::EpochId epoch_;
  std::vector<common::LogicalType> types_;

  // The edge properties the walk hands out (each once), and per sum its key's
  // position among them.
  std::vector<std::string> keys_;
  std::vector<std::string_view> key_views_;
  std::vector<size_t> key_of_sum_;
  std::vector<core::EdgeValueColumn> walked_values_;
  std::vector<core::EdgeValueColumn*> walked_columns_;

  bool filter_made_ = false;
  std::optional<core::AdjacencyFilter> filter_;
  // Scratch of one chunk.
  std::vector<ExpressionEvaluator::Values> factor_values_;
  std::vector<common::NodeId> nodes_;
  std::vector<uint32_t> node_positions_;  // position in the chunk's rows of each of nodes_
  std::vector<core::AdjacentRun> runs_;
  common::IdVector<common::NodeId> others_;
  common::IdVector<common::EdgeId> edges_;
  std::vector<Number> run_factors_;  // per sum, the factor of the row walked
};

}  // namespace velmora::execution
