#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// Base of the mutation operators that report how many changes they made:
// they apply their change to the id in `id_column` of every input row (a
// Null there changes nothing) and, once the input is exhausted, emit one row
// holding the total count (one Int64 column).
class CountingMutationOperator : public Operator {
 public:
  ChunkResult next() final;
  void reset() final;
  const std::vector<common::LogicalType>& output_types() const noexcept final;

 protected:
  CountingMutationOperator(std::shared_ptr<core::LpgStore> store, OperatorPtr child, size_t id_column,
                           ChangeRecorder* recorder)
      : store_(std::move(store)),
        child_(std::move(child)),
        id_column_(id_column),
        recorder_(recorder) {}

  // Applies the change to one row; returns the number of changes made.
  virtual OperatorResult<int64_t> apply(const DataChunk& input, size_t row) = 0;

  std::shared_ptr<core::LpgStore> store_;
  OperatorPtr child_;
  size_t id_column_;
  ChangeRecorder* recorder_;

 private:
  int64_t total_ = 0;
  bool done_ = false;
};

// Deletes the nodes whose ids `node_column` holds (with `detach`, their edges
// first) at `epoch`, else the store epoch. Output column: the count deleted.
class DeleteNodeOperator final : public CountingMutationOperator {
 public:
  DeleteNodeOperator(std::optional<common::EpochId> epoch, std::optional<common::TxId> tx,
                     std::shared_ptr<core::LpgStore> store, OperatorPtr child,
                     size_t node_column, bool detach, ChangeRecorder* recorder = nullptr)
      : CountingMutationOperator(std::move(store), std::move(child), node_column,
                                 recorder),
        epoch_(epoch),
        tx_(tx),
        detach_(detach) {}
  std::string_view name() const noexcept override { return "DeleteNode"; }

 private:
  OperatorResult<int64_t> apply(const DataChunk& input, size_t row) override;
  std::optional<common::EpochId> epoch_;
  std::optional<common::TxId> tx_;  // the writer's (else the system transaction)
  bool detach_;
};

class DeleteEdgeOperator final : public CountingMutationOperator {
 public:
  DeleteEdgeOperator(std::optional<common::EpochId> epoch, std::optional<common::TxId> tx,
                     std::shared_ptr<core::LpgStore> store, OperatorPtr child,
                     size_t edge_column, ChangeRecorder* recorder = nullptr)
      : CountingMutationOperator(std::move(store), std::move(child), edge_column,
                                 recorder),
        epoch_(epoch),
        tx_(tx) {}
  std::string_view name() const noexcept override { return "DeleteEdge"; }

 private:
  OperatorResult<int64_t> apply(const DataChunk& input, size_t row) override;
  std::optional<common::EpochId> epoch_;
  std::optional<common::TxId> tx_;
};

// Adds (or removes) `labels`, in order, on the nodes `node_column` holds.
// Output column: the count of labels actually added (removed).
class LabelOperator : public CountingMutationOperator {
 public:
  LabelOperator(bool add, std::vector<std::string> labels, std::shared_ptr<core::LpgStore> store, OperatorPtr child, size_t node_column,
                ChangeRecorder* recorder)
      : CountingMutationOperator(std::move(store), std::move(child), node_column,
                                 recorder),
        add_(add),
        labels_(std::move(labels)) {}
  std::string_view name() const noexcept override { return add_ ? "AddLabel" : "RemoveLabel"; }

 private:
  OperatorResult<int64_t> apply(const DataChunk& input, size_t row) override;
  bool add_;
  std::vector<std::string> labels_;
};

class AddLabelOperator final : public LabelOperator {
 public:
  AddLabelOperator(std::vector<std::string> labels, std::shared_ptr<core::LpgStore> store, OperatorPtr child, size_t node_column,
                   ChangeRecorder* recorder = nullptr)
      : LabelOperator(true, std::move(labels), std::move(store), std::move(child), node_column,
                      recorder) {}
};

class RemoveLabelOperator final : public LabelOperator {
 public:
  RemoveLabelOperator(std::vector<std::string> labels, std::shared_ptr<core::LpgStore> store, OperatorPtr child, size_t node_column,
                      ChangeRecorder* recorder = nullptr)
      : LabelOperator(false, std::move(labels), std::move(store), std::move(child), node_column,
                      recorder) {}
};

}  // namespace velmora::execution
