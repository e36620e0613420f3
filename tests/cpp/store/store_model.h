/*
 * Each record carries a Version: the epoch it was created at, the transaction that made it, and an
 * optional deletion epoch. Adjacency lists only append and record deletions by edge id, so add
 * order survives deletes and rollbacks. Incoming lists exist only when backward_ is set. When it
 * is not, delete_node_edges finds incoming edges by scanning every edge instead. discard removes a
 * transaction's versions and retires the ids of its edges, and neither create_edge nor
 * create_edge_with_id hands those ids out again.
 */
#pragma once

// A plain reference model of the store's rules (records with one version,
// labels, properties and the adjacency lists in add order), for tests that
// apply the same random operations to the store and to it.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/value.h"

namespace velmora::core::testing {

struct Version {
  uint64_t created;
  uint64_t by;
  std::optional<uint64_t> deleted;
  // Visible at e when created at or before e and not yet deleted by e. Example: created 2 and
  // deleted 5 is visible at epochs 2 through 4.
  bool at(uint64_t e) const { return created <= e && (!deleted || *deleted > e); }
  // The system transaction (1) reads its own versions by their epochs.
  bool for_tx(uint64_t e, uint64_t tx) const { return by == tx && tx != 1 ? !deleted : at(e); }
};

struct ModelEdge {
  Version v;
  uint64_t src, dst;
  std::string type;
};

// entries holds (other node, edge) pairs in add order. A deleted edge stays in entries and only
// enters deleted, so readers at earlier epochs can still reach it.
struct AdjList {
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  std::set<uint64_t> deleted;
};

using Props = std::map<std::string, common::Value>;

class Model {
 public:
  explicit Model(bool backward) : backward_(backward) {}

  std::map<uint64_t, Version> nodes;
  std::map<uint64_t, ModelEdge> edges;
  // Ids of edges removed by discard; the edge-creating methods skip them.
  std::set<uint64_t> retired_edges;
  // node_labels and label_index are kept in step by put_node, add_label, remove_label and
  // drop_labels.
  std::map<uint64_t, std::set<std::string>> node_labels;
  std::map<std::string, std::set<uint64_t>> label_index;
  // Grows only; remove_label returns false for any label never interned.
  std::set<std::string> known_labels;
  std::map<uint64_t, Props> node_props, edge_props;
  std::set<std::string> node_keys, edge_keys;
  std::map<uint64_t, AdjList> fwd, bwd;
  // epoch is the model's current epoch, used by visible_now and by the _with_id creators.
  uint64_t next_node = 0, next_edge = 0, epoch = 0;
  bool backward_;

  void intern(const std::string& l) { known_labels.insert(l); }

  // Overwrites any record already at id and drops its properties; the set collapses repeated
  // labels.
  void put_node(uint64_t id, const std::vector<std::string>& labels, uint64_t e, uint64_t tx) {
    node_props.erase(id);
    std::set<std::string> set;
    for (const auto& l : labels) {
      set.insert(l);
      label_index[l].insert(id);
    }
    node_labels[id] = set;
    nodes[id] = Version{e, tx, std::nullopt};
  }
  uint64_t create_node(const std::vector<std::string>& labels, uint64_t e, uint64_t tx) {
    for (const auto& l : labels) intern(l);
    // Skips any id that nodes already holds.
    uint64_t id = next_node++;
    while (nodes.count(id)) id = next_node++;
    put_node(id, labels, e, tx);
    return id;
  }
  // Creates the node only if the id is free, at the current epoch by transaction 1. Either way,
  // automatic ids then start past it: with next_node 3, id 10 moves it to 11.
  bool create_node_with_id(uint64_t id, const std::vector<std::string>& labels) {
    for (const auto& l : labels) intern(l);
    bool created = !nodes.count(id);
    if (created) put_node(id, labels, epoch, 1);
    next_node = std::max(next_node, id + 1);
    return created;
  }
  static void add(std::map<uint64_t, AdjList>& adj, uint64_t a, uint64_t b, uint64_t e) {
    adj[a].entries.emplace_back(b, e);
  }
  static void mark(std::map<uint64_t, AdjList>& adj, uint64_t a, uint64_t e) {
    auto it = adj.find(a);
    if (it != adj.end()) it->second.deleted.insert(e);
  }
  // Appends to the source's forward list, and to the target's backward list when backward_ is set.
  void put_edge(uint64_t id, uint64_t s, uint64_t d, const std::string& t, uint64_t e, uint64_t tx) {
    edge_props.erase(id);
    edges[id] = ModelEdge{Version{e, tx, std::nullopt}, s, d, t};
    add(fwd, s, d, id);
    if (backward_) add(bwd, d, s, id);
  }
  uint64_t create_edge(uint64_t s, uint64_t d, const std::string& t, uint64_t e, uint64_t tx) {
    uint64_t id = next_edge++;
    while (edges.count(id) || retired_edges.count(id)) id = next_edge++;
    put_edge(id, s, d, t, e, tx);
    return id;
  }
  bool create_edge_with_id(uint64_t id, uint64_t s, uint64_t d, const std::string& t) {
    // A retired id counts as taken, so a rolled-back edge's id returns false here.
    bool created = !edges.count(id) && !retired_edges.count(id);
    if (created) put_edge(id, s, d, t, epoch, 1);
    next_edge = std::max(next_edge, id + 1);
    return created;
  }
  void drop_labels(uint64_t id) {
    for (const auto& l : node_labels[id]) label_index[l].erase(id);
    node_labels.erase(id);
  }
  // Returns false unless the node is visible at e. An existing later deletion stamp is kept: with
  // a deletion at 5, a delete at 3 returns true and the stamp stays 5. Edges are left alone.
  bool delete_node(uint64_t id, uint64_t e) {
    auto it = nodes.find(id);
    if (it == nodes.end() || !it->second.at(e)) return false;
    if (!it->second.deleted) it->second.deleted = e;
    // The labels stay with the deleted record, for readers before it.
    node_props.erase(id);
    return true;
  }
  // Like delete_node, but also marks the entries in both adjacency lists so that list() hides
  // them.
  bool delete_edge(uint64_t id, uint64_t e) {
    auto it = edges.find(id);
    if (it == edges.end() || !it->second.v.at(e)) return false;
    if (!it->second.v.deleted) it->second.v.deleted = e;
    mark(fwd, it->second.src, id);
    if (backward_) mark(bwd, it->second.dst, id);
    edge_props.erase(id);
    return true;
  }
  // Returns only the unmarked entries of node n, in add order; an unknown node yields an empty
  // list.
  std::vector<std::pair<uint64_t, uint64_t>> list(const std::map<uint64_t, AdjList>& adj,
                                                  uint64_t n) const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    auto it = adj.find(n);
    if (it == adj.end()) return out;
    for (auto p : it->second.entries)
      if (!it->second.deleted.count(p.second)) out.push_back(p);
    return out;
  }
  // Every entry of the node's lists, those marked deleted too (an edge
  // deleted after a reader's epoch is still one of its edges there).
  std::vector<std::pair<uint64_t, uint64_t>> entries_from(uint64_t n, int dir) const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    auto add = [&](const std::map<uint64_t, AdjList>& adj) {
      if (auto it = adj.find(n); it != adj.end()) out.insert(out.end(), it->second.entries.begin(), it->second.entries.end());
    };
    // dir 0 reads the forward list only, 1 the backward list only, and 2 both, forward first;
    // backward is skipped when backward_ is off.
    if (dir != 1) add(fwd);
    if (dir != 0 && backward_) add(bwd);
    return out;
  }
  std::vector<std::pair<uint64_t, uint64_t>> edges_from(uint64_t n, int dir) const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    if (dir != 1) out = list(fwd, n);
    if (dir != 0 && backward_) {
      auto in = list(bwd, n);
      out.insert(out.end(), in.begin(), in.end());
    }
    return out;
  }
  // Collects the ids first, then deletes each at e; delete_edge rejects any id not visible at e,
  // such as the second sighting of a self-loop.
  void delete_node_edges(uint64_t n, uint64_t e) {
    std::vector<uint64_t> ids;
    for (auto p : list(fwd, n)) ids.push_back(p.second);
    if (backward_) {
      for (auto p : list(bwd, n)) ids.push_back(p.second);
    } else {
      // Without backward lists, incoming edges come from a scan for edges ending at n and visible
      // at e.
      for (const auto& [id, edge] : edges)
        if (edge.dst == n && edge.v.at(e)) ids.push_back(id);
    }
    for (uint64_t id : ids) delete_edge(id, e);
  }
  bool visible_now(uint64_t id) const {
    auto it = nodes.find(id);
    return it != nodes.end() && it->second.at(epoch);
  }
  // Interns the label before the duplicate check. Returns false for a node not visible at the
  // current epoch, or for a label it already has.
  bool add_label(uint64_t id, const std::string& l) {
    if (!visible_now(id)) return false;
    intern(l);
    auto& set = node_labels[id];
    if (set.count(l)) return false;
    set.insert(l);
    label_index[l].insert(id);
    return true;
  }
  bool remove_label(uint64_t id, const std::string& l) {
    if (!visible_now(id) || !known_labels.count(l)) return false;
    auto it = node_labels.find(id);
    if (it == node_labels.end() || !it->second.erase(l)) return false;
    label_index[l].erase(id);
    return true;
  }
  // Removes every node and edge version created by tx, along with their labels and properties. The
  // removed edges stay in the adjacency lists as marked entries and their ids are retired.
  void discard(uint64_t tx) {
    for (auto it = nodes.begin(); it != nodes.end();) {
      if (it->second.by == tx) {
        drop_labels(it->first);
        node_props.erase(it->first);
        it = nodes.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = edges.begin(); it != edges.end();) {
      if (it->second.v.by == tx) {
        mark(fwd, it->second.src, it->first);
        if (backward_) mark(bwd, it->second.dst, it->first);
        edge_props.erase(it->first);
        retired_edges.insert(it->first);
        it = edges.erase(it);
      } else {
        ++it;
      }
    }
  }
};

}  // namespace velmora::core::testing
