#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/logical_type.h"
#include "velmora/execution/operator/mutation/mutation_support.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// Creates the nodes of `nodes`, in order, per input row (or, without a child,
// once) in the target's view. The output copies the input columns before
// `output_column` (with their types; Null where the input has none) and puts
// the new ids there and after it, one column each (type Node).
class CreateNodeOperator final : public Operator {
 public:
  struct NewNode {
    std::vector<std::string> labels;
    PropertyList properties;
  };
  struct Options {
    std::vector<NewNode> nodes;
    size_t output_column = 0;
  };

  CreateNodeOperator(WriteTarget target, OperatorPtr child, Options options);

  ChunkResult next_chunk() override;
  void reset() override;
  std::string_view name() const noexcept override { return "CreateNode"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }

 private:
  OperatorResult<common::NodeId> create(GraphWriter& writer, const NewNode& node, const DataChunk* input,
                                        size_t row);

  WriteTarget target_;
  OperatorPtr child_;  // may be null
  Options o_;
  std::vector<common::LogicalType> types_;
  bool done_ = false;
};

// Creates one edge per input row between the node ids of `from_column` and
// `to_column`; both nodes must be visible in the target's view (a Null end
// fails the statement). The
// output is the input row, with the new edge's id in `edge_column` (type
// Edge) when there is one.
class CreateEdgeOperator final : public Operator {
 public:
  struct Options {
    std::string edge_type;
    PropertyList properties;
    size_t from_column = 0;
    size_t to_column = 0;
    std::optional<size_t> edge_column;
  };

  CreateEdgeOperator(WriteTarget target, OperatorPtr child, Options options);

  ChunkResult next_chunk() override;
  void reset() override { child_->reset(); }
  std::string_view name() const noexcept override { return "CreateEdge"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override { return types_; }

 private:
  WriteTarget target_;
  OperatorPtr child_;
  Options o_;
  std::vector<common::LogicalType> types_;
};

}  // namespace velmora::execution
