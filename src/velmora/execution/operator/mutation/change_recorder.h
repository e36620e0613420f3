#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/removal.h"

namespace velmora::execution {

// The graph changes a query's mutation operators make, reported one by one to
// an optional recorder (for the write-ahead log and for undo on rollback).
namespace change {

using Properties = std::vector<std::pair<std::string, common::Value>>;

// A node created with its labels and the properties set on it at creation.
struct NodeCreated {
  common::NodeId id;
  std::vector<std::string> labels;
  Properties properties;
  common::EpochId epoch;
  common::TxId tx;
};

struct EdgeCreated {
  common::EdgeId id;
  common::NodeId src;
  common::NodeId dst;
  std::string edge_type;
  Properties properties;
  common::EpochId epoch;
  common::TxId tx;
};

// A node deleted at `epoch`, with the labels and properties the deletion removed.
struct NodeDeleted {
  common::NodeId id;
  common::EpochId epoch;
  core::NodeRemoval removal;
};

// An edge deleted at `epoch` (also by a detaching node deletion).
struct EdgeDeleted {
  common::EdgeId id;
  common::EpochId epoch;
  core::EdgeRemoval removal;
};

// A property written on an existing node or edge; `previous` is none when the
// entity had no such property.
struct PropertyWritten {
  bool is_edge = false;
  uint64_t id = 0;
  std::string key;
  common::Value value;
  std::optional<common::Value> previous;
};

struct LabelAdded {
  common::NodeId id;
  std::string label;
};

struct LabelRemoved {
  common::NodeId id;
  std::string label;
};

}  // namespace change

using Change = std::variant<change::NodeCreated, change::EdgeCreated, change::NodeDeleted, change::EdgeDeleted,
                            change::PropertyWritten, change::LabelAdded, change::LabelRemoved>;

// Receives every change the mutation operators make, in the order they make them.
class ChangeRecorder {
 public:
  virtual ~ChangeRecorder() = default;
  virtual void record(Change change) = 0;
};

// Sends a change to the recorder when there is one.
inline void report(ChangeRecorder* recorder, Change change) {
  if (recorder) recorder->record(std::move(change));
}

// A recorder that keeps the changes in a list.
class ChangeList final : public ChangeRecorder {
 public:
  void record(Change change) override { changes.push_back(std::move(change)); }
  std::vector<Change> changes;
};

}  // namespace velmora::execution
