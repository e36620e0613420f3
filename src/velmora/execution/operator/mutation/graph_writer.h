#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/mutation/change_recorder.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// The one way the graph is changed, by the mutation operators and by the
// database's direct calls alike. Each write names the entities it would
// change to the recorder (which may refuse them), changes the store, and
// reports the change it made. A write that finds nothing to change changes
// and reports nothing.
//
// Creations carry `epoch` and `tx`; deletions and the existence tests of the
// other writes look at the graph as `tx` sees it at `epoch`.
class GraphWriter {
 public:
  GraphWriter(core::LpgStore& store, ChangeRecorder* recorder, common::EpochId epoch, common::TxId tx)
      : store_(store), recorder_(recorder), epoch_(epoch), tx_(tx), keep_(recorder && recorder->keeps_changes()) {}

  // A node with the labels and the properties (set in order: a repeated key
  // keeps its last value). Fails when the id range is used up.
  common::Result<common::NodeId> create_node(std::span<const std::string> labels, change::Properties properties);
  // An edge between `src` and `dst`. With `require_ends` both must be
  // visible (else "Node not found"); without, they are not looked at.
  common::Result<common::EdgeId> create_edge(common::NodeId src, common::NodeId dst, std::string_view edge_type,
                                             change::Properties properties, bool require_ends);
  // Deletes the node (with `detach`, its edges first); false when no node
  // was visible. Without `detach` its edges stay.
  common::Result<bool> delete_node(common::NodeId id, bool detach);
  common::Result<bool> delete_edge(common::EdgeId id);
  // False, and nothing stored, when no such entity is visible.
  common::Result<bool> set_property(EntityRef entity, std::string_view key, common::Value value);
  // The removed value; none when the entity is not visible or has no value for the key.
  common::Result<std::optional<common::Value>> remove_property(EntityRef entity, std::string_view key);
  // Whether the label was added (removed): false when the node already has
  // it (lacks it) or is not visible at the store's epoch.
  common::Result<bool> change_label(common::NodeId id, std::string_view label, bool add);

 private:
  bool visible(EntityRef entity) const;
  // Lists an edge's end among what a write touches (the end's adjacency
  // changes with the edge). An id not handed out yet, which an edge may name,
  // is left out: nobody holds a node before it exists, and the node that
  // later gets the id belongs to whoever creates it.
  void touch_end(std::vector<EntityRef>& out, common::NodeId end) const;
  common::Status guarded(TouchedEntities touched, bool creates, absl::FunctionRef<WriteOutcome()> apply) {
    if (recorder_) return recorder_->write(touched, creates, apply);
    (void)apply();
    return {};
  }
  void report(Change change) {
    if (keep_) recorder_->record(std::move(change));
  }

  core::LpgStore& store_;
  ChangeRecorder* recorder_;
  common::EpochId epoch_;
  common::TxId tx_;
  bool keep_;  // whether changes are built for the recorder
};

}  // namespace velmora::execution
