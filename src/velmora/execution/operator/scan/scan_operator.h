#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// Emits the ids of the nodes (with `label`, or all) visible to the query, as
// one `Node` column in chunks of `chunk_size`. The id list is taken once per run.
class ScanOperator final : public Operator {
 public:
  ScanOperator(std::shared_ptr<core::LpgStore> store, std::optional<std::string> label,
               std::optional<common::EpochId> epoch, std::optional<common::TxId> tx,
               size_t chunk_size = DataChunk::kStandardSize)
      : tx_(tx), epoch_(epoch), label_(std::move(label)), store_(std::move(store)), chunk_size_(chunk_size) {}

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "Scan"; }
  const std::vector<common::LogicalType>& output_types() const noexcept override;

 private:
  void fetch();

  std::optional<common::TxId> tx_;
  std::optional<common::EpochId> epoch_;
  std::vector<common::NodeId> ids_;
  std::optional<std::string> label_;
  std::shared_ptr<core::LpgStore> store_;
  size_t position_ = 0;
  size_t chunk_size_;
  bool exhausted_ = false;
};

}  // namespace velmora::execution
