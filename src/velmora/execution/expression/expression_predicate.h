#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/execution/expression/evaluator.h"
#include "velmora/execution/vector/data_chunk.h"

namespace velmora::execution {

// Decides per row whether a row passes a filter.
class Predicate {
 public:
  virtual ~Predicate() = default;
  // True when physical row `row` of `chunk` passes.
  virtual bool evaluate(const DataChunk& chunk, size_t row) = 0;
  // Appends the passing rows among `candidates` (in order) to `passed`.
  virtual void select(const DataChunk& chunk, std::span<const uint32_t> candidates, std::vector<uint32_t>& passed);
  // Binds the predicate to another run of its statement (Operator::rearm);
  // false when it cannot be.
  virtual bool rearm(const RunBinding& run) {
    (void)run;
    return false;
  }
  // The error that ends the statement, met while deciding rows so far.
  virtual std::optional<common::Error> fault() const { return std::nullopt; }
};

// A filter condition: a row passes when the expression's value is Bool(true)
// (none, Null, false and values of other kinds reject it). Graph reads happen
// at `epoch` and `tx` when given (the query's viewing epoch and transaction),
// else at the store's current epoch.
class ExpressionPredicate final : public Predicate {
 public:
  ExpressionPredicate(Expression expression, const VariableColumns& variable_columns,
                      std::shared_ptr<core::LpgStore> store, std::optional<common::EpochId> epoch = {},
                      std::optional<common::TxId> tx = {})
      : evaluator_(std::move(expression), variable_columns, GraphReader(std::move(store), epoch, tx)) {}

  bool evaluate(const DataChunk& chunk, size_t row) override;
  void select(const DataChunk& chunk, std::span<const uint32_t> candidates, std::vector<uint32_t>& passed) override {
    evaluator_.select(chunk, candidates, passed);
  }

  bool rearm(const RunBinding& run) override {
    evaluator_.rearm(run);
    return true;
  }

  std::optional<common::Error> fault() const override { return evaluator_.fault(); }

  const Expression& expression() const noexcept { return evaluator_.expression(); }
  ExpressionEvaluator& evaluator() noexcept { return evaluator_; }

 private:
  ExpressionEvaluator evaluator_;
};

}  // namespace velmora::execution
