#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"
#include "velmora/execution/vector/data_chunk.h"
#include "velmora/execution/expression/filter_expression.h"
#include "velmora/execution/expression/regex_cache.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// The functions of filter expressions; Unresolved until a predicate binds the call.
enum class FilterFunction : uint8_t {
  Unresolved = 0, Unknown, Id, Type, Labels, HasLabel, Size, Exists, Coalesce, ToString, ToInt, ToBool, ToFloat
};

// The function a call's name selects (matched without regard to case).
FilterFunction resolve_filter_function(std::string_view name);

// Decides per row whether a row passes a filter.
class Predicate {
 public:
  virtual ~Predicate() = default;
  // True when physical row `row` of `chunk` passes.
  virtual bool evaluate(const DataChunk& chunk, size_t row) = 0;
  // Appends the passing rows among `candidates` (in order) to `passed`.
  virtual void select(const DataChunk& chunk, std::span<const uint32_t> candidates,
                      std::vector<uint16_t>& passed);
};

using VariableColumns = std::unordered_map<std::string, size_t>;

// A filter condition bound to the filter's input columns and the store.
//
// Evaluation yields a value (possibly Null) or none when something cannot be
// computed; only Bool(true) passes. Node and edge reads (properties, labels,
// types) look at the store's current epoch; EXISTS follows only edges visible
// to the query (`epoch`, `tx`; the store's epoch and the system transaction
// when absent).
class ExpressionPredicate final : public Predicate {
 public:
  ExpressionPredicate(FilterExpression expression, VariableColumns variable_columns,
                      std::shared_ptr<core::LpgStore> store, std::optional<common::EpochId> epoch = {},
                      std::optional<common::TxId> tx = {});

  bool evaluate(const DataChunk& chunk, size_t row) override;
  void select(const DataChunk& chunk, std::span<const uint32_t> candidates,
              std::vector<uint16_t>& passed) override;

  std::optional<common::Value> eval_expr(const FilterExpression& expr, const DataChunk& chunk, size_t row);
  std::optional<common::Value> eval_in_operator(const common::Value& left, const FilterExpression& right,
                                                const DataChunk& chunk, size_t row);
  std::optional<common::Value> eval_comprehension_expr(const FilterExpression& expr,
                                                       std::string_view variable,
                                                       const common::Value& element);

  const FilterExpression& expression() const noexcept { return expression_; }
  const VariableColumns& variable_columns() const noexcept { return variable_columns_; }

 private:
  void bind(FilterExpression& expr);
  int64_t column_of(const std::string& name) const;
  std::optional<common::NodeId> node_at(int64_t column, const DataChunk& chunk, size_t row) const;
  std::optional<common::EdgeId> edge_at(int64_t column, const DataChunk& chunk, size_t row) const;

  std::optional<common::Value> eval_variable(int64_t column, const DataChunk& chunk, size_t row) const;
  std::optional<common::Value> eval_property(const FilterExpression::Property& p, const DataChunk& chunk,
                                             size_t row) const;
  std::optional<common::Value> eval_id(int64_t column, const DataChunk& chunk, size_t row) const;
  std::optional<common::Value> eval_labels(int64_t column, const DataChunk& chunk, size_t row) const;
  std::optional<common::Value> eval_type(int64_t column, const DataChunk& chunk, size_t row) const;
  std::optional<common::Value> eval_exists(const FilterExpression::ExistsSubquery& e, const DataChunk& chunk,
                                           size_t row) const;
  std::optional<common::Value> eval_function(const FilterExpression::FunctionCall& f, const DataChunk& chunk,
                                             size_t row);
  std::optional<common::Value> eval_index(const FilterExpression::IndexAccess& e, const DataChunk& chunk,
                                          size_t row);
  std::optional<common::Value> eval_slice(const FilterExpression::SliceAccess& e, const DataChunk& chunk,
                                          size_t row);
  std::optional<common::Value> eval_case(const FilterExpression::Case& e, const DataChunk& chunk, size_t row);
  std::optional<common::Value> eval_comprehension(const FilterExpression::ListComprehension& e,
                                                  const DataChunk& chunk, size_t row);

  FilterExpression expression_;
  VariableColumns variable_columns_;
  std::shared_ptr<core::LpgStore> store_;
  std::optional<common::EpochId> epoch_;
  std::optional<common::TxId> tx_;
  RegexCache regexes_;
};

}  // namespace velmora::execution
