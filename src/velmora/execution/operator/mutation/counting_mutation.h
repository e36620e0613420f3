#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/mutation/mutation_support.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// Base of the mutation operators that report how many changes they made:
// they apply their change to the id in `id_column` of every input row (a
// Null there changes nothing) and, once the input is exhausted, emit one row
// holding the total count (one Int64 column).
class CountingMutationOperator : public Operator {
 public:
  ChunkResult next_chunk() final;
  void reset() final;
  const std::vector<common::LogicalType>& output_types() const noexcept final;

 protected:
  CountingMutationOperator(WriteTarget target, OperatorPtr child, size_t id_column)
      : target_(std::move(target)), child_(std::move(child)), id_column_(id_column) {}

  // Applies the change to the rows, in order; returns the number of changes made.
  virtual OperatorResult<int64_t> apply(GraphWriter& writer, const DataChunk& input,
                                        std::span<const uint32_t> rows) = 0;

  WriteTarget target_;
  OperatorPtr child_;
  size_t id_column_;

 private:
  int64_t total_ = 0;
  bool done_ = false;
};

// Deletes the nodes whose ids `node_column` holds (with `detach`, every edge
// at them first). Output column: the count deleted.
class DeleteNodeOperator final : public CountingMutationOperator {
 public:
  DeleteNodeOperator(WriteTarget target, OperatorPtr child, size_t node_column, bool detach)
      : CountingMutationOperator(std::move(target), std::move(child), node_column), detach_(detach) {}
  std::string_view name() const noexcept override { return "DeleteNode"; }

 private:
  // The chunk's nodes in batches (GraphWriter::delete_nodes).
  OperatorResult<int64_t> apply(GraphWriter& writer, const DataChunk& input, std::span<const uint32_t> rows) override;
  bool detach_;
};

class DeleteEdgeOperator final : public CountingMutationOperator {
 public:
  DeleteEdgeOperator(WriteTarget target, OperatorPtr child, size_t edge_column)
      : CountingMutationOperator(std::move(target), std::move(child), edge_column) {}
  std::string_view name() const noexcept override { return "DeleteEdge"; }

 private:
  OperatorResult<int64_t> apply(GraphWriter& writer, const DataChunk& input, std::span<const uint32_t> rows) override;
};

// Adds (or removes) `labels`, in order, on the nodes `node_column` holds.
// Output column: the count of labels actually added (removed).
class LabelOperator : public CountingMutationOperator {
 public:
  LabelOperator(bool add, WriteTarget target, std::vector<std::string> labels, OperatorPtr child, size_t node_column)
      : CountingMutationOperator(std::move(target), std::move(child), node_column),
        add_(add),
        labels_(std::move(labels)) {}
  std::string_view name() const noexcept override { return add_ ? "AddLabel" : "RemoveLabel"; }

 private:
  OperatorResult<int64_t> apply(GraphWriter& writer, const DataChunk& input, std::span<const uint32_t> rows) override;
  bool add_;
  std::vector<std::string> labels_;
};

class AddLabelOperator final : public LabelOperator {
 public:
  AddLabelOperator(WriteTarget target, std::vector<std::string> labels, OperatorPtr child, size_t node_column)
      : LabelOperator(true, std::move(target), std::move(labels), std::move(child), node_column) {}
};

class RemoveLabelOperator final : public LabelOperator {
 public:
  RemoveLabelOperator(WriteTarget target, std::vector<std::string> labels, OperatorPtr child, size_t node_column)
      : LabelOperator(false, std::move(target), std::move(labels), std::move(child), node_column) {}
};

}  // namespace velmora::execution
