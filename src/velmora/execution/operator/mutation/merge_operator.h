#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/mutation/mutation_support.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// Finds the first node visible to the query that carries every label and has
// every match property (by exact value equality) and applies `on_match`; or
// creates one with the labels, the match properties and `on_create`. Emits one
// row: the node's id. Looks and writes through the target's view.
class MergeOperator final : public Operator {
 public:
  using Properties = std::vector<std::pair<std::string, common::Value>>;
  struct Options {
    std::string variable;
    std::vector<std::string> labels;
    Properties match_properties;
    Properties on_create;
    Properties on_match;
  };

  MergeOperator(WriteTarget target, Options options) : target_(std::move(target)), o_(std::move(options)) {}

  ChunkResult next_chunk() override;
  void reset() override { done_ = false; }
  std::string_view name() const noexcept override { return "Merge"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override;

 private:
  std::optional<common::NodeId> find() const;

  WriteTarget target_;
  Options o_;
  bool done_ = false;
};

}  // namespace velmora::execution
