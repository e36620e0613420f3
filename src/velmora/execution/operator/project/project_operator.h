#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// One projection item: an input column, a constant, or a property of the
// node or edge whose id an input column holds.
struct ProjectExpr {
  struct Column { size_t column; };
  struct Constant { common::Value value; };
  struct PropertyAccess { std::string property; size_t column; };
  std::variant<Column, Constant, PropertyAccess> item;

  static ProjectExpr column(size_t c) { return {Column{c}}; }
  static ProjectExpr constant(common::Value v) { return {Constant{std::move(v)}}; }
  static ProjectExpr property(std::string name, size_t c) { return {PropertyAccess{std::move(name), c}}; }
};

// Maps every input chunk to one output chunk with one column per item, typed
// by `schema`. Properties are read at the store's current epoch.
class ProjectOperator final : public Operator {
 public:
  // Without a store (every item a column or constant).
  ProjectOperator(std::vector<ProjectExpr> items, std::vector<common::LogicalType> schema, OperatorPtr child)
      : items_(std::move(items)), schema_(std::move(schema)), child_(std::move(child)) {}
  // With a store; items and schema must be of equal length.
  static common::Result<std::unique_ptr<ProjectOperator>> with_store(OperatorPtr child, std::vector<ProjectExpr> items,
                                                                     std::vector<common::LogicalType> schema,
                                                                     std::shared_ptr<core::LpgStore> store);

  ChunkResult next() override;
  void reset() override { child_->reset(); }
  std::string_view name() const noexcept override { return "Project"; }

 private:
  OperatorStatus fill(const ProjectExpr& item, const DataChunk& input, std::span<const uint32_t> rows,
                      ValueVector& out) const;

  std::vector<ProjectExpr> items_;
  std::vector<common::LogicalType> schema_;
  OperatorPtr child_;
  std::shared_ptr<core::LpgStore> store_;
};

}  // namespace velmora::execution
