#pragma once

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

// Emits, as a scan of `label` does, the nodes carrying the label that are
// visible to the query and whose property `key` may equal `value`: the
// store's equality index gives the candidates (LpgStore::
// equal_property_candidates), this operator keeps those that carry the label
// and are visible. The condition itself is left to a filter above: a
// candidate's value may differ. The id list is taken once per run.
class IndexSeekOperator final : public Operator {
 public:
  IndexSeekOperator(std::shared_ptr<core::LpgStore> store, std::string label, std::string key, common::Value value,
                    std::optional<common::EpochId> epoch, std::optional<common::TxId> tx,
                    size_t chunk_size = DataChunk::kStandardSize)
      : tx_(tx),
        epoch_(epoch),
        label_(std::move(label)),
        key_(std::move(key)),
        value_(std::move(value)),
        store_(std::move(store)),
        chunk_size_(chunk_size) {}

  ChunkResult next_chunk() override;
  void reset() override;
  bool rearm(const RunBinding& run) override;
  std::string_view name() const noexcept override { return "IndexSeek"; }
  // The value sought is parameter slot `slot` of each run (see RunBinding).
  void take_value_from(uint32_t slot) noexcept { value_slot_ = slot; }
  const std::vector<common::LogicalType>& output_types() const noexcept override;

 private:
  void fetch();

  std::optional<common::TxId> tx_;
  std::optional<common::EpochId> epoch_;
  std::string label_;
  // The label's id once found: a name keeps its id for the store's life
  // (one not found yet may come later).
  std::optional<uint32_t> label_id_;
  std::string key_;
  common::Value value_;
  uint32_t value_slot_ = 0;
  std::shared_ptr<core::LpgStore> store_;
  std::vector<common::NodeId> ids_;
  size_t position_ = 0;
  size_t chunk_size_;
  bool fetched_ = false;
};

}  // namespace velmora::execution
