#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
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

// The first frame of every log file that continues an earlier one: the
// sequence of the file before it and that file's length, so that recovery
// can tell a whole chain of files from one with a file missing, emptied or
// cut short. Changes nothing in the graph.
struct PreviousLogFile {
  uint64_t sequence = 0;
  uint64_t length = 0;
  friend bool operator==(const PreviousLogFile&, const PreviousLogFile&) = default;
};
// The id counters reached: no later creation, also after reopening, gets a
// node id below `next_node` or an edge id below `next_edge`. Logged for ids
// handed out to creations that were taken back (a rolled-back transaction).
struct ReserveIds {
  NodeId next_node;
  EdgeId next_edge;
  friend bool operator==(const ReserveIds&, const ReserveIds&) = default;
};

using WalRecord = std::variant<CreateNode, DeleteNode, CreateEdge, DeleteEdge, SetNodeProperty,
                               SetEdgeProperty, TxCommit, TxAbort, Checkpoint, RemoveNodeProperty,
                               RemoveEdgeProperty, PreviousLogFile, ReserveIds>;

inline constexpr size_t kWalRecordKinds = std::variant_size_v<WalRecord>;

template <class T, class Variant>
struct AlternativeIndex;
template <class T, class... Ts>
struct AlternativeIndex<T, std::variant<Ts...>> {
  static constexpr size_t value = [] {
    size_t i = 0;
    (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
    return i;
  }();
};
// The index of the record kind T: its variant index on disk.
template <class T>
inline constexpr size_t kIndexOf = AlternativeIndex<T, WalRecord>::value;
static_assert(kIndexOf<CreateNode> == 0 && kIndexOf<TxCommit> == 6 && kIndexOf<ReserveIds> == 12);

// The name of the record's kind, e.g. "CreateNode".
inline const char* record_kind_name(const WalRecord& record) noexcept {
  static constexpr const char* kNames[] = {
      "CreateNode", "DeleteNode", "CreateEdge", "DeleteEdge",         "SetNodeProperty",    "SetEdgeProperty",
      "TxCommit",   "TxAbort",    "Checkpoint", "RemoveNodeProperty", "RemoveEdgeProperty", "PreviousLogFile",
      "ReserveIds"};
  static_assert(std::size(kNames) == kWalRecordKinds);
  return kNames[record.index()];
}

inline bool is_commit(const WalRecord& record) noexcept {
  return std::holds_alternative<TxCommit>(record);
}

}  // namespace velmora::wal
