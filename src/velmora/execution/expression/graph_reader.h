#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/ids.h"
#include "velmora/common/value.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/vector/value_vector.h"

namespace velmora::execution {

// The graph reads of expressions (properties, labels, edge types, EXISTS), in
// the cheapest form the store offers.
//
// With an epoch, a node or edge is read when it is visible to (epoch, tx),
// the system transaction when tx is absent; without one, when it is visible
// at the store's current epoch, read anew at each lookup. Property values and
// labels are read as that view reads them (a value a writer replaced after it,
// or has not committed, reads as it was).
class GraphReader {
 public:
  GraphReader() = default;
  GraphReader(std::shared_ptr<core::LpgStore> store, std::optional<common::EpochId> epoch,
              std::optional<common::TxId> tx)
      : store_(std::move(store)), epoch_(epoch), tx_(tx ? *tx : common::kSystemTx) {}

  bool has_store() const noexcept { return store_ != nullptr; }
  // Reads from now on at `epoch` as `tx` (the system transaction when absent).
  void view(common::EpochId epoch, std::optional<common::TxId> tx) noexcept {
    epoch_ = epoch;
    tx_ = tx ? *tx : common::kSystemTx;
  }
  const std::shared_ptr<core::LpgStore>& store() const noexcept { return store_; }

  bool node_visible(common::NodeId id) const;
  bool edge_visible(common::EdgeId id) const;

  // A property of a visible node / edge; none when not visible or absent.
  std::optional<common::Value> node_property(common::NodeId id, std::string_view key) const;
  std::optional<common::Value> edge_property(common::EdgeId id, std::string_view key) const;
  // The label names of a visible node.
  std::optional<std::vector<common::Value>> node_labels(common::NodeId id) const;
  // Whether a visible node carries the label; none when not visible.
  std::optional<bool> node_has_label(common::NodeId id, std::string_view label) const;
  // The type name of a visible edge.
  std::optional<common::Value> edge_type(common::EdgeId id) const;
  // Whether each node has an edge in `direction` (of `edge_type` when given)
  // visible to the reads and leading to a visible node: has[i] for nodes[i]
  // (has is as long as nodes). The entries of edges deleted after the reads'
  // epoch count too, as the reads still see those edges.
  void mark_with_edge(std::span<const common::NodeId> nodes, common::EdgeDirection direction,
                      const std::optional<std::string>& edge_type, std::span<uint8_t> has) const;

  // Calls f(i, value) for every visible node ids[i], in order, with the
  // node's `key` property (nullptr when it has none); invisible nodes are
  // skipped. The store's locks are taken once per call, not per node; f must
  // not call the store. `ids_visible_to`: the view at which the ids are known
  // to be visible (see ValueVector::visible_to); at the reader's own view the
  // test is not made again.
  template <class F>
  void visit_node_property(std::span<const common::NodeId> ids, std::string_view key, F&& f,
                           const std::optional<ReadView>& ids_visible_to = std::nullopt) const {
    const ReadView at = read_view();
    if (epoch_ && ids_visible_to && *ids_visible_to == at) {
      store_->visit_node_property(ids, key, std::forward<F>(f), at);
      return;
    }
    std::span<const common::NodeId> visible = visible_nodes(ids);
    store_->visit_node_property(visible, key, [&](size_t j, const common::Value* v) { f(positions_[j], v); }, at);
  }

  // visit_node_property for edges.
  template <class F>
  void visit_edge_property(std::span<const common::EdgeId> ids, std::string_view key, F&& f,
                           const std::optional<ReadView>& ids_visible_to = std::nullopt) const {
    const ReadView at = read_view();
    if (epoch_ && ids_visible_to && *ids_visible_to == at) {
      store_->visit_edge_property(ids, key, std::forward<F>(f), at);
      return;
    }
    std::span<const common::EdgeId> visible = visible_edges(ids);
    store_->visit_edge_property(visible, key, [&](size_t j, const common::Value* v) { f(positions_[j], v); }, at);
  }

  // Calls f(i, has) for every visible node ids[i], in order, with whether it
  // carries the label of id `label_id` (none: a label never interned, which
  // no node carries); invisible nodes are skipped. `ids_visible_to` as for
  // visit_node_property.
  template <class F>
  void visit_node_label(std::span<const common::NodeId> ids, std::optional<uint32_t> label_id, F&& f,
                        const std::optional<ReadView>& ids_visible_to = std::nullopt) const {
    std::span<const common::NodeId> visible = ids;
    const bool all = epoch_ && ids_visible_to && *ids_visible_to == ReadView{*epoch_, tx_};
    if (!all) visible = visible_nodes(ids);
    labels_.assign(visible.size(), 0);
    if (label_id) store_->mark_nodes_with_label(visible, *label_id, labels_, read_view());
    for (size_t j = 0; j < visible.size(); ++j) f(all ? j : positions_[j], labels_[j] != 0);
  }

 private:
  // The visible ones among ids, with their positions in ids in positions_.
  std::span<const common::NodeId> visible_nodes(std::span<const common::NodeId> ids) const;
  std::span<const common::EdgeId> visible_edges(std::span<const common::EdgeId> ids) const;
  common::EpochId read_epoch() const { return epoch_ ? *epoch_ : store_->current_epoch(); }
  common::ReadView read_view() const { return common::ReadView{read_epoch(), tx_}; }

  std::shared_ptr<core::LpgStore> store_;
  std::optional<common::EpochId> epoch_;
  common::TxId tx_ = common::kSystemTx;
  mutable std::vector<common::NodeId> visible_;
  mutable std::vector<common::EdgeId> visible_edges_;
  mutable std::vector<uint32_t> positions_;
  mutable std::vector<uint8_t> labels_;
};

}  // namespace velmora::execution
