#pragma once

#include <string>
#include <variant>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"

namespace velmora::wal {

using common::EdgeId;
using common::NodeId;
using common::TxId;
using common::Value;

// The logged changes. The order of the alternatives is the variant index
// stored on disk and must never change; new kinds are appended at the end.
struct CreateNode {
  NodeId id;
  std::vector<std::string> labels;
  friend bool operator==(const CreateNode&, const CreateNode&) = default;
};
struct DeleteNode {
  NodeId id;
  friend bool operator==(const DeleteNode&, const DeleteNode&) = default;
};
struct CreateEdge {
  EdgeId id;
  NodeId src;
  NodeId dst;
  std::string edge_type;
  friend bool operator==(const CreateEdge&, const CreateEdge&) = default;
};
struct DeleteEdge {
  EdgeId id;
  friend bool operator==(const DeleteEdge&, const DeleteEdge&) = default;
};
struct SetNodeProperty {
  NodeId id;
  std::string key;
  Value value;
  friend bool operator==(const SetNodeProperty&, const SetNodeProperty&) = default;
};
struct SetEdgeProperty {
  EdgeId id;
  std::string key;
  Value value;
  friend bool operator==(const SetEdgeProperty&, const SetEdgeProperty&) = default;
};
struct TxCommit {
  TxId tx_id;
  friend bool operator==(const TxCommit&, const TxCommit&) = default;
};
struct TxAbort {
  TxId tx_id;
  friend bool operator==(const TxAbort&, const TxAbort&) = default;
};
struct Checkpoint {
  TxId tx_id;
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};
struct RemoveNodeProperty {
  NodeId id;
  std::string key;
  friend bool operator==(const RemoveNodeProperty&, const RemoveNodeProperty&) = default;
};
struct RemoveEdgeProperty {
  EdgeId id;
  std::string key;
  friend bool operator==(const RemoveEdgeProperty&, const RemoveEdgeProperty&) = default;
};

using WalRecord = std::variant<CreateNode, DeleteNode, CreateEdge, DeleteEdge, SetNodeProperty,
                               SetEdgeProperty, TxCommit, TxAbort, Checkpoint, RemoveNodeProperty,
                               RemoveEdgeProperty>;

inline constexpr size_t kWalRecordKinds = std::variant_size_v<WalRecord>;

inline bool is_commit(const WalRecord& record) noexcept {
  return std::holds_alternative<TxCommit>(record);
}

}  // namespace velmora::wal
