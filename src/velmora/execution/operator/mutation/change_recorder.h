#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/inlined_vector.h"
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
  // Only checked, never held: a write that reads this entity fails while
  // another transaction holds it, but leaves it free (an end node already
  // deleted, which nothing can change any more).
  bool check_only = false;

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

static_assert(std::is_nothrow_move_constructible_v<Change>, "a reserved change list takes a change without failing");

// The changes of one write or one statement. Inline room for one: a direct
// call makes one change and allocates nothing for it; a statement's list is
// handed on by moving the whole list, not change by change.
using ChangeList = absl::InlinedVector<Change, 1>;

// Runs the writes of a GraphWriter and keeps the changes they make, in the
// order they are made (for the write-ahead log and for undo).
//
// This class is the one recorder that guards nothing: it runs every write it
// is given. A recorder that keeps entities for their writers overrides
// write() and may refuse a write before it runs.
class ChangeRecorder {
 public:
  // Without `keep_changes` the changes are dropped: the writer then builds none.
  explicit ChangeRecorder(bool keep_changes = true) : keep_(keep_changes) {}
  virtual ~ChangeRecorder() = default;

  // Runs one write: `apply` changes the store, records what it changed, and
  // says what it did. `touched` lists the entities the write would change (an
  // edge's creation or deletion also touches its end nodes, whose adjacency
  // changes); `creates` says whether it makes a new entity.
  virtual common::Status write(TouchedEntities touched, bool creates, absl::FunctionRef<WriteOutcome()> apply) {
    (void)touched;
    (void)creates;
    (void)apply();
    return {};
  }

  bool keeps_changes() const noexcept { return keep_; }
  // Makes room for one more change, so that the record() that follows cannot
  // fail: a write reserves before it changes the store, and then never leaves
  // a change it made unrecorded.
  void reserve_one() {
    if (keep_ && changes.size() == changes.capacity()) changes.reserve(2 * changes.capacity() + 1);
  }
  // Makes room for `more` changes.
  void reserve_more(size_t more) {
    if (keep_ && changes.capacity() - changes.size() < more)
      changes.reserve(std::max(2 * changes.capacity(), changes.size() + more));
  }
  void record(Change&& change) noexcept {
    if (keep_) changes.push_back(std::move(change));
  }
  // One kind of change, built in its place in the list.
  template <class Kind>
    requires(!std::is_same_v<std::remove_cvref_t<Kind>, Change>)
  void record(Kind&& change) noexcept {
    if (keep_) changes.emplace_back(std::in_place_type<std::remove_cvref_t<Kind>>, std::forward<Kind>(change));
  }

  ChangeList changes;

 private:
  bool keep_;
};

}  // namespace velmora::execution
