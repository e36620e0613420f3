#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "absl/functional/function_ref.h"
#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/removal.h"

namespace velmora::execution {

// The graph changes a GraphWriter makes (for the mutation operators and the
// database's direct calls), reported one by one to an optional recorder (for
// the write-ahead log and for undo).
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

// A property taken off an existing node or edge, with the value it had.
struct PropertyRemoved {
  bool is_edge = false;
  uint64_t id = 0;
  std::string key;
  common::Value previous;
};

}  // namespace change

using Change = std::variant<change::NodeCreated, change::EdgeCreated, change::NodeDeleted, change::EdgeDeleted,
                            change::PropertyWritten, change::LabelAdded, change::LabelRemoved,
                            change::PropertyRemoved>;

// A node or edge that a write changes.
struct EntityRef {
  bool is_edge = false;
  uint64_t id = 0;

  static EntityRef node(common::NodeId n) { return {false, n.value}; }
  static EntityRef edge(common::EdgeId e) { return {true, e.value}; }
  friend bool operator==(const EntityRef&, const EntityRef&) = default;
};

// What one write did: whether it changed the graph, and what it created.
struct WriteOutcome {
  bool changed = false;
  std::optional<EntityRef> created;
};

// Appends the entities a write would change to the list it is given.
using TouchedEntities = absl::FunctionRef<void(std::vector<EntityRef>&)>;

// Guards the writes of a GraphWriter and receives every change it makes, in
// the order it makes them.
class ChangeRecorder {
 public:
  virtual ~ChangeRecorder() = default;

  // Runs one write: `apply` changes the store and says what it did. A
  // recorder that keeps entities for their writers may list `touched` (an
  // edge's creation or deletion also touches its end nodes, whose adjacency
  // changes) and refuse the write with an error before `apply` runs; this one
  // runs it.
  virtual common::Status write(TouchedEntities touched, bool creates, absl::FunctionRef<WriteOutcome()> apply) {
    (void)touched;
    (void)creates;
    (void)apply();
    return {};
  }
  virtual void record(Change change) = 0;
  // False when the recorder drops what it is given: the writer then builds no change.
  virtual bool keeps_changes() const { return true; }
};

// A recorder that keeps the changes in a list.
class ChangeList final : public ChangeRecorder {
 public:
  void record(Change change) override { changes.push_back(std::move(change)); }
  std::vector<Change> changes;
};

}  // namespace velmora::execution
