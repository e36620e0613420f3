#pragma once

#include <memory>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/mutation/mutation_support.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::execution {

// Writes `properties` on the node or edge whose id `entity_column` holds, for
// every input row (a Null, or an entity the target's view does not show, gets
// nothing), and
// passes the rows on (no selection).
// An edge id column writes edge properties and a node id column node
// properties; for plain Int64 ids `is_edge` decides.
class SetPropertyOperator final : public Operator {
 public:
  SetPropertyOperator(WriteTarget target, PropertyList properties, OperatorPtr child, size_t entity_column, bool is_edge)
      : target_(std::move(target)),
        properties_(std::move(properties)),
        child_(std::move(child)),
        entity_column_(entity_column),
        is_edge_(is_edge) {}

  ChunkResult next_chunk() override;
  void reset() override { child_->reset(); }
  std::string_view name() const noexcept override { return "SetProperty"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return child_->output_types(); }

 private:
  WriteTarget target_;
  PropertyList properties_;
  OperatorPtr child_;
  size_t entity_column_;
  bool is_edge_;
};

}  // namespace velmora::execution
