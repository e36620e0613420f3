#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// Emits, as a scan (of `label`, or of every node) would, the nodes whose id
// may equal `value` under the dialect's equality: the node of that id for an
// integer, the ids next to a float; none for a value no id equals (a text,
// null, NaN, ...). Each must exist, carry the label and be visible to the
// query. A float too large for its neighbouring ids to be told apart lists
// every node of the scan instead. The condition itself is left to a filter
// above. `parameter_slot` (0: none): the parameter the value came from,
// whose value each rearmed run takes instead.
class NodeIdSeekOperator final : public Operator {
 public:
  NodeIdSeekOperator(std::shared_ptr<core::LpgStore> store, std::optional<std::string> label, common::Value value,
                     uint32_t parameter_slot, common::EpochId epoch, std::optional<common::TxId> tx)
      : tx_(tx),
        epoch_(epoch),
        label_(std::move(label)),
        value_(std::move(value)),
        parameter_slot_(parameter_slot),
        store_(std::move(store)) {}

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "NodeIdSeek"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override;

  // The ids whose id() may equal `value`, ascending; none when it cannot be
  // told without listing every node (a float beyond 2^52).
  static std::optional<std::vector<common::NodeId>> candidate_ids(const common::Value& value);

 private:
  void fetch();

  std::optional<common::TxId> tx_;
  common::EpochId epoch_;
  std::optional<std::string> label_;
  common::Value value_;
  uint32_t parameter_slot_;
  std::shared_ptr<core::LpgStore> store_;
  std::vector<common::NodeId> ids_;
  size_t position_ = 0;
  bool fetched_ = false;
};

}  // namespace velmora::execution
