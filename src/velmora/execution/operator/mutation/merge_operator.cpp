/*
 * Runs one merge per reset. find() picks candidates: the nodes of the first label, or every
 * visible node when no label is given. It returns the first candidate that is visible, carries
 * every label and has an equal value for each match property. next_chunk() then either writes the
 * on_match properties on that node through a GraphWriter, or creates a node from the match
 * properties overlaid with on_create. It emits the node's id once, with done_ ending the stream
 * afterwards.
 */
#include "velmora/execution/operator/mutation/merge_operator.h"

#include <algorithm>
#include <array>

#include "velmora/common/no_destructor.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {

using common::Value;

std::optional<common::NodeId> MergeOperator::find() const {
  const core::LpgStore& store = *target_.store;
  const WriteView& view = target_.view;
  // Labels as the writer's view reads them.
  const common::ReadView labels_view{view.epoch, view.tx};
  std::vector<common::NodeId> candidates = o_.labels.empty() ? store.node_ids_visible(view.epoch, view.tx)
                                                             : store.nodes_by_label(o_.labels[0], labels_view);
  for (common::NodeId id : candidates) {
    // Every candidate is checked for visibility at the writer's epoch and transaction, whichever
    // list it came from.
    if (!store.is_node_visible(id, view.epoch, view.tx)) continue;
    bool match = true;
    // This loop checks labels[0] as well, so a node counts only when it carries every label.
    for (const auto& label : o_.labels) {
      if (!store.node_has_label(id, label, labels_view)) {
        match = false;
        break;
      }
    }
    for (size_t i = 0; match && i < o_.match_properties.size(); ++i) {
      const auto& [key, wanted] = o_.match_properties[i];
      // A node without the key never matches, whatever value is wanted.
      auto v = store.get_node_property(id, key);
      match = v && v->equals(wanted);
    }
    // The first match in candidate order wins and later matches are ignored.
    if (match) return id;
  }
  return std::nullopt;
}

const std::vector<common::LogicalType>& MergeOperator::output_types() const noexcept {
  // Never destroyed: a statement still running at process exit may read it.
  static const common::NoDestructor<std::vector<common::LogicalType>> kNodeColumn(
      std::initializer_list<common::LogicalType>{common::LogicalType::Kind::Node});
  return *kNodeColumn;
}

ChunkResult MergeOperator::next_chunk() {
  if (done_) return end_of_stream();
  // This is set before any write, so a call after a failed find or write ends the stream instead
  // of trying again.
  done_ = true;
  std::optional<common::NodeId> found = find();
  GraphWriter writer = target_.writer();
  common::NodeId id;
  if (found) {
    id = *found;
    for (const auto& [key, value] : o_.on_match) {
      // The first failing write ends the call with its error.
      VELMORA_TRY(engine_result(writer.set_property(EntityRef::node(id), key, value)));
    }
  } else {
    Properties props = o_.match_properties;
    for (const auto& entry : o_.on_create) {
      // An on_create entry replaces a match property with the same key in place; otherwise it is
      // appended. For example, match {name: a} with on_create {name: b, age: 3} creates {name: b,
      // age: 3}.
      auto it = std::find_if(props.begin(), props.end(), [&](const auto& p) { return p.first == entry.first; });
      if (it != props.end()) it->second = entry.second;
      else props.push_back(entry);
    }
    VELMORA_ASSIGN_OR_RETURN(id, engine_result(writer.create_node(o_.labels, std::move(props))));
  }
  DataChunk out = DataChunk::with_capacity(output_types(), DataChunk::kStandardSize);
  out.columns[0].push_node_id(id);
  out.count = 1;
  return out;
}

}  // namespace velmora::execution
